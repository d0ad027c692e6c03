/*
 * Collects chosen Qt messages by putting a message handler in front of the one already installed.
 * Both classes share one list, one mutex and one saved handler, so their lifetimes must not
 * overlap.
 */
#include "support/connectwarnings.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace TestSupport {

namespace {

QMutex warningsMutex;
QStringList warnings; // guarded by warningsMutex
QtMessageHandler previousHandler = nullptr;
QStringList wanted; // the texts a QtWarnings keeps; guarded by warningsMutex

void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("QObject::connect"))
        || text.contains(QLatin1String("No such signal"))
        || text.contains(QLatin1String("No such slot"))
        || text.contains(QLatin1String("Cannot queue arguments"))) {
        // The lock ends with this block, before the previous handler runs, so a slow handler does
        // not hold up other threads here.
        QMutexLocker lock(&warningsMutex);
        warnings.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

void recordWanted(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker lock(&warningsMutex);
        for (const QString &needle : qAsConst(wanted)) {
            if (text.contains(needle)) {
                warnings.append(text);
                // A message that contains two of the texts is kept once.
                break;
            }
        }
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

ConnectWarnings::ConnectWarnings()
{
    previousHandler = qInstallMessageHandler(record);
}

ConnectWarnings::~ConnectWarnings()
{
    qInstallMessageHandler(previousHandler);
    // Empties the shared list, so the next object starts without old warnings.
    take();
}

QStringList ConnectWarnings::take()
{
    QMutexLocker lock(&warningsMutex);
    return std::exchange(warnings, {});
}

QtWarnings::QtWarnings(const QStringList &texts)
{
    {
        // The texts must be in place before the handler is, since another thread may log at once.
        QMutexLocker lock(&warningsMutex);
        wanted = texts;
    }
    previousHandler = qInstallMessageHandler(recordWanted);
}

QtWarnings::~QtWarnings()
{
    qInstallMessageHandler(previousHandler);
    take();
}

QStringList QtWarnings::take()
{
    QMutexLocker lock(&warningsMutex);
    return std::exchange(warnings, {});
}

} // namespace TestSupport

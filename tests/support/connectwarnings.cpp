#include "support/connectwarnings.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace TestSupport {

namespace {

QMutex warningsMutex;
QStringList warnings; // guarded by warningsMutex
QtMessageHandler previousHandler = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("QObject::connect"))
        || text.contains(QLatin1String("No such signal"))
        || text.contains(QLatin1String("No such slot"))
        || text.contains(QLatin1String("Cannot queue arguments"))) {
        QMutexLocker lock(&warningsMutex);
        warnings.append(text);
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
    take();
}

QStringList ConnectWarnings::take()
{
    QMutexLocker lock(&warningsMutex);
    return std::exchange(warnings, {});
}

} // namespace TestSupport

#include "upload/vssclient.h"

#include "foundation/constants.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace MVss {

namespace {

const Log::LoggerRef logger("VssClient");

QMutex &includesMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by includesMutex().
QSet<QString> &includes()
{
    static QSet<QString> extensions = shadow_copy_extensions();
    return extensions;
}

} // namespace

void Client::readIncludes(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        QByteArray text;
        {
            QMutexLocker lock(&includesMutex());
            for (const QString &extension : qAsConst(includes()))
                text += extension.toUtf8() + ',';
        }
        // In the log folder, the user's alone like every file there.
        if (!PrivateDir::ensureFile(path) || !file.open(QIODevice::WriteOnly)
            || file.write(text) != text.size())
            MLOG_WARN(logger, QStringLiteral("Unable to write vss_includes file %1").arg(path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        MLOG_WARN(logger, QStringLiteral("Unable to read vss_includes file"));
        return;
    }
    QSet<QString> read;
    const QList<QByteArray> entries = file.readAll().split(',');
    for (const QByteArray &entry : entries) {
        const QString extension = QString::fromUtf8(entry).trimmed();
        if (!extension.isEmpty())
            read.insert(extension);
    }
    QMutexLocker lock(&includesMutex());
    includes() = read;
}

bool isIncluded(const QString &extension)
{
    QMutexLocker lock(&includesMutex());
    return includes().contains(extension);
}

} // namespace MVss

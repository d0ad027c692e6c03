#include "foundation/platform/shellutil.h"

#include "foundation/log/logger.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QMutex>

#include <cstring>

namespace shellutil {

namespace {

const Log::LoggerRef logger("shell");

// Folder icons requested in this process: there is no desktop.ini here, so
// the record of the request is what answers whether a folder has its icon.
struct IconRecord
{
    QMutex mutex; // guards icons
    QHash<QString, QString> icons;
};

IconRecord &iconRecord()
{
    static IconRecord *record = new IconRecord; // outlives every thread that calls
    return *record;
}

QString iconKey(const QString &folder)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

} // namespace

bool has_no_folder_icon(const QString &folder, const QString &text)
{
    IconRecord &record = iconRecord();
    bool hasIcon;
    {
        QMutexLocker locker(&record.mutex);
        hasIcon = record.icons.contains(iconKey(folder));
    }
    if (hasIcon) {
        qDebug() << "NONE NULL " << text;
        return true;
    }
    qDebug() << "EXISTS";
    return false;
}

bool set_folder_icon(const QString &folder, const QString &iconPath)
{
    IconRecord &record = iconRecord();
    {
        QMutexLocker locker(&record.mutex);
        record.icons.insert(iconKey(folder), iconPath);
    }
    MLOG_DEBUG(logger,
               QStringLiteral("Folder icon of %1 recorded as %2; folders have no custom icons here")
                   .arg(folder, iconPath));
    return true;
}

QString format_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace shellutil

/*
 * Answers questions about the host from small system files, uname and gethostname, with a fallback
 * value where a source cannot be read. The kind of drive is found in steps: the path is resolved
 * and matched to its mount, the mount is traced to a whole disk in sysfs, and that disk's
 * attributes choose the enum value. The free functions pick the sources and pass them to the
 * functions in SystemInfo that interpret them. The override paths are shared by the whole process
 * and guarded by a mutex.
 */
#include "foundation/platform/systeminfo.h"

#include "foundation/platform/mounts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A file that cannot be opened and an empty one both give an empty array; content past 64 KiB is
// cut off.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// One os-release value: unquoted, or in single or double quotes, where a
// backslash inside double quotes escapes the next character.
QString osReleaseValue(const QByteArray &raw)
{
    const QByteArray value = raw.trimmed();
    // The size check keeps a lone quote character, which both starts and ends the value, from
    // passing as a pair.
    if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\''))
        && value.endsWith(value.at(0))) {
        const char quote = value.at(0);
        QByteArray out;
        for (int i = 1; i < value.size() - 1; ++i) {
            // The bound leaves the closing quote out: "a\"b" gives a"b, while a backslash directly
            // before the closing quote is kept as an ordinary character.
            if (quote == '"' && value.at(i) == '\\' && i + 1 < value.size() - 1)
                ++i;
            out.append(value.at(i));
        }
        return QString::fromUtf8(out);
    }
    return QString::fromUtf8(value);
}

// The name under /sys/class/block of the whole disk that holds the mount's
// device (a partition such as sda1 gives sda).
QString blockDiskName(const Platform::MountEntry &mount, const QString &sysRoot)
{
    QString deviceDir;
    // sysfs names these links by major and minor number, such as 8:1, and each leads to the
    // device's own folder.
    const QFileInfo byNumber(sysRoot + QStringLiteral("/dev/block/") + mount.device);
    if (byNumber.exists()) {
        deviceDir = byNumber.canonicalFilePath();
    } else if (mount.source.startsWith(QLatin1String("/dev/"))) {
        // Btrfs and others report an anonymous device number: follow the
        // source (through /dev/disk/by-uuid or /dev/mapper links) instead.
        QString name = QFileInfo(QFileInfo(mount.source).canonicalFilePath()).fileName();
        // canonicalFilePath is empty for a source that does not exist, so the last part of the
        // path as written is tried.
        if (name.isEmpty())
            name = QFileInfo(mount.source).fileName();
        const QFileInfo byName(sysRoot + QStringLiteral("/class/block/") + name);
        if (byName.exists())
            deviceDir = byName.canonicalFilePath();
    }
    if (deviceDir.isEmpty())
        return {};
    // A partition's folder lies inside its disk's folder and holds a file named "partition":
    // block/sda/sda1 gives sda, while block/sda has no such file and gives its own name.
    if (QFileInfo::exists(deviceDir + QStringLiteral("/partition")))
        return QFileInfo(QFileInfo(deviceDir).absolutePath()).fileName();
    return QFileInfo(deviceDir).fileName();
}

// Where drive_type reads from when a test has set it; empty: the system's
// own files.
struct DriveSources
{
    QMutex lock;
    QString mountInfoFile;
    QString sysRoot;
};

DriveSources &driveSources()
{
    static DriveSources sources;
    return sources;
}

} // namespace

namespace SystemInfo {

// A later line replaces an earlier one with the same key. Quotes are stripped before the test for
// emptiness, so PRETTY_NAME="" falls back to NAME.
QString osNameFromOsRelease(const QByteArray &osRelease)
{
    QString prettyName;
    QString name;
    for (const QByteArray &line : osRelease.split('\n')) {
        if (line.startsWith("PRETTY_NAME="))
            prettyName = osReleaseValue(line.mid(12)).trimmed();
        else if (line.startsWith("NAME="))
            name = osReleaseValue(line.mid(5)).trimmed();
    }
    return prettyName.isEmpty() ? name : prettyName;
}

DriveType driveType(const QString &path, const QString &mountInfoFile, const QString &sysRoot)
{
    if (path.isEmpty())
        return DriveUnknown;
    const Platform::MountEntry mount =
        Platform::mountContaining(Platform::readMountTable(mountInfoFile),
                                  Platform::resolvedPath(path));
    if (!mount.isValid()) {
        qDebug() << "Unbable to get drive type info" << path << "is on no mount";
        return DriveUnknown;
    }
    // Decided by the file system before a disk is looked up, so a disc image mounted through a
    // loop device is optical too.
    if (mount.fileSystemType == QLatin1String("iso9660"))
        return DriveOptical;
    const QString disk = blockDiskName(mount, sysRoot);
    if (!disk.isEmpty()) {
        const QString dir = sysRoot + QStringLiteral("/class/block/") + disk;
        // SCSI peripheral type 5 is a CD/DVD drive; those also say removable.
        if (disk.startsWith(QLatin1String("sr"))
            || readSmallFile(dir + QStringLiteral("/device/type")).trimmed() == "5")
            return DriveOptical;
        // Read from the whole disk because a partition has no such file of its own. A missing file
        // or another value falls through to DriveUnknown.
        const QByteArray removable = readSmallFile(dir + QStringLiteral("/removable")).trimmed();
        if (removable == "1")
            return DriveRemovable;
        if (removable == "0")
            return DriveFixed;
    }
    qDebug() << "Unbable to get drive type info" << path << "on" << mount.mountPoint
             << mount.fileSystemType << mount.source;
    return DriveUnknown;
}

void setDriveSources(const QString &mountInfoFile, const QString &sysRoot)
{
    DriveSources &sources = driveSources();
    QMutexLocker locker(&sources.lock);
    sources.mountInfoFile = mountInfoFile;
    sources.sysRoot = sysRoot;
}

} // namespace SystemInfo

QString os_name()
{
    // An empty file in /etc is treated like a missing one and leads to the second location.
    QByteArray osRelease = readSmallFile(QStringLiteral("/etc/os-release"));
    if (osRelease.isEmpty())
        osRelease = readSmallFile(QStringLiteral("/usr/lib/os-release"));
    const QString name = SystemInfo::osNameFromOsRelease(osRelease).trimmed();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString os_description()
{
    // As the initialiser of a static, the lambda runs once even when several threads make the
    // first call together.
    static const QString description = [] {
        struct utsname system = {};
        QString release = QStringLiteral("unknown");
        QString architecture = QStringLiteral("x86");
        if (uname(&system) == 0) {
            release = QString::fromLocal8Bit(system.release);
            if (qstrcmp(system.machine, "x86_64") == 0)
                architecture = QStringLiteral("x86_64");
        }
        QString name = os_name();
        // Each whitespace character becomes one underscore, so the name stays a single word in the
        // space-separated result.
        name.replace(QRegularExpression(QStringLiteral("\\s")), QStringLiteral("_"));
        // The three-argument arg fills the places in one pass, so a "%2" inside the name would not
        // be replaced.
        return QStringLiteral("%1 %2 %3").arg(name, release, architecture);
    }();
    return description;
}

QString computer_name()
{
    // The zeroed extra byte keeps the name terminated even if gethostname fills all 256 bytes it
    // is offered.
    char name[257] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

DriveType drive_type(const QString &path)
{
    QString mountInfoFile;
    QString sysRoot;
    {
        // The paths are copied and the lock released before the lookup, so file reads do not hold
        // up setDriveSources. Each empty path gets its default separately.
        DriveSources &sources = driveSources();
        QMutexLocker locker(&sources.lock);
        mountInfoFile = sources.mountInfoFile;
        sysRoot = sources.sysRoot;
    }
    return SystemInfo::driveType(path,
                                 mountInfoFile.isEmpty() ? QStringLiteral("/proc/self/mountinfo")
                                                         : mountInfoFile,
                                 sysRoot.isEmpty() ? QStringLiteral("/sys") : sysRoot);
}

/*
 * Checks the operating system name, the computer name and the drive type lookups, partly against
 * the running machine and partly against made-up input. initTestCase writes a fake block-device
 * tree and mount table into a temporary folder once, and the table-driven cases hand those two
 * paths to SystemInfo::driveType, so their results do not depend on the host's disks. The last
 * drive test swaps the process-wide sources behind drive_type instead, and has to give them back
 * before anything else asks for a drive type.
 */
#include "foundation/platform/systeminfo.h"
#include "support/fakedrives.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// Lets DriveType travel in a QVariant, which the test table's addColumn and QFETCH need.
Q_DECLARE_METATYPE(DriveType)

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void osName_data();
    void osName();
    void osDescription();
    void computerName();
    void driveTypeOfOwnFolder();
    void driveTypeFromTables_data();
    void driveTypeFromTables();
    void driveTypeFromSetSources();

private:
    // Lives as long as the test object, so the files written in initTestCase are still there for
    // each later test; the folder goes away with it.
    QTemporaryDir m_fake;
};

// The made-up block-device tree and a mount table over it: root on the
// fixed disk's first partition, the USB stick, the optical drive, the
// device-mapper volume that btrfs reports under an anonymous number, and some
// mounts without a block device.
void TestSystemInfo::initTestCase()
{
    QVERIFY(m_fake.isValid());
    QVERIFY(FakeDrives::writeBlockTree(m_fake.filePath(QStringLiteral("sys"))));
    // Each line follows the kernel's mountinfo layout: the third field is the device number, the
    // fifth the mount point, and the file system type and source come after the lone dash. Zero,
    // one or two optional fields such as "shared:1 master:2" stand before that dash, so its
    // position varies. The file itself contains \040, the octal escape for a blank. The last line
    // has too few fields and must not spoil the lookups.
    QVERIFY(FakeDrives::writeMountTable(
        m_fake.filePath(QStringLiteral("mountinfo")),
        "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "22 21 0:21 / /proc rw - proc proc rw\n"
        "23 21 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n"
        "24 21 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n"
        "25 21 11:0 / /media/cdrom ro - udf /dev/sr0 ro\n"
        "26 21 0:45 /@home /home rw - btrfs /dev/dm-0 rw\n"
        "27 21 0:50 / /mnt/share rw - cifs //server/share rw\n"
        "28 21 0:51 / /mnt/ram rw shared:1 master:2 - tmpfs tmpfs rw\n"
        "29 21 7:0 / /mnt/iso ro - iso9660 /dev/loop0 ro\n"
        "30 21 8:17 / /mnt/over rw - vfat /dev/sdb1 rw\n"
        "31 21 8:1 / /mnt/over rw - ext4 /dev/sda1 rw\n"
        "broken line\n"));
}

void TestSystemInfo::osName_data()
{
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("name");
    QTest::newRow("double quotes") << QByteArray("NAME=\"Debian GNU/Linux\"\n"
                                                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
                                   << "Debian GNU/Linux 12 (bookworm)";
    QTest::newRow("single quotes") << QByteArray("PRETTY_NAME='Arch Linux'\n") << "Arch Linux";
    QTest::newRow("unquoted") << QByteArray("PRETTY_NAME=Gentoo\n") << "Gentoo";
    // Without the C++ escapes the line reads PRETTY_NAME="My \"OS\" 1", so the inner quotes must
    // survive while the outer pair and the backslashes go.
    QTest::newRow("escaped quote")
        << QByteArray("PRETTY_NAME=\"My \\\"OS\\\" 1\"\n") << "My \"OS\" 1";
    QTest::newRow("name when no pretty name") << QByteArray("ID=x\nNAME=\"Plain\"\n") << "Plain";
    // A PRETTY_NAME that is present but empty counts as missing, so NAME is used.
    QTest::newRow("name when pretty name empty")
        << QByteArray("PRETTY_NAME=\"\"\nNAME=Plain\n") << "Plain";
    QTest::newRow("nothing") << QByteArray("ID=x\n") << "";
}

void TestSystemInfo::osName()
{
    QFETCH(QByteArray, osRelease);
    QFETCH(QString, name);
    QCOMPARE(SystemInfo::osNameFromOsRelease(osRelease), name);
}

void TestSystemInfo::osDescription()
{
    const QString description = os_description();
    // Three fields come out only if the name carries no blanks of its own: "Debian GNU/Linux 12
    // (bookworm)" has to appear as "Debian_GNU/Linux_12_(bookworm)".
    const QStringList fields = description.split(QLatin1Char(' '));
    QCOMPARE(fields.size(), 3);
    // Not const, because QString::replace changes the string in place when the first field is
    // compared.
    QString name = os_name();
    QVERIFY(!name.isEmpty());
    QCOMPARE(fields.at(0), name.replace(QRegularExpression(QStringLiteral("\\s")), "_"));
    QCOMPARE(fields.at(1), QSysInfo::kernelVersion());
    QVERIFY2(fields.at(2) == QLatin1String("x86_64") || fields.at(2) == QLatin1String("x86"),
             qPrintable(description));
    // A second call must give the same text.
    QCOMPARE(os_description(), description);
}

void TestSystemInfo::computerName()
{
    QCOMPARE(computer_name(), QSysInfo::machineHostName());
    QVERIFY(!computer_name().isEmpty());
}

void TestSystemInfo::driveTypeOfOwnFolder()
{
    const QString here = QDir::currentPath();
    // On an overlay or tmpfs the source is no device path, and there would be no drive to ask
    // about. The checks below also count on the device being a fixed disk.
    if (!QStorageInfo(here).device().startsWith("/dev/"))
        QSKIP("the test folder is not on a block device here");
    QCOMPARE(drive_type(here), DriveFixed);
    // A path that does not exist yet takes the type of the drive it would be created on.
    QCOMPARE(drive_type(here + QStringLiteral("/not/yet/made")), DriveFixed);
    QCOMPARE(drive_type(QStringLiteral("/proc/self")), DriveUnknown);
    QCOMPARE(drive_type(QString()), DriveUnknown);
}

void TestSystemInfo::driveTypeFromTables_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<DriveType>("type");
    QTest::newRow("partition of a fixed disk") << "/etc/hosts" << DriveFixed;
    // Matches only if \040 in the table is turned back into a blank before the paths are compared.
    QTest::newRow("USB stick, escaped blank") << "/media/usb stick/photos" << DriveRemovable;
    QTest::newRow("USB stick") << "/mnt/usb/a" << DriveRemovable;
    // "/mnt/usb" is a textual prefix of this path, but the next character is "b" and not a slash.
    // The path therefore belongs to the root mount on 8:1.
    QTest::newRow("prefix is not a parent folder") << "/mnt/usbbackup/a" << DriveFixed;
    QTest::newRow("optical drive is not just removable") << "/media/cdrom/x" << DriveOptical;
    QTest::newRow("disk image") << "/mnt/iso/a" << DriveOptical;
    // No block device has the number 0:45, so the answer has to come from the source field,
    // /dev/dm-0.
    QTest::newRow("anonymous number, device from the source") << "/home/u" << DriveFixed;
    QTest::newRow("network share") << "/mnt/share/doc" << DriveUnknown;
    QTest::newRow("memory file system") << "/mnt/ram" << DriveUnknown;
    QTest::newRow("virtual file system") << "/proc/1" << DriveUnknown;
    // Two lines share this mount point, first 8:17 (the stick), then 8:1 (the fixed disk); the
    // later one decides.
    QTest::newRow("later mount hides the earlier") << "/mnt/over/a" << DriveFixed;
}

void TestSystemInfo::driveTypeFromTables()
{
    QFETCH(QString, path);
    QFETCH(DriveType, type);
    QCOMPARE(SystemInfo::driveType(path,
                                   m_fake.filePath(QStringLiteral("mountinfo")),
                                   m_fake.filePath(QStringLiteral("sys"))),
             type);
}

// The process-wide sources drive_type reads, set and given back.
void TestSystemInfo::driveTypeFromSetSources()
{
    // The blank in the name makes the mount point need escaping in the table, which
    // mountPointField takes care of.
    const QString stick = m_fake.filePath(QStringLiteral("stick mount"));
    QVERIFY(QDir().mkpath(stick));
    const QString table = m_fake.filePath(QStringLiteral("mountinfo-stick"));
    QVERIFY(FakeDrives::writeMountTable(table,
                                        "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                        "40 21 8:17 / "
                                            + FakeDrives::mountPointField(stick)
                                            + " rw - vfat /dev/sdb1 rw\n"));
    SystemInfo::setDriveSources(table, m_fake.filePath(QStringLiteral("sys")));
    // Both answers are stored first and compared after the sources are given back: a failing
    // QCOMPARE leaves the function at once and would otherwise leave the made-up table in place
    // for the rest of the process.
    const DriveType inStick = drive_type(stick + QStringLiteral("/Sync"));
    // "stick" is a sibling whose name merely begins like "stick mount", so it falls to the root
    // mount.
    const DriveType beside = drive_type(m_fake.filePath(QStringLiteral("stick")));
    SystemInfo::setDriveSources(QString(), QString());
    QCOMPARE(inStick, DriveRemovable);
    QCOMPARE(beside, DriveFixed);
    // In the made-up table this path would fall under the root on 8:1 and read as DriveFixed, so
    // DriveUnknown shows that the table is no longer in use.
    QCOMPARE(drive_type(QStringLiteral("/proc/self")), DriveUnknown);
}

QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"

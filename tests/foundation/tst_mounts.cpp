/*
 * Checks the mount lookups against real mounts and against hand-written table files. main() first
 * tries to move the process into a mount namespace of its own and hands the outcome to the test
 * object. Tests that count table reads or change signals need that isolation, since a foreign
 * mount would disturb them, and skip without it. Real mounts are made by a SmallTmpfs in an inner
 * scope, whose end is the unmount that the following lines check.
 */
#include "foundation/platform/mounts.h"
#include "foundation/platform/mounttable.h"
#include "support/privileges.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The kept mount table: read once, read again only after the system's mounts
// changed, and answering for the table as it is after a mount and an unmount.
class TestMounts : public QObject
{
    Q_OBJECT

public:
    explicit TestMounts(bool isolated)
        : m_isolated(isolated)
    {}

private slots:
    void keptTableAnswersAsAFreshRead()
    {
        QTemporaryDir dir;
        // None of these folders exist, so the lookup has to answer for a path that is still to be
        // made.
        const QString path = dir.path() + QStringLiteral("/not/made/yet");
        const Platform::MountEntry kept = Platform::mountContaining(path);
        // The lookup in a given table gets a path resolved beforehand, while the kept one is
        // handed the path as it is.
        const Platform::MountEntry fresh =
            Platform::mountContaining(Platform::readMountTable(), Platform::resolvedPath(path));
        QVERIFY(kept.isValid());
        QCOMPARE(kept.mountPoint, fresh.mountPoint);
        QCOMPARE(kept.device, fresh.device);
        QCOMPARE(Platform::mountContaining(QStringLiteral("/")).mountPoint, QStringLiteral("/"));

        if (!m_isolated)
            QSKIP("no mount namespace of our own: other programs may mount meanwhile");
        // Counted after the lookups above, which have already filled the kept table; three more
        // with no mount in between must not add a read.
        const quint64 reads = Platform::mountTableReads();
        for (int i = 0; i < 3; ++i)
            Platform::mountContaining(path);
        QCOMPARE(Platform::mountTableReads(), reads);
    }

    void followsMountAndUnmount()
    {
        QTemporaryDir dir;
        const QString mountPoint = Platform::resolvedPath(dir.path() + QStringLiteral("/mnt"));
        const QString inside = mountPoint + QStringLiteral("/photos");
        QVERIFY(QDir().mkpath(mountPoint));
        // Looked up before the mount, which also makes sure a table is kept: the later answers can
        // then only be right if it is read again.
        const Platform::MountEntry outer = Platform::mountContaining(inside);
        QVERIFY(outer.mountPoint != mountPoint);

        quint64 reads = Platform::mountTableReads();
        {
            SmallTmpfs tmpfs(mountPoint, 64);
            if (!tmpfs.isMounted())
                QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not allowed here: %1")
                                     .arg(qt_error_string(tmpfs.error()))));
            const Platform::MountEntry mounted = Platform::mountContaining(inside);
            QCOMPARE(mounted.mountPoint, mountPoint);
            QCOMPARE(mounted.fileSystemType, QStringLiteral("tmpfs"));
            // Only "more than before" is asked, since this test also runs without a namespace of
            // its own, where other mounts may cause further reads.
            QVERIFY(Platform::mountTableReads() > reads);
            reads = Platform::mountTableReads();
        }
        // Unmounted: the empty folder stays, on the outer file system.
        QVERIFY(QFileInfo::exists(mountPoint));
        const Platform::MountEntry after = Platform::mountContaining(inside);
        QCOMPARE(after.mountPoint, outer.mountPoint);
        QCOMPARE(after.device, outer.device);
        QVERIFY(Platform::mountTableReads() > reads);
    }

    // A table that cannot be read, or reads as nothing, is never "no mounts".
    void unreadTableIsNoEmptyTable()
    {
        QTemporaryDir dir;
        QSet<QString> points;
        const Platform::MountTable missing(dir.filePath(QStringLiteral("none")));
        QVERIFY(!missing.mountPointsBelow(dir.path(), &points));
        // Starts with one entry, so that the emptiness below shows that a failed read clears the
        // list.
        QVector<Platform::MountEntry> entries{Platform::MountEntry()};
        QVERIFY(!missing.read(&entries));
        QVERIFY(entries.isEmpty());
        QFile garbage(dir.filePath(QStringLiteral("garbage")));
        QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("not a table\n") > 0);
        garbage.close();
        Platform::MountTable unreadable(garbage.fileName());
        QVERIFY(!unreadable.mountPointsBelow(dir.path(), &points));
        // Watching works on a file that opens but holds no table; the read after it must still
        // fail.
        QVERIFY(unreadable.watch());
        QVERIFY(!unreadable.read(&entries));
        QVERIFY(points.isEmpty());
    }

    // The mount points strictly below a folder, as the caller spells the
    // folder: the table's escapes undone, a folder reached through a link
    // matched by where it leads, a sibling whose name only begins alike
    // left out, as is the folder's own mount.
    void mountPointsBelowAFolder()
    {
        QTemporaryDir dir;
        const QString real = Platform::resolvedPath(dir.path()) + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(real));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(real, link));
        // The table holds real paths as bytes, so the lines are built from the resolved folder in
        // the file system's encoding, though the question below is asked through the link.
        const QByteArray base = QFile::encodeName(real);
        QFile file(dir.filePath(QStringLiteral("mountinfo")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        // The folder's own mount, which must not be in the answer.
        file.write("41 22 0:41 / " + base + " rw - tmpfs t rw\n");
        // The file gets a literal \040 and \011, the octal escapes for a blank and a tab, while
        // the two bytes of the accented letter stand unescaped in UTF-8. This line has to come
        // back as "My Stick", a tab and "Café".
        file.write("42 22 0:42 / " + base
                   + "/My\\040Stick\\011Caf\xc3\xa9 rw - vfat /dev/sdb1 rw\n");
        file.write("43 42 0:43 / " + base
                   + "/My\\040Stick\\011Caf\xc3\xa9/inner rw - tmpfs t rw\n");
        // A mount inside the previous one (its parent is 42): deeper levels count as below the
        // folder too.
        file.write("44 22 0:44 / " + base + "Other rw - tmpfs t rw\n");
        // Gives ".../SyncOther", which begins with ".../Sync" but is no part of it; a plain prefix
        // match would take it in.
        file.close();
        const Platform::MountTable table(file.fileName());
        QSet<QString> points;
        QVERIFY(table.mountPointsBelow(link, &points));
        const QString stick = link + QStringLiteral("/My Stick\tCaf\u00e9");
        QCOMPARE(points, (QSet<QString>{stick, stick + QStringLiteral("/inner")}));
    }

    // The system's table, watched: a mount and an unmount in the process's
    // namespace are each told through the event loop.
    void watchedTableTellsChanges()
    {
        if (!m_isolated)
            QSKIP("no mount namespace of our own: other programs may mount meanwhile");
        QTemporaryDir dir;
        const QString mountPoint = Platform::resolvedPath(dir.path()) + QStringLiteral("/mnt");
        QVERIFY(QDir().mkpath(mountPoint));
        Platform::MountTable table;
        QVERIFY(table.watch());
        // Both the watch and the spy are in place before the mount, so its change cannot slip by.
        QSignalSpy changed(&table, &Platform::MountTable::changed);
        QSet<QString> points;
        {
            SmallTmpfs tmpfs(mountPoint, 64);
            if (!tmpfs.isMounted())
                QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not allowed here: %1")
                                     .arg(qt_error_string(tmpfs.error()))));
            // The wait runs the event loop, through which the change is told, for at most ten
            // seconds.
            QVERIFY(changed.wait(10000));
            QVERIFY(table.mountPointsBelow(dir.path(), &points));
            QCOMPARE(points, QSet<QString>{dir.path() + QStringLiteral("/mnt")});
        }
        QVERIFY(changed.wait(10000));
        // Emptied here so that the check does not hang on whether the call clears the set itself.
        points.clear();
        QVERIFY(table.mountPointsBelow(dir.path(), &points));
        QVERIFY(points.isEmpty());
    }

private:
    bool m_isolated;
};

int main(int argc, char **argv)
{
    // Done before the application object exists: a mount namespace belongs to a thread and is
    // inherited by the threads it starts, so one started earlier would stay in the old one.
    const bool isolated = enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMounts test(isolated);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mounts.moc"

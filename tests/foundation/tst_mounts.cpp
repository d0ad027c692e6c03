#include "foundation/platform/mounts.h"
#include "support/privileges.h"

#include <QCoreApplication>
#include <QDir>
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
        const QString path = dir.path() + QStringLiteral("/not/made/yet");
        const Platform::MountEntry kept = Platform::mountContaining(path);
        const Platform::MountEntry fresh =
            Platform::mountContaining(Platform::readMountTable(), Platform::resolvedPath(path));
        QVERIFY(kept.isValid());
        QCOMPARE(kept.mountPoint, fresh.mountPoint);
        QCOMPARE(kept.device, fresh.device);
        QCOMPARE(Platform::mountContaining(QStringLiteral("/")).mountPoint, QStringLiteral("/"));

        if (!m_isolated)
            QSKIP("no mount namespace of our own: other programs may mount meanwhile");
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

private:
    bool m_isolated;
};

int main(int argc, char **argv)
{
    const bool isolated = enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMounts test(isolated);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mounts.moc"

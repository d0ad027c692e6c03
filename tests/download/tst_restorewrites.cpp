// What a restore leaves on disk, against the test service: restored files
// and the parts they are written to readable by the user alone (the service
// keeps no permissions, and a restored private key must not become readable
// by every account), with the times the service gave; names of 255 bytes
// and paths longer than the system's path limit restored like any other.
#include "downloadbed.h"
#include "restorebed.h"
#include "restorerun.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DownloadBed;
using RestoreBed::RestoreRun;

namespace {

constexpr int Wait = 60000;
constexpr qint64 Modified = 1650000000; // RestoreBed::row's time

// The permission bits of the entry at path, not following a link; -1 when
// there is none.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// The entries below a folder, at any depth (a tree deeper than the system's
// path limit too), whose names end in the download suffix.
QStringList partsBelow(const QString &folder)
{
    QProcess find;
    find.start(QStringLiteral("find"),
               {folder, QStringLiteral("-name"), QStringLiteral("*.mivraclouddownload")});
    if (!find.waitForFinished(60000) || find.exitCode() != 0)
        return {QStringLiteral("<find failed>")};
    return QString::fromUtf8(find.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Reads a file at a path that may be longer than the system's path limit,
// one folder at a time.
QByteArray readDeep(const QString &path)
{
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < names.size() && folder >= 0; ++i) {
        const int next = ::openat(folder,
                                  QFile::encodeName(names.at(i)).constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return "<no folder>";
    const int fd =
        ::openat(folder, QFile::encodeName(names.last()).constData(), O_RDONLY | O_CLOEXEC);
    ::close(folder);
    if (fd < 0)
        return "<no file>";
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return "<unreadable>";
    return file.readAll();
}

// Removes a tree deeper than the system's path limit (QTemporaryDir cannot).
void removeDeep(const QString &top)
{
    QProcess rm;
    rm.start(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), top});
    rm.waitForFinished(60000);
}

} // namespace

class RestoreWritesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.start());
        // The usual desktop mask: files the program makes without a mode
        // of their own come out readable by every account.
        m_mask = ::umask(022);
    }
    void cleanupTestCase() { ::umask(m_mask); }
    void init() { m_fixture.reset(); }

    // A file with bytes is written to a part that only the user can read
    // while it downloads; it, an empty file and a restored version put
    // beside the user's own file end up the user's alone, with the
    // service's time.
    void restoredFilesArePrivate()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const Remote key = putRemote(m_fixture.service, QStringLiteral("ssh/id_ed25519"), 3000);
        m_fixture.service.setFault(key.servicePath(),
                                   TestSupport::Fault::stallAfterHeaders(key.content)
                                       .withHeader("Content-Type", "application/octet-stream"));
        const Remote other = putRemote(m_fixture.service, QStringLiteral("ssh/config"), 500);
        QVERIFY(QDir().mkpath(target + QStringLiteral("/ssh")));
        QFile mine(target + QStringLiteral("/ssh/config"));
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("the user's own\n") > 0);
        mine.close();
        const int mineMode = modeOf(mine.fileName());

        RestoreRun run(dir.path());
        run.startJob(target,
                     QStringLiteral("dljdb.modes"),
                     {RestoreBed::row(QStringLiteral("ssh/id_ed25519"), 3000, md5Of(key.content)),
                      RestoreBed::row(QStringLiteral("ssh/config"), 500, md5Of(other.content)),
                      RestoreBed::row(QStringLiteral("ssh/empty"), 0)});

        // Held after its headers: the part is there, not yet filled.
        const QString part = target + QStringLiteral("/ssh/id_ed25519.mivraclouddownload");
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, Wait);
        QCOMPARE(QString::number(modeOf(part), 8), QStringLiteral("600"));
        m_fixture.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
        QCOMPARE(run.ended.first().second, Count());

        const QString beside = target + QStringLiteral("/ssh/config(Conflicted)");
        QCOMPARE(readFile(target + QStringLiteral("/ssh/id_ed25519")), key.content);
        QCOMPARE(readFile(beside), other.content);
        for (const QString &name : {QStringLiteral("id_ed25519"),
                                    QStringLiteral("config(Conflicted)"),
                                    QStringLiteral("empty")}) {
            const QString path = target + QStringLiteral("/ssh/") + name;
            QVERIFY2(modeOf(path) >= 0, qPrintable(path));
            QCOMPARE(QString::number(modeOf(path), 8), QStringLiteral("600"));
            QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), Modified);
        }
        // The user's own file keeps its mode and its bytes.
        QCOMPARE(modeOf(mine.fileName()), mineMode);
        QCOMPARE(readFile(mine.fileName()), QByteArray("the user's own\n"));
    }

    // A name of 255 bytes (the longest a folder entry can have) leaves no
    // room for the part's suffix; a path of more than 4096 bytes is longer
    // than the system takes in one call. Both are restored, with and
    // without bytes, and no part is left.
    void longNamesAndPaths_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("size");
        const QString ascii = QString(255, QLatin1Char('n'));
        // 127 two-byte letters and one more byte: 255 bytes, 128 letters.
        const QString utf8 = QString(127, QChar(0x00e9)) + QLatin1Char('x');
        QString deep;
        for (int level = 0; level < 18; ++level)
            deep += QString(250, QChar('a' + level)) + QLatin1Char('/');
        QTest::newRow("255-byte name") << ascii << 2000;
        QTest::newRow("255-byte name, empty") << ascii << 0;
        QTest::newRow("255-byte name of two-byte letters") << utf8 << 2000;
        QTest::newRow("path over 4096 bytes") << deep + QStringLiteral("f.bin") << 2000;
        QTest::newRow("path over 4096 bytes, empty") << deep + QStringLiteral("f.bin") << 0;
        QTest::newRow("path over 4096 bytes, 255-byte name") << deep + ascii << 2000;
    }

    void longNamesAndPaths()
    {
        QFETCH(QString, relative);
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString target = dir.path() + QStringLiteral("/restore");
        const Remote remote{QStringLiteral("/u/dev/") + relative, randomBytes(size, 7)};
        // Served from the fault: the service's own store cannot hold such a path.
        m_fixture.service.setFault(remote.servicePath(),
                                   TestSupport::Fault::status(200,
                                                              remote.content,
                                                              "application/octet-stream"));
        const QString path = target + QLatin1Char('/') + relative;
        const auto removeTree = qScopeGuard([&] { removeDeep(target); });
        {
            RestoreRun run(dir.path());
            run.startJob(target,
                         QStringLiteral("dljdb.long"),
                         {RestoreBed::row(relative, size, md5Of(remote.content))});
            QTRY_COMPARE_WITH_TIMEOUT(run.ended.size(), 1, Wait);
            QCOMPARE(run.ended.first().second, Count());
            QCOMPARE(run.ended.first().first, Count(1, size));
        }
        QCOMPARE(readDeep(path), remote.content);
        QCOMPARE(partsBelow(target), QStringList());
    }

private:
    ServiceFixture m_fixture;
    mode_t m_mask = 022;
};

QTEST_GUILESS_MAIN(RestoreWritesTest)
#include "tst_restorewrites.moc"

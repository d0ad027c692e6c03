// The sync state record: its state file and its path mapping.
#include "support/logcapture.h"
#include "support/privileges.h"
#include "sync/core/syncsetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Saves, loads and maps sync records and checks the results against a real temporary directory.
// Records from sample() go through save and load, while hand-written JSON put in place by
// writeFile shows which contents load accepts. That directory lasts for the whole run, so a state
// file or link left by one test is still there for the next, and tests that need a different start
// replace or remove it. The path mapping tests work on text alone, with one row for each pair of
// roots and path.
MSync::syncdata sample()
{
    return MSync::syncdata(QStringLiteral("/alice/Mivra/Sync"),
                           QStringLiteral("/home/alice/Sync"),
                           QStringLiteral("alice"),
                           QStringLiteral("/home/alice/.local/share/Mivra/db"),
                           QStringLiteral("/home/alice/.local/share/Mivra/db/dlsq.db"));
}

// Replaces whatever the file held, since WriteOnly truncates. A failed write returns -1, which
// never equals the size. The file is closed when the function returns, so a following load sees
// the bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots in order of declaration on one object. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row.
class TestSyncData : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row; a failure here keeps that test body from running.
    void init() { QVERIFY(m_dir.isValid()); }

    void roundTripKeepsTheFiveTextsOnly()
    {
        MSync::syncdata saved = sample();
        saved.lastConfirmed = QUuid::createUuid();
        const QString path = MSync::syncStateFilePath(m_dir.path());
        QCOMPARE(path, m_dir.path() + QStringLiteral("/.mivracloudsyncstate"));
        QVERIFY(saved.save(path));
        // The mask leaves out 0x0700, Qt's bits for the current user, and keeps those for owner,
        // group and others. 0x6000 is read and write for the owner, so the file must give nobody
        // else access.
        QCOMPARE(int(QFileInfo(path).permissions() & 0x7077), 0x6000);

        MSync::syncdata read;
        // A non-null id is set first, so the isNull check below proves that load clears it and not
        // merely that it started out null.
        read.lastConfirmed = QUuid::createUuid();
        QVERIFY(read.load(path));
        QCOMPARE(read.remote, saved.remote);
        QCOMPARE(read.local, saved.local);
        QCOMPARE(read.username, saved.username);
        QCOMPARE(read.appdata, saved.appdata);
        QCOMPARE(read.databasepath, saved.databasepath);
        QVERIFY(read.lastConfirmed.isNull());

        // Exactly the five keys, sorted, indented; the confirmed id never.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes, saved.toJson());
        QVERIFY(bytes.contains("\n    \"appdata\""));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        // QJsonObject returns its keys sorted whatever the file's order, so this proves the set of
        // keys; the order in the file is checked on the raw bytes below.
        QCOMPARE(object.keys(),
                 QStringList({"appdata", "databasepath", "local", "remote", "username"}));
        QVERIFY(!bytes.contains(saved.lastConfirmed.toString(QUuid::WithoutBraces).toLatin1()));
        QVERIFY(bytes.indexOf("appdata") < bytes.indexOf("databasepath"));
        QVERIFY(bytes.indexOf("remote") < bytes.indexOf("username"));
    }

    void unreadableStateReadsAsNoRecord_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Tells a missing file from an existing empty one, as both rows have empty content.
        QTest::addColumn<bool>("present");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("empty local")
            << QByteArray(R"({"remote":"/a/Mivra/Sync","local":"","username":"a"})") << true;
        QTest::newRow("missing username")
            << QByteArray(R"({"remote":"/a/Mivra/Sync","local":"/home/a/Sync"})") << true;
        QTest::newRow("missing remote")
            << QByteArray(R"({"local":"/home/a/Sync","username":"a"})") << true;
        QTest::newRow("not JSON") << QByteArray("remote=/a/Mivra/Sync\n") << true;
        // All three required texts are there and only the closing brace is missing, so a reader
        // that took what it could find would wrongly accept it.
        QTest::newRow("cut short")
            << QByteArray(R"({"remote":"/a/Mivra/Sync","local":"/home/a/Sync","username":"a")")
            << true;
        QTest::newRow("JSON array") << QByteArray(R"(["/a/Mivra/Sync"])") << true;
        QTest::newRow("empty file") << QByteArray() << true;
    }

    void unreadableStateReadsAsNoRecord()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        const QString path = MSync::syncStateFilePath(m_dir.path());
        // The previous row may have left a file here, which would spoil the "no file" row. The
        // result is ignored because there may be nothing to remove.
        QFile::remove(path);
        if (present)
            QVERIFY(writeFile(path, content));
        // Starting from a filled record exposes a partial read: in the "missing username" row,
        // remote would turn from /alice/Mivra/Sync into /a/Mivra/Sync if load assigned it before
        // finding the gap.
        MSync::syncdata data = sample();
        QVERIFY(!data.load(path));
        // A failed read leaves the record as it was.
        QCOMPARE(data.remote, sample().remote);
        QCOMPARE(data.local, sample().local);
    }

    void appdataAndDatabasePathMayBeMissing()
    {
        const QString path = MSync::syncStateFilePath(m_dir.path());
        QVERIFY(
            writeFile(path, R"({"remote":"/a/Mivra/Sync","local":"/home/a/Sync","username":"a"})"));
        MSync::syncdata data;
        QVERIFY(data.load(path));
        QVERIFY(data.appdata.isEmpty());
        QVERIFY(data.databasepath.isEmpty());
    }

    void linkAtTheNameIsNotFollowed()
    {
        const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
        // The target is a complete, valid state file, so the refusal below can only come from the
        // link itself.
        QVERIFY(sample().save(target));
        const QString path = MSync::syncStateFilePath(m_dir.path());
        // QFile::link fails when the name is already taken, and earlier tests leave a state file
        // there.
        QFile::remove(path);
        QVERIFY(QFile::link(target, path));
        MSync::syncdata data;
        QVERIFY(!data.load(path));
    }

    void readOnlyFolderMakesSaveFail()
    {
        PermissionBitsApply permissions;
        // A process that may ignore permission bits, such as root, could still write to the
        // folder, and the failure tested here would not occur.
        if (!permissions.applies())
            QSKIP("permission bits do not stop this process");
        TestSupport::LogCapture log;
        const QString folder = m_dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString path = MSync::syncStateFilePath(folder);
        // The result is kept and checked only after write permission is restored. A failing
        // QVERIFY returns at once, which would leave the folder read-only.
        const bool saved = sample().save(path);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        QVERIFY(!saved);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(log.count(QStringLiteral("WARN MSD - Unable to create/truncate ") + path), 1);
    }

    void pathMapping_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("toLocal");
        QTest::addColumn<QString>("path");
        // An empty expected text means that the path has no counterpart and the mapping must
        // refuse it.
        QTest::addColumn<QString>("expected");
        const QString r = QStringLiteral("/u/Mivra/Sync");
        const QString l = QStringLiteral("/home/u/Sync");
        QTest::newRow("remote root") << r << l << true << r << l;
        QTest::newRow("remote root, trailing slash") << r << l << true << r + "/" << l + "/";
        QTest::newRow("remote file") << r << l << true << r + "/a/b.txt" << l + "/a/b.txt";
        QTest::newRow("remote folder, trailing slash") << r << l << true << r + "/a/" << l + "/a/";
        QTest::newRow("local root") << r << l << false << l << r;
        QTest::newRow("local file") << r << l << false << l + "/a/b.txt" << r + "/a/b.txt";
        // The stored slash must not be doubled: with root /u/Mivra/Sync/, the local a.txt becomes
        // /u/Mivra/Sync/a.txt.
        QTest::newRow("remote root stored with a slash")
            << r + "/" << l << false << l + "/a.txt" << r + "/a.txt";
        // The two roots join at a "/" whichever carries it.
        QTest::newRow("local root stored with a slash")
            << r << l + "/" << false << l + "/a.txt" << r + "/a.txt";
        // The path begins with the root's text, but the next character is not a slash. A bare
        // prefix test would map it to /home/u/SyncOld/x, outside the local root.
        QTest::newRow("sibling of the remote root") << r << l << true << "/u/Mivra/SyncOld/x"
                                                    << "";
        // Swapping only the prefix would give /home/u/Sync/../x, which is /home/u/x and so outside
        // the root.
        QTest::newRow("dot-dot") << r << l << true << "/u/Mivra/Sync/../x"
                                 << "";
        QTest::newRow("dot") << r << l << true << "/u/Mivra/Sync/a/./b"
                             << "";
        QTest::newRow("empty section") << r << l << true << "/u/Mivra/Sync/a//b"
                                       << "";
        QTest::newRow("another user's area") << r << l << true << "/other/Mivra/Sync/x"
                                             << "";
        // The NUL is added as a QChar because a C string literal would end at it.
        QTest::newRow("embedded NUL")
            << r << l << true << QString(r + "/a" + QChar(0) + "/b") << "";
        QTest::newRow("sibling of the local root") << r << l << false << "/home/u/SyncOld/x"
                                                   << "";
        QTest::newRow("local dot-dot") << r << l << false << "/home/u/Sync/../x"
                                       << "";
        // An empty root must match nothing, although every text starts with the empty text. The
        // root "/" in the next row is different and covers the whole tree.
        QTest::newRow("no root") << "" << l << true << "/x"
                                 << "";
        QTest::newRow("remote root is /") << "/" << l << true << "/a/b.txt" << l + "/a/b.txt";
        QTest::newRow("local root is /") << r << "/" << false << "/a.txt" << r + "/a.txt";
        QTest::newRow("a letter short of the root") << r << l << true << "/u/Mivra/Syn"
                                                    << "";
    }

    void pathMapping()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, toLocal);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const MSync::syncdata data(remote, local, QStringLiteral("u"), QString(), QString());
        QCOMPARE(toLocal ? data.toLocalPath(path) : data.toRemotePath(path), expected);
    }

    void sharedPointerIsAMetaType()
    {
        MSync::syncdata::registerMetaType();
        // Looked up by name before QVariant::fromValue runs, since that call can register the type
        // itself and would hide a missing registration.
        QVERIFY(QMetaType::type("std::shared_ptr<MSync::syncdata>") != QMetaType::UnknownType);
        const auto data = std::make_shared<MSync::syncdata>(sample());
        const QVariant value = QVariant::fromValue(data);
        // Comparing addresses shows that the variant carries the same shared record, not a copy of
        // it.
        QCOMPARE(value.value<std::shared_ptr<MSync::syncdata>>().get(), data.get());
    }

private:
    QTemporaryDir m_dir;
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSyncData)
#include "tst_syncdata.moc"

// The device, mountpoint, folder, file, copy-by-hash and listing tasks,
// started through a connection against the test service's remote tree.
#include "connectionfixture.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/cphashtask.h"
#include "mftp/tasks/foldertasks.h"
#include "mftp/tasks/listtasks.h"
#include "mftp/tasks/mountpointtasks.h"
#include "support/logcapture.h"

#include <QFile>
#include <QTest>

using namespace TestSupport;

namespace {

// Shared by the files put into the remote tree and by the metadata sent with copy requests, so a
// copy by hash can name content the service already holds. It is a constant, not computed from the
// bytes that touch() writes.
const QByteArray Md5 = "0123456789abcdef0123456789abcdef";

// Creates missing parent folders, then writes the seven bytes of "content", the same length that
// file() reports as the size. Returns false if the file can't be opened or the write falls short.
// The local QFile closes on return, so the bytes are flushed before the caller goes on.
bool touch(const QString &path)
{
    // The result needs no check of its own: without the folder, the open below fails and the
    // function returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("content") == 7;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the suffix, which then runs once per row,
// so columns and QFETCH lines must agree in name and type.
class FileTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void exactRequests_data();
    void exactRequests();
    void timeHeaders_data();
    void timeHeaders();
    void mountpointReplies_data();
    void mountpointReplies();
    void createStallingPastItsLimit();
    void folderAndFileReplies_data();
    void folderAndFileReplies();
    void moveAnsweredInOtherCase();
    void treeChangesReachTheService();
    void copyByHashRetries_data();
    void copyByHashRetries();
    void copyByHashSucceedsOnARenewedAttempt();
    void copyByHashRefusesBeforeSending();
    void fileVanishingBeforeARenewedAttempt();
    void treeListing();
    void treeListingTotals_data();
    void treeListingTotals();
    void incompleteFiles();

private:
    // The default checksum suits tests that need a valid copy request; passing an empty QByteArray
    // gives metadata without a checksum.
    Mftp::FileMetaData file(const QString &relative, const QByteArray &md5 = Md5) const;

    // One fixture serves the whole run, holding the service, its tree, the connection and the
    // network manager. Tests change its state freely and rely on init() to clear it.
    ConnectionFixture m;
};

// Runs once before the tests. If the check fails here, Qt Test skips the test functions instead of
// letting each fail on a fixture that isn't running.
void FileTasksTest::initTestCase()
{
    QVERIFY(m.start());
}

// Runs before every test function and every data row. The tests compare absolute request counts,
// such as exactly one, so requests, faults, handlers and tree entries must not carry over from the
// row before.
void FileTasksTest::init()
{
    m.reset();
}

// Builds metadata without looking at the disk, so it also works for files that don't exist. Only
// path, checksum and size are set; the times keep their defaults, which the copy row of
// exactRequests() expects to go out as the epoch.
Mftp::FileMetaData FileTasksTest::file(const QString &relative, const QByteArray &md5) const
{
    Mftp::FileMetaData meta;
    meta.localPath = m.local(relative);
    meta.md5 = QString::fromLatin1(md5);
    meta.size = 7;
    return meta;
}

// Paths and queries are listed in decoded form, while the body is listed exactly as sent. An
// escaping change would therefore show in the body of the device row, not in the other columns.
void FileTasksTest::exactRequests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");

    // The request path carries the "/mfs" prefix, but the targets inside the mv and mvDir queries
    // below start directly at "/testuser".
    const QString root = QStringLiteral("/mfs/testuser/PC/M");
    // Covers the escaping of the form body: the apostrophe becomes %27, a space becomes %20 and
    // not a plus sign, and U+00E6 becomes its two UTF-8 bytes, %C3%A6.
    QTest::newRow("device") << "device" << QByteArray("POST") << "/mfs/testuser/PC"
                            << ""
                            << QByteArray(
                                   "cid=abc&type=LAPTOP&display_name=anna%27s%20PC%20%C3%A6");
    QTest::newRow("create mountpoint")
        << "createMountpoint" << QByteArray("POST") << root << "" << QByteArray();
    QTest::newRow("delete mountpoint")
        << "deleteMountpoint" << QByteArray("POST") << root << "dl=true" << QByteArray();
    QTest::newRow("restore mountpoint")
        << "restoreMountpoint" << QByteArray("POST") << root << "rs=true" << QByteArray();
    QTest::newRow("create folder") << "createFolder" << QByteArray("POST") << root + "/My Photos"
                                   << "mkDir=true" << QByteArray();
    QTest::newRow("delete folder") << "deleteDir" << QByteArray("POST") << root + "/My Photos"
                                   << "dlDir=true" << QByteArray();
    QTest::newRow("delete file") << "deleteFile" << QByteArray("POST") << root + "/a/b.txt"
                                 << "dl=true" << QByteArray();
    QTest::newRow("move file") << "moveFile" << QByteArray("POST") << root + "/a/b.txt"
                               << "mv=/testuser/PC/M/a/c.txt" << QByteArray();
    QTest::newRow("move folder") << "moveFolder" << QByteArray("POST") << root + "/a"
                                 << "mvDir=/testuser/PC/M/b" << QByteArray();
    QTest::newRow("tree listing") << "modeList" << QByteArray("GET") << root + "/a"
                                  << "mode=list" << QByteArray();
    QTest::newRow("incomplete files")
        << "incompleteFiles" << QByteArray("GET") << root << "mode=ic" << QByteArray();
    QTest::newRow("copy by hash") << "cphash" << QByteArray("POST") << root + "/a/b.txt"
                                  << "cphash=" + QString::fromLatin1(Md5) << QByteArray();
}

// Starts the task a row names, waits for its end and compares the one recorded request. The task's
// own error is left unchecked, as the tree holds none of the items named; what matters is what
// went over the wire.
void FileTasksTest::exactRequests()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);

    // The copy row needs this local file: without it, and without request data, the task ends
    // before sending. The other rows don't depend on it.
    QVERIFY(touch(m.local(QStringLiteral("/a/b.txt"))));
    Mftp::Connection &connection = *m.connection;
    // Stays null if a row names an operation that no branch below handles, so a mistyped row fails
    // at the check after the chain instead of crashing in the wait.
    Mftp::NetworkRequest *task = nullptr;
    if (operation == QLatin1String("device")) {
        // The non-ASCII letter is written as an escape so the test doesn't depend on the source
        // file's encoding. The device is the one operation launched directly with the manager; the
        // others go through the connection.
        const ServerPath device(QStringLiteral("PC"),
                                QStringLiteral("anna's PC \u00E6"),
                                QStringLiteral("LAPTOP"),
                                QStringLiteral("abc"),
                                QString(),
                                QString());
        task = Mftp::launch<Mftp::CreateDeviceTask>(device, &m.manager);
    } else if (operation == QLatin1String("createMountpoint")) {
        task = connection.createMountpoint();
    } else if (operation == QLatin1String("deleteMountpoint")) {
        task = connection.deleteMountpoint();
    } else if (operation == QLatin1String("restoreMountpoint")) {
        task = connection.restoreMountpoint();
    } else if (operation == QLatin1String("createFolder")) {
        task = connection.createFolder(m.local(QStringLiteral("/My Photos")));
    } else if (operation == QLatin1String("deleteDir")) {
        task = connection.deleteDir(m.local(QStringLiteral("/My Photos")));
    } else if (operation == QLatin1String("deleteFile")) {
        task = connection.deleteFile(file(QStringLiteral("/a/b.txt")));
    } else if (operation == QLatin1String("moveFile")) {
        task = connection.move(m.local(QStringLiteral("/a/b.txt")),
                               m.local(QStringLiteral("/a/c.txt")),
                               false);
    } else if (operation == QLatin1String("moveFolder")) {
        task = connection.move(m.local(QStringLiteral("/a")), m.local(QStringLiteral("/b")), true);
    } else if (operation == QLatin1String("modeList")) {
        task = connection.modeList(m.local(QStringLiteral("/a")));
    } else if (operation == QLatin1String("incompleteFiles")) {
        task = connection.incompleteFiles(m.local(QString()));
    } else if (operation == QLatin1String("cphash")) {
        task = connection.cphash(file(QStringLiteral("/a/b.txt")), nullptr);
    }
    QVERIFY(task);
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals, 1);
    // A second request would mean a retry or an extra lookup, and lastRequest() below would then
    // no longer be certain to be the request under test.
    QCOMPARE(m.service().requestCount(), 1);

    const RecordedRequest request = m.service().lastRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(QString::fromUtf8(request.path), path);
    // Full decoding lets the table spell slashes and other characters plainly, whether or not the
    // client escaped them in the query.
    QCOMPARE(request.query().toString(QUrl::FullyDecoded), query);
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    if (method == "POST")
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The copy request describes the local file in headers instead of the body. Both times are the
    // epoch because file() sets none, and the size is its fixed 7.
    if (operation == QLatin1String("cphash")) {
        QCOMPARE(request.header("MCreated"), QByteArray("1970-01-01T00:00:00+00:00"));
        QCOMPARE(request.header("MModified"), QByteArray("1970-01-01T00:00:00+00:00"));
        QCOMPARE(request.header("MMd5"), Md5);
        QCOMPARE(request.header("MSize"), QByteArray("7"));
    }
}

void FileTasksTest::timeHeaders_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("the epoch") << qint64(0) << QByteArray("1970-01-01T00:00:00+00:00");
    QTest::newRow("before 1970") << qint64(-86400) << QByteArray("1969-12-31T00:00:00+00:00");
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit value can hold. Cut to
    // 32 bits it would become 0 and print as the epoch.
    QTest::newRow("past 32 bits") << qint64(4294967296) << QByteArray("2106-02-07T06:28:16+00:00");
    // Midnight UTC on that day is 1714521600; the remaining 45296 seconds are 12 hours, 34 minutes
    // and 56 seconds. A conversion using local time would differ on a machine outside UTC.
    QTest::newRow("a day of 2024") << qint64(1714566896) << QByteArray("2024-05-01T12:34:56+00:00");
}

// The file's times go out whole, in UTC with the offset "+00:00".
void FileTasksTest::timeHeaders()
{
    QFETCH(qint64, seconds);
    QFETCH(QByteArray, header);
    QCOMPARE(Mftp::CphashTask::timeHeader(seconds), header);
}

// The stored column sets the service's state: "none" leaves the tree without the mountpoint,
// "present" and "deleted" add it in that state, and "stays" bypasses the tree with a fixed reply.
// A success status is not enough for a task to succeed; the state in the reply has to fit the
// operation too.
void FileTasksTest::mountpointReplies_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("create answered deleted")
        << "create"
        << "deleted" << int(Error::Incomplete) << "The mountpoint is deleted. Needs restore";
    QTest::newRow("create") << "create"
                            << "none" << int(Error::NoError) << "";
    QTest::newRow("delete") << "delete"
                            << "present" << int(Error::NoError) << "";
    // A mountpoint that isn't there is as good as deleted, so the 404 must not surface as an
    // error.
    QTest::newRow("delete 404") << "delete"
                                << "none" << int(Error::NoError) << "";
    QTest::newRow("delete not deleted")
        << "delete"
        << "stays" << int(Error::Incomplete) << "Mountpoint was not deleted";
    QTest::newRow("restore") << "restore"
                             << "deleted" << int(Error::NoError) << "";
    QTest::newRow("restore still deleted")
        << "restore"
        << "stays" << int(Error::Incomplete) << "The mountpoint is still deleted. Needs restore";
}

// Prepares the service from the stored column, starts one of the three tasks and compares its
// error type and message. An empty message is compared as well, so the successful rows also prove
// that no text is left behind.
void FileTasksTest::mountpointReplies()
{
    QFETCH(QString, operation);
    QFETCH(QString, stored);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString path = ConnectionFixture::remote(QString());
    if (stored == QLatin1String("present") || stored == QLatin1String("deleted"))
        m.tree().addMountpoint(path, stored == QLatin1String("deleted"));
    // The fixed reply shows the state before the operation: for a restore it still carries the
    // deleted element, for a delete it lacks it. Either way the task must report Incomplete
    // although the status is 200.
    if (stored == QLatin1String("stays")) {
        // A service that answers without having changed anything.
        const QByteArray deleted = operation == QLatin1String("restore") ? "<deleted/>" : "";
        // Handler paths are regular expressions. This one has no special characters, so it goes in
        // unescaped.
        m.service().setHandler("POST",
                               QStringLiteral("/mfs") + path,
                               [deleted](const RecordedRequest &) {
                                   return Reply::ok("<mountPoint><name>M</name>" + deleted
                                                    + "</mountPoint>");
                               });
    }
    // The conditional operator needs one common pointer type, and the tasks are of different
    // classes. Casting to the base class provides it; the last branch then converts implicitly.
    Mftp::NetworkRequest *task =
        operation == QLatin1String("create")
            ? static_cast<Mftp::NetworkRequest *>(m.connection->createMountpoint())
        : operation == QLatin1String("delete")
            ? static_cast<Mftp::NetworkRequest *>(m.connection->deleteMountpoint())
            : m.connection->restoreMountpoint();
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), code);
    QCOMPARE(ended->requestError().message(), message);
    // Makes sure that the success in this row really came from a 404, not from a reply that found
    // something to delete.
    if (stored == QLatin1String("none") && operation == QLatin1String("delete"))
        QCOMPARE(ended->httpStatus(), 404);
}

// The reply begins but doesn't complete, so neither a status nor a connection error can end the
// task. It has to give up by itself, report Timeout and still signal its end exactly once.
void FileTasksTest::createStallingPastItsLimit()
{
    m.service().setFault(QStringLiteral("/mfs") + ConnectionFixture::remote(QString()),
                         Fault::stallAfterHeaders("<mountPoint><name>M</name></mountPoint>"));
    const auto ended = waitFor(m.connection->createMountpoint(), 30000);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::Timeout));
}

// The answer column picks the source of the reply: "tree" leaves it to the service's tree, "400"
// sets a fault with that status, and any other text is sent as the body of a 200. An empty message
// in a row means the message isn't compared.
void FileTasksTest::folderAndFileReplies_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("delete folder, empty 200") << "deleteDir"
                                              << "/f"
                                              << "tree" << 0 << "";
    // The reply still describes the folder and has no deleted mark, so the task must not take the
    // 200 as proof of deletion.
    QTest::newRow("delete folder not deleted")
        << "deleteDir"
        << "/f"
        << "<folder name=\"f\"><path>/testuser/PC/M</path></folder>" << int(Error::Incomplete)
        << "Folder was not deleted";
    QTest::newRow("delete file") << "deleteFile"
                                 << "/f.txt"
                                 << "tree" << 0 << "";
    QTest::newRow("delete file 404") << "deleteFile"
                                     << "/gone.txt"
                                     << "tree" << 0 << "";
    QTest::newRow("delete file not deleted")
        << "deleteFile"
        << "/f.txt"
        << "<file name=\"f.txt\"><path>/testuser/PC/M</path></file>" << int(Error::Incomplete)
        << "File was not deleted";
    // Together with the next two rows this fixes when a 400 counts as a successful delete: only
    // for a name with a character such as a tab or U+2028. The same status for a plain name stays
    // an error.
    QTest::newRow("delete file 400, tab in the name") << "deleteFile"
                                                      << "/a\tb.txt"
                                                      << "tree" << 0 << "";
    QTest::newRow("delete folder 400, line separator")
        << "deleteDir" << QStringLiteral("/a\u2028b") << "tree" << 0 << "";
    QTest::newRow("delete file 400, plain name") << "deleteFile"
                                                 << "/plain.txt"
                                                 << "400" << int(Error::MfsError) << "";
    QTest::newRow("create folder") << "createFolder"
                                   << "/new"
                                   << "tree" << 0 << "";
    // The opposite of the delete rows: here a deleted mark in the reply is what turns a 200 into a
    // failure.
    QTest::newRow("create folder answered deleted")
        << "createFolder"
        << "/new"
        << "<folder name=\"new\" deleted=\"true\"><path>/testuser/PC/M</path></folder>"
        << int(Error::Incomplete) << "Folder is deleted";
    // One record's reply has a cap: a longer one ends the task.
    QTest::newRow("create folder answered past its cap")
        << "createFolder"
        << "/new"
        << "<folder name=\"new\"><path>/testuser/PC/M</path>"
               + QString(int(Mftp::AccountRequest::RecordReplyBytes), QLatin1Char(' '))
               + "</folder>"
        << int(Error::UnkownError) << "";
}

// Runs one delete or create per row and checks its error and that a single request was sent, so
// none of these failures may trigger a retry.
void FileTasksTest::folderAndFileReplies()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(int, code);
    QFETCH(QString, message);

    // These two entries exist in every row. The names "/gone.txt", "/new" and "/plain.txt" are
    // deliberately absent from the tree.
    m.tree().addFolder(ConnectionFixture::remote(QStringLiteral("/f")));
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/f.txt")), {Md5, 7, true, false});
    const QString routePath = QStringLiteral("/mfs") + ConnectionFixture::remote(name);
    if (answer == QLatin1String("400")) {
        m.service().setFault(routePath, Fault::status(400, Reply::errorBody(400, "Bad request")));
    } else if (answer != QLatin1String("tree")) {
        // In the row about the cap, the padding spaces alone make up RecordReplyBytes, one byte
        // each in UTF-8, so the tags around them push the body over the limit.
        const QByteArray body = answer.toUtf8();
        // Escaped because the path is matched as a regular expression: the dot in "/f.txt" would
        // otherwise match any character.
        m.service().setHandler("POST",
                               QRegularExpression::escape(routePath),
                               [body](const RecordedRequest &) { return Reply::ok(body); });
    }
    // Has to exist before the task starts, or the line checked at the end could be written before
    // anyone listens.
    LogCapture log;
    Mftp::NetworkRequest *task = nullptr;
    if (operation == QLatin1String("deleteDir"))
        task = m.connection->deleteDir(m.local(name));
    else if (operation == QLatin1String("createFolder"))
        task = m.connection->createFolder(m.local(name));
    else
        task = m.connection->deleteFile(file(name));
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(m.service().requestCount(), 1);
    QCOMPARE(ended->requestError().type(), code);
    if (!message.isEmpty())
        QCOMPARE(ended->requestError().message(), message);
    const bool controlCharacter = name.contains(QLatin1Char('\t')) || name.contains(QChar(0x2028));
    // Compares two conditions for equality, so it works both ways: rows with a tab or line
    // separator must have seen a 400 and still succeeded, and no other row may have done so. For
    // "/plain.txt" the status is 400 but the code isn't 0, so both sides are false.
    QCOMPARE(ended->httpStatus() == 400 && code == 0, controlCharacter);
    if (controlCharacter) {
        // The text stops after "/PC/M/a" because that is the part both names share; the special
        // character follows it. The logged path lacks the "/testuser" part.
        QCOMPARE(log.count(QStringLiteral("INFO MFTPR - Assuming delete ok based on illegal ascii "
                                          "in uri[/PC/M/a")),
                 1);
    }
}

// The move asks for "b.txt" and the reply names "B.txt". The task joins the reply's path and name
// and compares the result with regard to case, so the mismatch ends in InvalidState.
void FileTasksTest::moveAnsweredInOtherCase()
{
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a.txt")), {Md5, 7, true, false});
    // A fixed reply takes the tree's place, since the tree isn't what decides the spelling here.
    // The dot is escaped, as the path is a regular expression.
    m.service().setHandler("POST",
                           QStringLiteral("/mfs/testuser/PC/M/a\\.txt"),
                           [](const RecordedRequest &) {
                               return Reply::ok(
                                   "<file name=\"B.txt\"><path>/testuser/PC/M</path></file>");
                           });
    const auto ended = waitFor(m.connection->move(m.local(QStringLiteral("/a.txt")),
                                                  m.local(QStringLiteral("/b.txt")),
                                                  false));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(m.service().requestCount(), 1); // never retried
    QCOMPARE(ended->requestError().type(), int(Error::InvalidState));
    QCOMPARE(ended->requestError().message(),
             QStringLiteral("The returned file-path /testuser/PC/M/B.txt is not the expected path "
                            "/testuser/PC/M/b.txt"));
}

// One chain of steps, each building on the one before: "/docs/2024" is created, "/docs" is moved
// to "/papers", and "/papers" is deleted. After each task both its error and the tree are checked.
void FileTasksTest::treeChangesReachTheService()
{
    // Against the tree itself: the client's view and the service's agree.
    auto created = waitFor(m.connection->createFolder(m.local(QStringLiteral("/docs/2024"))));
    QCOMPARE(created->requestError().type(), int(Error::NoError));
    QCOMPARE(created->result().name, QStringLiteral("2024"));
    QVERIFY(m.tree().hasFolder(ConnectionFixture::remote(QStringLiteral("/docs/2024"))));

    // Placed straight into the tree, two levels below the folder that moves, so the next step
    // shows that a folder move takes its descendants along.
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/docs/2024/a.txt")),
                     {Md5, 7, true, false});
    auto moved = waitFor(m.connection->move(m.local(QStringLiteral("/docs")),
                                            m.local(QStringLiteral("/papers")),
                                            true));
    QCOMPARE(moved->requestError().type(), int(Error::NoError));
    QVERIFY(m.tree().hasFile(ConnectionFixture::remote(QStringLiteral("/papers/2024/a.txt"))));

    auto removed = waitFor(m.connection->deleteDir(m.local(QStringLiteral("/papers"))));
    QCOMPARE(removed->requestError().type(), int(Error::NoError));
    // A deleted folder is still found in the tree, so hasFolder() returning true doesn't mean it
    // is live. The flag it fills in tells the two apart.
    bool deleted = false;
    QVERIFY(m.tree().hasFolder(ConnectionFixture::remote(QStringLiteral("/papers")), &deleted));
    QVERIFY(deleted);
}

// Statuses 400 and 409 each come twice, with and without the text that makes them worth retrying,
// to show that the status alone doesn't decide. A 500 is retried with an ordinary message, a 404
// is not. Four requests are the first one plus three renewed attempts.
void FileTasksTest::copyByHashRetries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("requests");

    const QByteArray unique = QByteArray("Duplicate root: ") + Mftp::UniqueMountpointException;
    QTest::newRow("400 with the exception name") << 400 << 400 << unique << 4;
    QTest::newRow("400 without it") << 400 << 400 << QByteArray("Bad request") << 1;
    QTest::newRow("409 with the constraint text")
        << 409 << 409 << QByteArray("org.hibernate.exception.ConstraintViolationException: dup")
        << 4;
    QTest::newRow("409 without it") << 409 << 409 << QByteArray("Conflict") << 1;
    QTest::newRow("500") << 500 << 500 << QByteArray("Internal error") << 4;
    QTest::newRow("404") << 404 << 404 << QByteArray("No such content") << 1;
}

void FileTasksTest::copyByHashRetries()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    QFETCH(int, requests);

    // The local file must exist, or the task would end with DoesNotExist before its first request.
    QVERIFY(touch(m.local(QStringLiteral("/a.txt"))));
    // The fault stays in place for the whole task, so renewed attempts fail the same way and the
    // count shows where the task gives up.
    m.service().setFault(QStringLiteral("/mfs")
                             + ConnectionFixture::remote(QStringLiteral("/a.txt")),
                         Fault::status(status, Reply::errorBody(code, message)));
    const auto ended = waitFor(m.connection->cphash(file(QStringLiteral("/a.txt")), nullptr));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(m.service().requestCount(), requests);
    QVERIFY(ended->requestError().type() != Error::NoError);
    // attempts() counts renewals, not requests: 4 requests give 3, and a single request gives 0.
    QCOMPARE(ended->attempts(), requests - 1);
}

// The first two copies are refused and the third goes through, making 3 requests, within the 4
// that copyByHashRetries() allows. The errors of the earlier attempts must not remain on the
// finished task.
void FileTasksTest::copyByHashSucceedsOnARenewedAttempt()
{
    QVERIFY(touch(m.local(QStringLiteral("/copy.txt"))));
    // Provides the content to copy from: the same checksum and size as the request, under another
    // name.
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/stored.txt")),
                     {Md5, 7, true, false});
    m.tree().refuseCopiesAsDuplicateRoot(2);
    const auto ended = waitFor(m.connection->cphash(file(QStringLiteral("/copy.txt")), nullptr));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(m.service().requestCount(), 3);
    QCOMPARE(ended->result().name, QStringLiteral("copy.txt"));
    QVERIFY(m.tree().hasFile(ConnectionFixture::remote(QStringLiteral("/copy.txt"))));
}

// Three cases share one request counter, checked only at the end. The first and last must send
// nothing and the middle one sends once, so the total has to be 1.
void FileTasksTest::copyByHashRefusesBeforeSending()
{
    // Gone, and no record of the owner: nothing to copy.
    auto missing = waitFor(m.connection->cphash(file(QStringLiteral("/missing.txt")), nullptr));
    QCOMPARE(missing.finishedSignals, 1);
    QCOMPARE(missing->requestError().type(), int(Error::DoesNotExist));

    // With a record the copy goes out all the same, and succeeds on the
    // content the service already has.
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/stored.txt")),
                     {Md5, 7, true, false});
    // Even an empty record is enough: that it is passed at all is what lets a copy go out for a
    // file missing on disk.
    auto data = std::make_shared<Mftp::CphashRequestData>();
    auto copied = waitFor(m.connection->cphash(file(QStringLiteral("/missing.txt")), data));
    QCOMPARE(copied->requestError().type(), int(Error::NoError));
    // The finished task must hand back the very same record, compared here by pointer.
    QCOMPARE(copied->data(), data);
    QCOMPARE(copied->result().name, QStringLiteral("missing.txt"));
    QVERIFY(m.tree().hasFile(ConnectionFixture::remote(QStringLiteral("/missing.txt"))));

    // The file exists this time, so the missing checksum is the only possible reason for the
    // refusal.
    QVERIFY(touch(m.local(QStringLiteral("/a.txt"))));
    auto noChecksum =
        waitFor(m.connection->cphash(file(QStringLiteral("/a.txt"), QByteArray()), nullptr));
    QCOMPARE(noChecksum.finishedSignals, 1);
    QCOMPARE(noChecksum->requestError().type(), int(Error::UnkownError));
    QCOMPARE(noChecksum->requestError().message(), QStringLiteral("Checksum cannot be null"));
    QCOMPARE(m.service().requestCount(), 1);
}

// The handler removes the local file and then answers 500, a status that is otherwise retried up
// to four requests. The existence check therefore has to run again before each renewed attempt:
// the count stays at 1, and the final error is DoesNotExist instead of the service's.
void FileTasksTest::fileVanishingBeforeARenewedAttempt()
{
    const QString local = m.local(QStringLiteral("/a.txt"));
    QVERIFY(touch(local));
    m.service().setHandler("POST",
                           QStringLiteral("/mfs/testuser/PC/M/a\\.txt"),
                           [local](const RecordedRequest &) {
                               QFile::remove(local);
                               return Reply::error(500, 500, "Internal error");
                           });
    const auto ended = waitFor(m.connection->cphash(file(QStringLiteral("/a.txt")), nullptr));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(m.service().requestCount(), 1);
    QCOMPARE(ended->requestError().type(), int(Error::DoesNotExist));
}

// Lists "/a" with three files below it. The incomplete "half.bin" is left out, so two files
// remain, and the two folders are "/a" itself and "/a/b": the listed folder counts as one of its
// own results.
void FileTasksTest::treeListing()
{
    m.tree().addMountpoint(ConnectionFixture::remote(QString()));
    m.tree().addFolder(ConnectionFixture::remote(QStringLiteral("/a/b")));
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a/one.txt")),
                     {Md5, 7, true, false});
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a/b/two.txt")),
                     {Md5, 9, true, false});
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a/b/half.bin")),
                     {Md5, 9, false, false});

    LogCapture log;
    const auto ended = waitFor(m.connection->modeList(m.local(QStringLiteral("/a"))));
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    const auto result = ended->result();
    QCOMPARE(int(result->files.size()), 2);
    QCOMPARE(int(result->folders.size()), 2);
    // The expected numbers come from the totals the service announces, the ones above from the
    // entries actually read. A listing is accepted only when the two agree.
    QCOMPARE(result->expectedFiles, 2);
    QCOMPARE(result->expectedFolders, 2);
    QCOMPARE(log.count(QStringLiteral("MODELIST - OK @ 2 files & 2 folders")), 1);

    // The local root itself is listed under the remote root.
    const auto whole = waitFor(m.connection->modeList(m.local(QString())));
    QCOMPARE(whole->requestError().type(), int(Error::NoError));
    QCOMPARE(QString::fromUtf8(m.service().lastRequest().path),
             QStringLiteral("/mfs/testuser/PC/M"));
}

// A total that isn't sent is reported as -1, which can't be mistaken for an announced 0. The "got"
// side is 1 and 1 in both messages: the file "x" and the folder "a" itself. A 404 keeps its own
// error and isn't turned into a complaint about totals.
void FileTasksTest::treeListingTotals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("totals");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing totals")
        << 200 << QByteArray() << int(Error::UnkownError)
        << "Invalid data: expected: -1 files, -1 folders. got: 1 files, 1 folders";
    QTest::newRow("totals too high")
        << 200 << QByteArray("5") << int(Error::UnkownError)
        << "Invalid data: expected: 5 files, 5 folders. got: 1 files, 1 folders";
    QTest::newRow("404 kept") << 404 << QByteArray() << int(Error::DoesNotExist) << "";
}

// Serves a fixed listing and varies only the status and the totals headers, which isolates the
// check of the totals from the parsing of the entries.
void FileTasksTest::treeListingTotals()
{
    QFETCH(int, status);
    QFETCH(QByteArray, totals);
    QFETCH(int, code);
    QFETCH(QString, message);

    m.service()
        .setHandler("GET", QStringLiteral("/mfs/testuser/PC/M/a"), [=](const RecordedRequest &) {
            if (status != 200)
                return Reply::error(status, status, "No such folder");
            Reply reply = Reply::ok(
                "<folder name=\"a\"><path>/testuser/PC/M</path><files><file "
                "name=\"x\"><currentRevision>"
                "<state>COMPLETED</state><size>1</size></currentRevision></file></files></folder>");
            // Both headers get the same value, so the row with "5" is wrong for files and folders
            // alike. An empty value leaves the headers out altogether.
            if (!totals.isEmpty()) {
                reply.headers.append({"path_list_total_files", totals});
                reply.headers.append({"path_list_total_folders", totals});
            }
            return reply;
        });
    const auto ended = waitFor(m.connection->modeList(m.local(QStringLiteral("/a"))));
    QCOMPARE(ended->requestError().type(), code);
    if (!message.isEmpty())
        QCOMPARE(ended->requestError().message(), message);
    // What was read is kept, trusted or not.
    QCOMPARE(int(ended->result()->files.size()), status == 200 ? 1 : 0);
}

// Of three files just one qualifies: "done.txt" is complete, and the second "half.bin" belongs to
// another mountpoint.
void FileTasksTest::incompleteFiles()
{
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a/done.txt")),
                     {Md5, 7, true, false});
    m.tree().addFile(ConnectionFixture::remote(QStringLiteral("/a/half.bin")),
                     {Md5, 9, false, false});
    // Has the same name as the expected result, so the name check alone couldn't notice a leak
    // from the other mountpoint; the size of 1 does.
    m.tree().addFile(QStringLiteral("/testuser/PC/Other/half.bin"), {Md5, 9, false, false});
    const auto ended = waitFor(m.connection->incompleteFiles(m.local(QString())));
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(ended->result()->size(), 1);
    QCOMPARE(ended->result()->first().name, QStringLiteral("half.bin"));
}

// Supplies main() with a QCoreApplication, so the event loop that network replies need is there
// without a display. The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(FileTasksTest)
#include "tst_filetasks.moc"

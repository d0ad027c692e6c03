// The crash reporter: which files a search finds, how c.db narrows them, and
// the upload of a report to the loopback test service, with its checksums,
// headers, limits, failures, copies and aborts.
#include "errors/crashdatabase.h"
#include "errors/crashreporter.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "mftp/upload/checksummer.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <memory>

using namespace TestSupport;
using Crashreporter::FullReport;
using Crashreporter::Reporter;
using Crashreporter::ReportFile;

namespace {

// Becomes a part of the path of the upload addresses, as in
// /diagnostics/upload/testuser/logfile/app.log.
const QString kUser = QStringLiteral("testuser");
// Written to the settings in initTestCase(), expected in a header of the uploads, and searched for
// in the log, where it must not turn up.
const QString kApiKey = QStringLiteral("crash-key-from-the-settings");

QByteArray md5(const QByteArray &bytes)
{
    // Lower-case hexadecimal, the form in which the checksum header and the session data are
    // compared.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray randomBytes(int size)
{
    // The generator fills whole 32-bit words: 70000 bytes are 17500 words. Keep sizes a multiple
    // of four, because the bytes of a remainder would stay uninitialised.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          size / int(sizeof(quint32)));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Makes the missing parent folders first, so tests can name files in log/ or db/ without
    // preparing them. Empty content is fine: write() returns 0, which equals its size, and an
    // empty file is left.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The diagnostics uploads the service received, by decoded path.
QList<RecordedRequest> diagnostics(const TestService &service)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : service.requests()) {
        if (request.path.startsWith("/diagnostics/upload/"))
            found.append(request);
    }
    return found;
}

// The folders of copies the reporter made in the private temporary folder.
QStringList copyFolders()
{
    // Hidden and system entries are included so that a leftover is listed whatever its kind; on
    // Unix, the System flag also brings in broken links. cleanup() expects this list to be empty
    // after the tests.
    return QDir(temp_dir())
        .entryList({QStringLiteral("crashreport-*")},
                   QDir::AllEntries | QDir::Hidden | QDir::System);
}

// c.db's rows as "path known attempts", read with a connection of our own.
QMap<QString, QString> cacheRows(const QString &dataDir)
{
    // The key is the bare file name, so rows that differ only in folder or time fall together and
    // the one read last stays: db/x.db and x.db give a single entry. The map is empty if the
    // database cannot be opened or has no table c.
    QMap<QString, QString> rows;
    {
        // A name other than "cdb" keeps this connection apart from the reporter's. The scope ends
        // the handle and the query before removeDatabase(), which would otherwise warn that they
        // are in use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(dataDir + QStringLiteral("/c.db"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT path, known, attempts FROM c"));
            while (query.next()) {
                rows.insert(QFileInfo(query.value(0).toString()).fileName(),
                            QStringLiteral("known %1 attempts %2")
                                .arg(query.value(1).toInt())
                                .arg(query.value(2).toInt()));
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

// A plain HTTP listener on 127.0.0.1 that keeps the header names of every
// request in the order they came on the wire (the test service's parser
// sorts them) and answers 200.
class WireRecorder : public QObject
{
public:
    WireRecorder()
    {
        // Without a port given, the system picks a free one, which port() then reports.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection may stand for several waiting sockets, so they are taken until
            // none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // A request is added once its body has arrived too, so concurrent requests appear in the order
    // in which they were completed.
    QList<QList<QByteArray>> headerNames; // per request, lower case

private:
    // Called for whatever piece of data has arrived. It collects bytes per socket, handles as many
    // complete requests as the buffer holds, and returns to wait for more when the header or the
    // body is still partial.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QList<QByteArray> names;
            qint64 length = 0;
            // Splitting at the line feed leaves a carriage return at the end of lines. It does no
            // harm: names are cut at the colon and the length is trimmed before it is converted.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray name = lines.at(i).left(lines.at(i).indexOf(':')).toLower();
                names.append(name);
                if (name == "content-length")
                    length = lines.at(i).mid(lines.at(i).indexOf(':') + 1).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With the header ending at 200 and a
            // Content-Length of 9, the request is complete at 213 bytes.
            if (buffer.size() < end + 4 + length)
                return;
            // Just this request is removed, so the next one on a connection kept open starts at
            // the front of the buffer.
            buffer.remove(0, int(end + 4 + length));
            headerNames.append(names);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
        }
    }

    QTcpServer m_server;
    // Uploads may run at the same time on several connections, and their pieces must not mix.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

// Runs a real Reporter against a real service. The service and the network manager are shared by
// the tests, while the data folder is new for every test and every data row. Reporters are local
// to the tests, so they are gone before cleanup() looks for leftover copies.
class CrashReporterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void collection_data();
    void collection();
    void emptyDataFolder();
    void mergeWithCache_data();
    void mergeWithCache();
    void unusableCache();
    void uploadsTheReport_data();
    void uploadsTheReport();
    void headersInOrder();
    void failedUploadCountsTwice();
    void limitsWorkInFlight();
    void sameNameDatabases();
    void crashDumpRemoval_data();
    void crashDumpRemoval();
    void abortIdle();
    void abortInFlight();
    void addresses_data();
    void addresses();

private:
    std::unique_ptr<Reporter> makeReporter();
    // Uploads the report and waits for its one finished(); its error.
    Error uploadAndWait(Reporter &reporter, const FullReport &report);
    // Turns a path like log/app.log into an absolute one inside the data folder of the running
    // test.
    QString data(const QString &relative) const { return m_data->path() + '/' + relative; }

    ServiceFixture m;
    // Declared here so that it outlives the reporters, which are given a plain pointer to it.
    MNetworkAccessManager m_manager;
    std::unique_ptr<QTemporaryDir> m_data;
};

void CrashReporterTest::initTestCase()
{
    QVERIFY(m.start());
    // Opens the user's settings under the organization and application names that WhiteLabel
    // reports, and puts there the key the uploads are later checked for. sync() writes it out at
    // once.
    QSettings store(QSettings::NativeFormat,
                    QSettings::UserScope,
                    WhiteLabel::currentOrganizationName(),
                    WhiteLabel::currentApplicationName());
    store.setValue(QStringLiteral("security/crashloggerapikey"), kApiKey);
    store.sync();
}

void CrashReporterTest::init()
{
    m.reset();
    // The service lives through the whole run. Without this, the handler that limitsWorkInFlight()
    // installs would go on answering, and delaying, the uploads of later tests.
    m.service.clearHandlers();
    m.service.maintenance().clear();
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    // The helper programs' machine-wide folder, inside the data folder
    // where no search looks on its own.
    qputenv("MIVRA_MACHINE_DATA_DIR", data(QStringLiteral("machine")).toUtf8());
}

void CrashReporterTest::cleanup()
{
    qunsetenv("MIVRA_MACHINE_DATA_DIR");
    // The environment belongs to the process. Left set, this variable would turn the https address
    // expected by the "loopback" row of addresses() into http, since the row before it sets it.
    qunsetenv("MIVRA_DEV_PLAIN_HTTP");
    // Checked after each test, whether its report was sent, failed or was aborted: a copy of a
    // user's file must not stay behind.
    QVERIFY(copyFolders().isEmpty());
}

std::unique_ptr<Reporter> CrashReporterTest::makeReporter()
{
    auto reporter =
        std::make_unique<Reporter>(&m_manager, kUser, m_data->path(), "Desktop_Test 1.0.0.1");
    // The service's port is already part of the host text. Port 443 is one of those that add
    // nothing to the address, so no second port is appended.
    reporter->setTarget(443, kUser, m.service.hostAndPort());
    return reporter;
}

Error CrashReporterTest::uploadAndWait(Reporter &reporter, const FullReport &report)
{
    // The spy must exist before upload() is called, or a signal emitted inside that call would be
    // missed.
    QSignalSpy finished(&reporter, &Reporter::finished);
    reporter.upload(report);
    // wait() reports only signals that arrive while it waits. If finished() had already come
    // during upload(), it would return false after the full time, and the second condition keeps
    // that from being taken for a missing signal.
    if (!finished.wait(30000) && finished.isEmpty())
        return Error(Error::UnkownError, QStringLiteral("no finished()"));
    QTest::qWait(50); // a second finished() would arrive here
    if (finished.size() != 1)
        return Error(Error::UnkownError,
                     QStringLiteral("finished() %1 times").arg(finished.size()));
    return finished.first().first().value<Error>();
}

void CrashReporterTest::collection_data()
{
    // An entry is a path in the data folder, or "link -> target". Names ending in .db become empty
    // files, the others hold their own path as text.
    QTest::addColumn<QStringList>("seeded");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("expected"); // "<kind> <path in the data folder>"

    // Candidates mixed with near misses: a dump and a text file with the wrong name or ending, and
    // a rotated log with a number of two digits, where app.log.3 is still accepted.
    const QStringList everything{"log/minidump_1700000000.dmp",
                                 "log/crash.dmp",
                                 "log/minidump_1.txt",
                                 "log/app.log",
                                 "log/app.log.3",
                                 "log/app.log.10",
                                 "log/app.txt",
                                 "db/mm.db",
                                 "db/c.db",
                                 "db/abc.db",
                                 "c.db",
                                 "top.db"};
    // The mask adds up what to look for: 1 crash dumps, 2 logs, 4 databases, 8 the logs of the
    // helper programs.
    QTest::newRow("crash dumps") << everything << 1 << QStringList{"1 log/minidump_1700000000.dmp"};
    QTest::newRow("logs") << everything << 2 << QStringList{"2 log/app.log", "2 log/app.log.3"};
    // Whatever ends with "c.db" is the reporter's own record.
    QTest::newRow("databases") << everything << 4 << QStringList{"4 db/mm.db", "4 top.db"};
    // 15 is 1 + 2 + 4 + 8. No helper logs are seeded here, so the result is that of the three rows
    // above together.
    QTest::newRow("every kind") << everything << 15
                                << QStringList{"1 log/minidump_1700000000.dmp",
                                               "2 log/app.log",
                                               "2 log/app.log.3",
                                               "4 db/mm.db",
                                               "4 top.db"};
    const QStringList peers{"log/app.log",
                            "machine/Mivra/VssRequester.log",
                            "machine/Mivra/MShellExt.log"};
    // 10 is 2 + 8. The helpers' logs are reported with kind 2 like the others, so bit 8 is a wish
    // in the mask and not a kind of its own in the result.
    QTest::newRow("peer logs") << peers << 10
                               << QStringList{"2 log/app.log",
                                              "2 machine/Mivra/MShellExt.log",
                                              "2 machine/Mivra/VssRequester.log"};
    QTest::newRow("peer logs missing")
        << QStringList{"log/app.log"} << 10 << QStringList{"2 log/app.log"};
    // Bit 8 alone finds nothing, although the files are there: it widens a search for logs and
    // does not start one.
    QTest::newRow("peer logs without logs") << peers << 8 << QStringList{};
    QTest::newRow("peer logs without bit 8") << peers << 2 << QStringList{"2 log/app.log"};
    // A link would make the report carry any file of the user.
    QTest::newRow("links skipped") << QStringList{"log/app.log", "log/other.log -> secret.txt"} << 2
                                   << QStringList{"2 log/app.log"};
}

void CrashReporterTest::collection()
{
    QFETCH(QStringList, seeded);
    QFETCH(int, mask);
    QFETCH(QStringList, expected);
    // The target for the link row. It exists in every row and must not be found in any, directly
    // or through a link.
    QVERIFY(writeFile(data(QStringLiteral("secret.txt")), "not for the report"));
    for (const QString &entry : qAsConst(seeded)) {
        // The second part is the file the link points to, the first is the link itself. Its folder
        // must exist already, so an entry that makes log/ has to come earlier in the list.
        const QStringList link = entry.split(QStringLiteral(" -> "));
        if (link.size() == 2)
            QVERIFY(QFile::link(data(link.at(1)), data(link.at(0))));
        else if (entry.endsWith(QLatin1String(".db")))
            QVERIFY(writeFile(data(entry), QByteArray())); // an empty SQLite database
        else
            QVERIFY(writeFile(data(entry), entry.toUtf8()));
    }
    auto reporter = makeReporter();
    const FullReport report = reporter->findReports(mask);
    QCOMPARE(report.error.type(), Error::NoError);
    QStringList found;
    for (const ReportFile &file : report.files) {
        // Cuts off the data folder and the slash after it, leaving text such as "2 log/app.log" to
        // compare.
        found.append(QString::number(file.kind) + ' ' + file.path.mid(m_data->path().size() + 1));
        QVERIFY(file.valid);
        // The time is that of the search, the same for the whole report, and not the file's own
        // modification time. Together with the path it is the key of the row in c.db.
        QCOMPARE(file.time, reporter->detectionTime());
        QCOMPARE(file.size, QFileInfo(file.path).size());
        QCOMPARE(file.attempts, 0);
        QVERIFY(!file.known);
    }
    // The expected lists are in text order. Only this list of strings is sorted: the check below
    // still sees the files in the order the reporter gave them.
    found.sort();
    QCOMPARE(found, expected);
    // Kinds come in order: crash dumps, databases, logs.
    for (int i = 1; i < report.files.size(); ++i) {
        const int before = report.files.at(i - 1).kind;
        const int now = report.files.at(i).kind;
        // Allowed are a repeated kind, whatever follows a crash dump, and a log after a database.
        // A database after a log, 2 then 4, fails.
        QVERIFY(before == now || (before == 1) || (before == 4 && now == 2));
    }
}

void CrashReporterTest::emptyDataFolder()
{
    auto reporter = makeReporter();
    const FullReport report = reporter->findReports(15);
    QCOMPARE(report.error.type(), Error::NoError);
    QVERIFY(report.files.isEmpty());
    QVERIFY(!report.hasCrash());
    // Nothing found: c.db is not even made.
    QVERIFY(!QFile::exists(data(QStringLiteral("c.db"))));
    // The session data still is.
    QCOMPARE(report.session.error.type(), Error::NoError);
    QVERIFY(!report.session.sent);
    // The checksum in the session data is that of the running program, here the test executable
    // itself.
    QFile program(QCoreApplication::applicationFilePath());
    QVERIFY(program.open(QIODevice::ReadOnly));
    QCOMPARE(report.session.values.value(QStringLiteral("checksum")).toLatin1(),
             md5(program.readAll()));
    QCOMPARE(report.session.values.value(QStringLiteral("version_when_detected")),
             QCoreApplication::applicationVersion());
    QCOMPARE(report.session.values.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
    // Pins the set down: a further value in the session data has to be added here as well.
    QCOMPARE(report.session.values.size(), 3);
}

void CrashReporterTest::mergeWithCache_data()
{
    QTest::addColumn<bool>("hasRow");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("timeShift"); // the row's detection time against the reporter's
    QTest::addColumn<int>("offered");   // attempts of the file offered; -1: not offered

    QTest::newRow("no row") << false << false << 0 << 0 << 0;
    QTest::newRow("known") << true << true << 1 << 0 << -1;
    // This row and the next hold the limit from both sides: a file with 5 attempts is still
    // offered, one with 6 is not.
    QTest::newRow("attempts 5") << true << false << 5 << 0 << 5;
    QTest::newRow("attempts 6") << true << false << 6 << 0 << -1;
    // Another search, another detection time: a new candidate.
    QTest::newRow("row of an earlier search") << true << true << 1 << -100 << 0;
}

void CrashReporterTest::mergeWithCache()
{
    QFETCH(bool, hasRow);
    QFETCH(bool, known);
    QFETCH(int, attempts);
    QFETCH(int, timeShift);
    QFETCH(int, offered);
    QVERIFY(writeFile(data(QStringLiteral("log/app.log")), "log line\n"));
    auto reporter = makeReporter();
    // Searching alone records nothing for the file. If it did, the insert below would fail,
    // because path and time are unique together in c.db.
    QCOMPARE(reporter->findReports(2).files.size(), 1);
    if (hasRow) {
        Crashreporter::CrashDatabase db(m_data->path());
        QCOMPARE(db.open().type(), Error::NoError);
        // The path must be the absolute one and the time the reporter's own, since those two
        // decide whether the row belongs to the file found. A shift of -100 makes the row a
        // stranger to this search.
        ReportFile row(data(QStringLiteral("log/app.log")),
                       ReportFile::LogFile,
                       reporter->detectionTime() + timeShift);
        row.known = known;
        row.attempts = attempts;
        QCOMPARE(db.insert(row).type(), Error::NoError);
        // The connection is shared by name, so this closes it for the reporter as well, and the
        // next search has to manage without finding it open.
        db.close();
    }
    const FullReport report = reporter->findReports(2);
    QCOMPARE(report.error.type(), Error::NoError);
    if (offered < 0) {
        QVERIFY(report.files.isEmpty());
        return;
    }
    QCOMPARE(report.files.size(), 1);
    // The count comes from the matching row, so earlier attempts are not forgotten: 5 in the row
    // is 5 in the report. Without a match it is 0.
    QCOMPARE(report.files.first().attempts, offered);
    QCOMPARE(report.files.first().time, reporter->detectionTime());
}

void CrashReporterTest::unusableCache()
{
    // Some file has to be found, because a search that finds nothing does not make c.db and would
    // not run into the error.
    QVERIFY(writeFile(data(QStringLiteral("log/app.log")), "log line\n"));
    QVERIFY(QDir().mkpath(data(QStringLiteral("c.db")))); // not a database
    auto reporter = makeReporter();
    const FullReport report = reporter->findReports(15);
    QCOMPARE(report.error.type(), Error::DatabaseError);
    // When the record cannot be read, the files are withheld rather than offered unfiltered, as
    // nobody could tell which were sent before.
    QVERIFY(report.files.isEmpty());
    QVERIFY(report.session.sent); // nothing to send at all
}

void CrashReporterTest::uploadsTheReport_data()
{
    QTest::addColumn<bool>("withSession");
    QTest::newRow("with session data") << true;
    QTest::newRow("session data marked sent") << false;
}

void CrashReporterTest::uploadsTheReport()
{
    QFETCH(bool, withSession);
    // Random bytes for the dump and the database, and 55000 bytes of text for the log (5000 lines
    // of 11), so that a truncated, swapped or converted body would differ.
    const QByteArray dump = randomBytes(300000);
    const QByteArray log = QByteArray("a log line\n").repeated(5000);
    const QByteArray database = randomBytes(70000);
    QVERIFY(writeFile(data(QStringLiteral("log/minidump_1700000000.dmp")), dump));
    QVERIFY(writeFile(data(QStringLiteral("log/app.log")), log));
    QVERIFY(writeFile(data(QStringLiteral("db/mm.db")), database));

    // Made before the reporter, so that the check for the key at the end covers everything logged
    // from its construction on.
    LogCapture capture;
    auto reporter = makeReporter();
    // Forced uploads are sent from copies of the files, which is why the test also checks that the
    // copies are gone and the originals are not.
    reporter->setForced(true);
    FullReport report = reporter->findReports(15);
    QCOMPARE(report.files.size(), 3);
    if (!withSession)
        report.session.sent = true;
    QSignalSpy started(reporter.get(), &Reporter::started);
    QSignalSpy completed(reporter.get(), &Reporter::completed);
    QSignalSpy finished(reporter.get(), &Reporter::finished);
    // The checksums run on a thread of their own.
    QVERIFY(reporter->checksummer());
    // The worker has to live in that other thread, not just have one: its thread affinity decides
    // where its queued slots run.
    QThread *hashing = reporter->checksummer()->workerThread();
    QVERIFY(hashing != QThread::currentThread());
    QCOMPARE(reporter->checksummer()->worker()->thread(), hashing);
    reporter->upload(report);
    QVERIFY(finished.wait(30000));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<Error>().type(), Error::NoError);
    QVERIFY(!reporter->checksummer()); // gone with the report

    const QMap<QString, QByteArray> sent{
        {QStringLiteral("/diagnostics/upload/testuser/crash/minidump_1700000000.dmp"), dump},
        {QStringLiteral("/diagnostics/upload/testuser/logfile/app.log"), log},
        {QStringLiteral("/diagnostics/upload/testuser/database/mm.db"), database},
    };
    const QList<RecordedRequest> uploads = diagnostics(m.service);
    // Three files, and the session data as a fourth unless it was marked as sent.
    QCOMPARE(uploads.size(), withSession ? 4 : 3);
    const QByteArray sessionPath = "/diagnostics/upload/testuser/info/sessiondata.xml";
    QByteArray sessionKey;
    for (const RecordedRequest &upload : uploads) {
        QCOMPARE(upload.method, QByteArray("POST"));
        if (upload.path == sessionPath) {
            QXmlStreamReader xml(upload.body);
            QHash<QString, QString> values;
            // The root element is data, with one child per value. The map built from the children
            // must equal the report's values, so a missing, added or badly escaped one is noticed.
            QVERIFY(xml.readNextStartElement() && xml.name() == QLatin1String("data"));
            while (xml.readNextStartElement())
                values.insert(xml.name().toString(), xml.readElementText());
            QVERIFY(!xml.hasError());
            QCOMPARE(values, report.session.values);
        } else {
            // The path is looked up first, because value() would return an empty body for an
            // unknown one and give a misleading failure.
            QVERIFY2(sent.contains(QString::fromUtf8(upload.path)), upload.path.constData());
            QCOMPARE(upload.body, sent.value(QString::fromUtf8(upload.path)));
        }
        // The headers, with the body's MD5 and length.
        QCOMPARE(upload.header("x-mivra-crashlogger-apikey"), kApiKey.toLatin1());
        QCOMPARE(upload.header("x-mivra-crashlogger-checksum"), md5(upload.body));
        QCOMPARE(upload.header("x-mivra-crashlogger-size"), QByteArray::number(upload.body.size()));
        QCOMPARE(upload.header("content-length"), QByteArray::number(upload.body.size()));
        QCOMPARE(upload.header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(upload.header("user-agent"), QByteArray("Desktop_Test 1.0.0.1"));
        // Date and time down to the second, with no time zone or fraction.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromLatin1(upload.header("x-mivra-crashlogger-session-key")))
                    .hasMatch());
        // The first upload seen sets the key and the rest must repeat it: the service can put the
        // parts of one report together by it.
        if (sessionKey.isEmpty())
            sessionKey = upload.header("x-mivra-crashlogger-session-key");
        QCOMPARE(upload.header("x-mivra-crashlogger-session-key"), sessionKey);
    }
    // Sent first: the first upload started. Up to three run at once, so the
    // service may receive a smaller file whole before it.
    if (withSession)
        QCOMPARE(QFileInfo(started.first().at(2).toString()).fileName(),
                 QStringLiteral("session_data"));

    QCOMPARE(started.size(), uploads.size());
    QCOMPARE(completed.size(), uploads.size());
    QStringList startedPaths;
    for (const QList<QVariant> &arguments : qAsConst(started))
        startedPaths.append(QFileInfo(arguments.at(2).toString()).fileName());
    // Sorted because the order among the files is not part of this check. The session data's name
    // comes last in the alphabet, so appending it keeps the expected list sorted.
    startedPaths.sort();
    QStringList expectedPaths{"app.log", "minidump_1700000000.dmp", "mm.db"};
    if (withSession)
        expectedPaths.append(QStringLiteral("session_data"));
    QCOMPARE(startedPaths, expectedPaths);

    // A successful upload counts as one attempt. The session data was sent as well but has no row,
    // as c.db records files found by a search.
    QCOMPARE(cacheRows(m_data->path()),
             (QMap<QString, QString>{{"app.log", "known 1 attempts 1"},
                                     {"minidump_1700000000.dmp", "known 1 attempts 1"},
                                     {"mm.db", "known 1 attempts 1"}}));
    // Nothing of the copies is left, and the key was never logged.
    QVERIFY(copyFolders().isEmpty());
    // Sending does not delete a dump by itself; crashDumpRemoval() shows the flag that asks for
    // it.
    QVERIFY(QFile::exists(data(QStringLiteral("log/minidump_1700000000.dmp"))));
    QCOMPARE(capture.count(QStringLiteral("Started : https://")), uploads.size());
    QCOMPARE(capture.count(QStringLiteral("Done 200 https://")), uploads.size());
    QCOMPARE(capture.count(QStringLiteral("Completed uploads")), 1);
    QVERIFY(capture.matching(kApiKey).isEmpty());
}

void CrashReporterTest::headersInOrder()
{
    // Plain http to 127.0.0.1, which the development edition allows when
    // asked to, so that the wire can be read.
    qputenv("MIVRA_DEV_PLAIN_HTTP", "1");
    WireRecorder wire;
    QVERIFY(writeFile(data(QStringLiteral("log/app.log")), "log line\n"));
    auto reporter = makeReporter();
    // A fixed port first, to compare the whole address including its scheme. The recorder's real
    // port, which changes from run to run, is set after it.
    reporter->setTarget(8080, kUser, QStringLiteral("127.0.0.1"));
    QCOMPARE(reporter->uploadUrl(QStringLiteral("logfile"), QStringLiteral("app.log")),
             QStringLiteral("http://127.0.0.1:8080/diagnostics/upload/testuser/logfile/app.log"));
    reporter->setTarget(wire.port(), kUser, QStringLiteral("127.0.0.1"));
    QCOMPARE(uploadAndWait(*reporter, reporter->findReports(2)).type(), Error::NoError);
    QCOMPARE(wire.headerNames.size(), 2); // the session data and the log
    // As they were set; Content-Length, which Qt writes itself from the
    // value set, comes last on the wire.
    const QList<QByteArray> order{"x-mivra-crashlogger-apikey",
                                  "x-mivra-crashlogger-session-key",
                                  "x-mivra-crashlogger-checksum",
                                  "x-mivra-crashlogger-size",
                                  "content-type",
                                  "user-agent",
                                  "content-length"};
    for (const QList<QByteArray> &names : qAsConst(wire.headerNames)) {
        // Headers that Qt adds on its own, such as Host, are left out of the comparison. A header
        // of ours sent twice would appear twice here and fail.
        QList<QByteArray> ours;
        for (const QByteArray &name : names) {
            if (order.contains(name))
                ours.append(name);
        }
        QCOMPARE(ours, order);
    }
}

void CrashReporterTest::failedUploadCountsTwice()
{
    for (const char *name : {"a.log", "b.log", "c.log"})
        QVERIFY(writeFile(data(QStringLiteral("log/") + name), QByteArray("log ") + name));
    // Only the upload in the middle is refused, so the other two show that the rest of the report
    // is still sent.
    m.service.setFault(QStringLiteral("/diagnostics/upload/testuser/logfile/b.log"),
                       Fault::status(500, "Internal error", "text/plain"));
    auto reporter = makeReporter();
    QSignalSpy completed(reporter.get(), &Reporter::completed);
    const Error result = uploadAndWait(*reporter, reporter->findReports(2));
    // A report the service did not take is no success.
    QCOMPARE(result.type(), Error::UnkownError);
    // uploadAndWait() uses the same error type when finished() is missing or repeated. The status
    // in the text shows that this error came from the service.
    QVERIFY2(result.toString().contains(QLatin1String("500")), qPrintable(result.toString()));
    QCOMPARE(completed.size(), 4); // the failed upload too
    // Starting an upload counts one and the refusal counts another, hence 2 for b.log. It stays
    // unknown and may be offered again.
    QCOMPARE(cacheRows(m_data->path()),
             (QMap<QString, QString>{{"a.log", "known 1 attempts 1"},
                                     {"b.log", "known 0 attempts 2"},
                                     {"c.log", "known 1 attempts 1"}}));
}

void CrashReporterTest::limitsWorkInFlight()
{
    // Seven logs and the session data are eight uploads, well above the limit of three.
    for (int i = 0; i < 7; ++i)
        QVERIFY(writeFile(data(QStringLiteral("log/f%1.log").arg(i)), randomBytes(20000)));
    // The service holds every upload until three are held (or a while has
    // passed), counting those it holds: a fourth would show.
    auto holding = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    m.service.setHandler("POST",
                         QStringLiteral("/diagnostics/upload/.+"),
                         [holding, most](const RecordedRequest &) {
                             const int now = ++*holding;
                             int seen = most->load();
                             // Raises the maximum without a lock. If another call stored its
                             // number first, compare_exchange_weak() loads that into seen and the
                             // condition is tested again: with now 2 and a stored 3 the loop ends
                             // and 3 stays.
                             while (now > seen && !most->compare_exchange_weak(seen, now)) {
                             }
                             QElapsedTimer held;
                             held.start();
                             // The time limit is needed for the last uploads: with eight in all
                             // there may be no third one left to wait for.
                             while (holding->load() < Reporter::MaxInFlight
                                    && !held.hasExpired(2000))
                                 QThread::msleep(5);
                             // Leaves a fourth upload, if the reporter wrongly started one, time
                             // to arrive while three are still held.
                             QThread::msleep(50);
                             --*holding;
                             return Reply::ok("OK", "text/plain");
                         });
    auto reporter = makeReporter();
    const FullReport report = reporter->findReports(2);
    QCOMPARE(report.files.size(), 7);

    // The same limit seen from the reporter's side, from started() to completed(). These two are
    // plain integers, as both signals are handled in this thread.
    int inFlight = 0;
    int mostInFlight = 0;
    connect(reporter.get(), &Reporter::started, this, [&] {
        mostInFlight = qMax(mostInFlight, ++inFlight);
    });
    connect(reporter.get(), &Reporter::completed, this, [&] { --inFlight; });
    // Checksums: one job at a time from its start to its result.
    std::atomic<int> hashing{0};
    std::atomic<int> mostHashing{0};
    // The checksummer exists before upload() is called, so the first job can be observed too.
    Mftp::Checksummer *checksummer = reporter->checksummer();
    QVERIFY(checksummer);
    connect(checksummer, &Mftp::Checksummer::started, this, [&] {
        // The worker hands its result on before its own completion signal
        // reaches the decrement below: a start that follows a result may come
        // a moment before that decrement, so it is given a moment to land.
        QDeadlineTimer landing(100);
        while (hashing.load() > 0 && !landing.hasExpired())
            QThread::yieldCurrentThread();
        mostHashing = qMax(mostHashing.load(), ++hashing);
    });
    // A direct connection runs the decrement in the worker's thread. Queued, it would wait for
    // this thread's event loop, which cannot run while the lambda above spins, and two jobs would
    // be counted where there was one.
    connect(
        checksummer->worker(),
        &Mftp::ChecksumThread::completed,
        this,
        [&] { --hashing; },
        Qt::DirectConnection);
    QSignalSpy finished(reporter.get(), &Reporter::finished);
    reporter->upload(report);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().value<Error>().type(), Error::NoError);
    QCOMPARE(diagnostics(m.service).size(), 8);
    // Compared for equality, so the test fails as well if the reporter sends fewer at a time than
    // it may.
    QCOMPARE(mostInFlight, Reporter::MaxInFlight);
    QCOMPARE(most->load(), Reporter::MaxInFlight);
    QCOMPARE(mostHashing.load(), 1);
}

void CrashReporterTest::sameNameDatabases()
{
    // Two databases of one name: both arrive whole, each with its checksum.
    const QByteArray inDb = randomBytes(50000);
    const QByteArray inData = randomBytes(60000);
    QVERIFY(writeFile(data(QStringLiteral("db/x.db")), inDb));
    QVERIFY(writeFile(data(QStringLiteral("x.db")), inData));
    auto reporter = makeReporter();
    reporter->setForced(true); // both sent from copies
    FullReport report = reporter->findReports(4);
    QCOMPARE(report.files.size(), 2);
    // Leaves the two databases as the only uploads, so the counts below are exactly two.
    report.session.sent = true;
    QSignalSpy completed(reporter.get(), &Reporter::completed);
    QCOMPARE(uploadAndWait(*reporter, report).type(), Error::NoError);
    QCOMPARE(completed.size(), 2);
    QList<QByteArray> bodies;
    for (const RecordedRequest &upload : diagnostics(m.service)) {
        QCOMPARE(upload.path, QByteArray("/diagnostics/upload/testuser/database/x.db"));
        // Each checksum is compared with the body it came with. Copies that overwrote one another,
        // or checksums filed under the bare name, would show here or in the two contains() below.
        QCOMPARE(upload.header("x-mivra-crashlogger-checksum"), md5(upload.body));
        bodies.append(upload.body);
    }
    QCOMPARE(bodies.size(), 2);
    QVERIFY(bodies.contains(inDb));
    QVERIFY(bodies.contains(inData));
    QCOMPARE(cacheRows(m_data->path()).values(),
             (QStringList{"known 1 attempts 1"})); // one name, both rows known
    QSqlDatabase::database(QStringLiteral("cdb")); // still the reporter's
    QVERIFY(copyFolders().isEmpty());
}

void CrashReporterTest::crashDumpRemoval_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("kept") << false;
    QTest::newRow("removed once sent") << true;
}

void CrashReporterTest::crashDumpRemoval()
{
    QFETCH(bool, remove);
    const QString dump = data(QStringLiteral("log/minidump_5.dmp"));
    QVERIFY(writeFile(dump, "dump"));
    auto reporter = makeReporter();
    FullReport report = reporter->findReports(1);
    // A wish of the caller, set on the report after the search; it takes effect when the dump has
    // been sent.
    report.removeCrashDumps = remove;
    QCOMPARE(uploadAndWait(*reporter, report).type(), Error::NoError);
    QCOMPARE(QFile::exists(dump), !remove);
}

void CrashReporterTest::abortIdle()
{
    QVERIFY(writeFile(data(QStringLiteral("log/minidump_6.dmp")), "dump"));
    auto reporter = makeReporter();
    // The search has a result, but it is not handed to upload(), so there is nothing under way to
    // abort.
    reporter->findReports(15);
    QSignalSpy finished(reporter.get(), &Reporter::finished);
    reporter->abort();
    QCOMPARE(finished.size(), 0); // queued, never inside abort()
    // Called again before the event loop has delivered the first signal. The two calls must still
    // end in a single finished().
    reporter->abort();
    QVERIFY(finished.wait(10000));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    const Error error = finished.first().first().value<Error>();
    QCOMPARE(error.type(), Error::Cancelled);
    // The empty message sets this case apart from uploads cut short, which end with "Aborted".
    QCOMPARE(error.message(), QString());
    QVERIFY(diagnostics(m.service).isEmpty());
    // An abort deletes just a dump that is being sent, and this one was not.
    QVERIFY(QFile::exists(data(QStringLiteral("log/minidump_6.dmp"))));
}

void CrashReporterTest::abortInFlight()
{
    const QString dump = data(QStringLiteral("log/minidump_7.dmp"));
    QVERIFY(writeFile(dump, randomBytes(4000)));
    QVERIFY(writeFile(data(QStringLiteral("log/app.log")), "log line\n"));
    // The service stops answering after its headers, so both uploads stay open until they are
    // aborted. The session data has no fault and completes as usual.
    m.service.setFault(QStringLiteral("/diagnostics/upload/testuser/crash/minidump_7.dmp"),
                       Fault::stallAfterHeaders());
    m.service.setFault(QStringLiteral("/diagnostics/upload/testuser/logfile/app.log"),
                       Fault::stallAfterHeaders());
    LogCapture capture;
    auto reporter = makeReporter();
    reporter->setForced(true);
    QSignalSpy finished(reporter.get(), &Reporter::finished);
    QSignalSpy completed(reporter.get(), &Reporter::completed);
    reporter->upload(reporter->findReports(15));
    // Aborting earlier could catch an upload before it began, and the counts of signals and log
    // lines below would then vary.
    QTRY_COMPARE_WITH_TIMEOUT(m.service.activeStalls(), 2, 20000);
    QVERIFY(!copyFolders().isEmpty()); // the log is sent from its copy
    reporter->abort();
    reporter->abort();
    // As when idle, finished() does not come from inside abort(), so a caller may safely call it
    // while handling something else.
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(20000));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    const Error error = finished.first().first().value<Error>();
    QCOMPARE(error.type(), Error::Cancelled);
    QCOMPARE(error.message(), QStringLiteral("Aborted"));
    QCOMPARE(completed.size(), 3); // the session data and the two aborted uploads
    QCOMPARE(capture.count(QStringLiteral("Aborting https://")), 2);
    QCOMPARE(capture.count(QStringLiteral("Aborted uploads")), 1);
    // The crash dump that was being sent is deleted; an aborted upload
    // counts once.
    QVERIFY(!QFile::exists(dump));
    QVERIFY(QFile::exists(data(QStringLiteral("log/app.log"))));
    // Just the start is counted here. A refusal by the service adds a second attempt, as
    // failedUploadCountsTwice() shows, but an abort by the user does not.
    QCOMPARE(cacheRows(m_data->path()),
             (QMap<QString, QString>{{"app.log", "known 0 attempts 1"},
                                     {"minidump_7.dmp", "known 0 attempts 1"}}));
    QVERIFY(copyFolders().isEmpty());
    // Lets go of the two requests the service still holds, since it goes on serving the tests that
    // follow.
    m.service.releaseStalls();
}

void CrashReporterTest::addresses_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("plainAllowed"); // MIVRA_DEV_PLAIN_HTTP=1
    QTest::addColumn<QString>("url");
    // Ports 80 and 443 both give https without a port in the address. The user name a/b and the
    // file name x y.dmp are encoded as single path segments, so the slash becomes %2F and the
    // space %20.
    QTest::newRow("80") << "h.example" << 80 << false
                        << "https://h.example/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
    QTest::newRow("443") << "h.example" << 443 << false
                         << "https://h.example/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
    QTest::newRow("8080") << "h.example" << 8080 << false
                          << "https://h.example:8080/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
    // Plain http only where the request layer allows it.
    QTest::newRow("8080, plain asked for")
        << "h.example" << 8080 << true
        << "https://h.example:8080/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
    // Plain http needs both the loopback address and the variable. The rows around this one each
    // take one of the two away and get https.
    QTest::newRow("loopback, plain asked for")
        << "127.0.0.1" << 8080 << true
        << "http://127.0.0.1:8080/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
    QTest::newRow("loopback") << "127.0.0.1" << 80 << false
                              << "https://127.0.0.1/diagnostics/upload/a%2Fb/crash/x%20y.dmp";
}

void CrashReporterTest::addresses()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, plainAllowed);
    QFETCH(QString, url);
    // Set before the reporter is made, and taken back by cleanup(), which runs after each data
    // row.
    if (plainAllowed)
        qputenv("MIVRA_DEV_PLAIN_HTTP", "1");
    // No network manager is needed: the test asks for an address and sends nothing.
    Reporter reporter(nullptr, QString(), m_data->path(), QByteArray());
    reporter.setTarget(port, QStringLiteral("a/b"), host);
    QCOMPARE(reporter.uploadUrl(QStringLiteral("crash"), QStringLiteral("x y.dmp")), url);
}

// Runs the tests under a QCoreApplication, whose event loop the network, the queued signals and
// the spies need, without a display.
QTEST_GUILESS_MAIN(CrashReporterTest)
#include "tst_crashreporter.moc"

// The changelog parser against the test service: the request on the wire,
// the rows a change log gives, what is left out or refused, failures that
// must not become a job, a long log streamed, and the stop.
#include "changelogrun.h"
#include "download/changelogreader.h"
#include "foundation/log/logger.h"
#include "mftp/servicefixture.h"
#include "support/logcapture.h"
#include "support/sqliteprogram.h"
#include "support/threadnames.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

using SyncFile = SyncManagerMessage::SyncFile;
using TestSupport::Fault;

namespace {

const QByteArray kMd5 = "0123456789abcdef0123456789abcdef";

// One file element of a change log.
QByteArray entry(const QString &name,
                 const QString &folder,
                 const QByteArray &state = "COMPLETED",
                 qint64 size = 10,
                 bool deleted = false)
{
    // Name and folder are escaped, so "a&b" travels as "a&amp;b" and cannot break the markup; the
    // state goes in as given. The default size of 10 is what selection() counts on for the bytes
    // of refused files.
    return "<file name=\"" + name.toHtmlEscaped().toUtf8() + "\""
           + (deleted ? QByteArray(" deleted=\"true\"") : QByteArray()) + "><path>"
           + folder.toHtmlEscaped().toUtf8() + "</path><number>1</number><state>" + state
           + "</state><size>" + QByteArray::number(size) + "</size><md5>" + kMd5
           + "</md5></file>\n";
}

// The base path goes in unescaped, so callers must pass one without markup characters.
QByteArray changeLog(const QString &base, const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changelog><path>" + base.toUtf8()
           + "</path><files>\n" + entries + "</files></changelog>\n";
}

// The job files in a data folder's jobs folder (not their write-ahead logs).
QStringList jobFiles(const QString &data)
{
    // A job named dljdb.N.db is stored as dljdb.N.db.db, hence the doubled ending. A folder that
    // does not exist yet gives an empty list, so this can be polled before the job file is made.
    return QDir(data + QStringLiteral("/db/jobs"))
        .entryList({QStringLiteral("dljdb.*.db.db")}, QDir::Files);
}

// Reads the VmRSS line of the process status, which is in kB: "VmRSS: 2048 kB" gives 2097152. The
// result is -1 where the file or the line is missing.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// One service and one temporary folder serve all tests. init() puts the service, its tree and the
// token back to a known state, while the data folders are kept apart by number.
class TestChangeLog : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_fixture;
    QTemporaryDir m_dir;
    // Counts up through the whole test program and is not reset by init(), so no run finds the job
    // files of an earlier one.
    int m_runs = 0;

    // The service is addressed below /mfs, which is why faults are set on "/mfs" plus the folder
    // and recorded targets start with it.
    QString serverUrl() const { return m_fixture.base() + QStringLiteral("/mfs"); }
    // A data folder of its own for each run.
    QString dataDir() { return m_dir.filePath(QStringLiteral("data%1").arg(++m_runs)); }
    TestSupport::RemoteTree &tree() { return m_fixture.service.tree(); }

    // The order by path makes the result independent of the order of insertion. The columns go
    // into the SQL text as they stand, and come back split by "|", one row to a line.
    QString rows(const DownloadJobDescription &job,
                 const QString &columns = QStringLiteral("relativeuri"))
    {
        return TestSupport::sqlite3(job.databasepath,
                                    QStringLiteral("SELECT %1 FROM files ORDER BY relativeuri;")
                                        .arg(columns));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_fixture.start());
        // The device name given here is the one that wireAndRows() expects in the request header.
        ClientIdentity::set(QStringLiteral("cid"), QStringLiteral("sid"), QStringLiteral("Laptop"));
        // stop() counts TRACE lines, which would not be logged at a higher level.
        Log::setRootLevel(static_cast<int>(Log::Level::Trace));
    }

    // Called before each test and each data row. The token has to be given again because a row of
    // failures() replaces it with an expired one.
    void init()
    {
        m_fixture.reset();
        tree().clear();
        TestSupport::giveToken(QStringLiteral("token-1"));
    }

    // The request on the wire, and the rows of a folder's change log: the
    // complete files only, with every field, in the job's own file.
    void wireAndRows()
    {
        tree().addMountpoint(QStringLiteral("/u/dev/Photos"));
        tree().addFolder(QStringLiteral("/u/dev/Photos/2019"));
        TestSupport::RemoteTree::File file;
        file.md5 = kMd5;
        file.size = 1234;
        file.revision = 3;
        file.created = 1500000000;
        file.modified = 1600000000;
        tree().addFile(QStringLiteral("/u/dev/Photos/2019/a.jpg"), file);
        // The same record is changed between the calls: a.jpg has 1234 bytes, b.jpg 66, and c.jpg
        // differs from b.jpg only in being incomplete, which is why it must be absent from the
        // rows.
        file.size = 66;
        tree().addFile(QStringLiteral("/u/dev/Photos/b.jpg"), file);
        file.complete = false;
        tree().addFile(QStringLiteral("/u/dev/Photos/c.jpg"), file);

        const QString data = dataDir();
        ChangeLogRun run(QStringLiteral("u"), serverUrl(), data, {QStringLiteral("/u/dev/Photos")});
        QVERIFY(run.waitStarted());
        QVERIFY(run.failed.isEmpty());

        const auto requests = m_fixture.service.requests();
        // One request covers the folder and its subfolder 2019; the log is not fetched folder by
        // folder.
        QCOMPARE(requests.size(), 1);
        const TestSupport::RecordedRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/mfs/u/dev/Photos?mode=changelog"));
        QCOMPARE(request.header("x-mftp-version"), QByteArray("2.4"));
        QCOMPARE(request.header("X-MivraAPIVersion"), QByteArray("2.2"));
        QCOMPARE(request.header("X-Mfs-DeviceName"), QByteArray("Laptop"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));

        const DownloadJobDescription job = run.started.first();
        QCOMPARE(job.uri, QStringLiteral("/u/dev/Photos"));
        QVERIFY2(QRegularExpression(QStringLiteral("^dljdb\\.\\d+\\.db$"))
                     .match(job.name)
                     .hasMatch(),
                 qPrintable(job.name));
        // The job's name already ends in ".db" and the file adds another, the form that jobFiles()
        // looks for.
        QCOMPARE(job.databasepath,
                 data + QStringLiteral("/db/jobs/") + job.name + QStringLiteral(".db"));
        // The incomplete c.jpg counts neither as a file nor in the bytes: 1234 + 66 = 1300. The
        // longest path is measured with the folder's own name in front, 17 characters for
        // "Photos/2019/a.jpg".
        QCOMPARE(job.files, 2);
        QCOMPARE(job.bytes, qint64(1234 + 66));
        QCOMPARE(job.longestPath, QStringLiteral("Photos/2019/a.jpg").size());
        // The relative path starts at the last section of the requested folder, so
        // /u/dev/Photos/b.jpg becomes Photos/b.jpg. Both rows start with status 1 and no attempts.
        QCOMPARE(rows(job,
                      QStringLiteral(
                          "relativeuri, uri, filename, status, checksum, bytes, modified, "
                          "created, revision, attempts")),
                 QStringLiteral(
                     "Photos/2019/a.jpg|/u/dev/Photos/2019/a.jpg|a.jpg|1|%1|1234|1600000000|"
                     "1500000000|3|0\n"
                     "Photos/b.jpg|/u/dev/Photos/b.jpg|b.jpg|1|%1|66|1600000000|1500000000|3|0")
                     .arg(QString::fromLatin1(kMd5)));
    }

    // Folder names reach the service as written: "%", "+" and "?" are
    // always encoded, "/" and ":" never.
    void encoding_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plus") << QStringLiteral("a+b") << QByteArray("a%2Bb");
        QTest::newRow("percent") << QStringLiteral("50%") << QByteArray("50%25");
        // Left bare, this question mark would end the path and turn the rest into part of the
        // query.
        QTest::newRow("question mark") << QStringLiteral("what?") << QByteArray("what%3F");
        QTest::newRow("blank") << QStringLiteral("Fotos 2019") << QByteArray("Fotos%202019");
        // The letter and its combining accent must go out as two characters, the accent as CC 81.
        // Composing them into one would ask the service for a different name.
        QTest::newRow("decomposed") << QStringLiteral("Cafe\u0301") << QByteArray("Cafe%CC%81");
        QTest::newRow("colon") << QStringLiteral("a:b") << QByteArray("a:b");
    }
    void encoding()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, target);
        const QString path = QStringLiteral("/u/dev/") + folder;
        tree().addMountpoint(path);
        ChangeLogRun run(QStringLiteral("u"), serverUrl(), dataDir(), {path});
        QVERIFY(run.waitStarted());
        const TestSupport::RecordedRequest request = m_fixture.service.lastRequest();
        // Checks both ends: the exact bytes sent, and that the service decodes them to the folder
        // asked for. An encoding applied twice would fail both.
        QCOMPARE(request.target, "/mfs/u/dev/" + target + "?mode=changelog");
        QCOMPARE(QString::fromUtf8(request.path), QStringLiteral("/mfs") + path);
    }

    // The reader: the first value of a field counts, "mime" and "updated"
    // are skipped with their content, white space between elements changes
    // nothing, the user's section takes the user's spelling, and a log cut
    // into pieces anywhere reads the same.
    void readerFields()
    {
        // Each rule has its trap in this text: number and size come twice, a path hides inside
        // "mime" and a size inside "updated", and the user's section is spelled in three ways,
        // none of them a reason to lose a file.
        const QByteArray xml =
            "<?xml version=\"1.0\"?>\n<changelog>\n  <path>/Anna/dev/F</path>\n  <files>\n"
            "    <file name=\"a&amp;b.txt\">\n      <path>/ANNA/dev/F/sub</path>\n"
            "      <number>4</number>\n      <number>5</number>\n"
            "      <state>COMPLETED</state>\n"
            "      <created>2019-05-01-T12:00:00Z</created>\n"
            "      <modified>2020-01-02-T03:04:05Z</modified>\n"
            "      <size>700</size>\n      <size>800</size>\n"
            "      <mime><path>/elsewhere</path>text/plain</mime>\n"
            "      <updated><size>1</size>2021-01-01-T00:00:00Z</updated>\n"
            "      <md5>"
            + kMd5
            + "</md5>\n    </file>\n"
              "    <file name=\"b\"><path>/anna/dev/F</path><state>INCOMPLETE</state><md5>"
            + kMd5 + "</md5></file>\n  </files>\n</changelog>\n";
        // The whole log at once, then byte by byte, which splits each tag and each multi-character
        // reference, then in sevens, so that the cuts fall at shifting places.
        for (int piece : {int(xml.size()), 1, 7}) {
            QList<SyncFile> files;
            MDownload::ChangeLogReader reader(QStringLiteral("anna"),
                                              [&files](SyncFile &file) { files.append(file); });
            for (int at = 0; at < xml.size(); at += piece)
                reader.add(xml.mid(at, piece));
            QVERIFY2(reader.error().type() == Error::NoError,
                     qPrintable(reader.error().toString()));
            // True only once the log has come to its proper end; having no error is not enough, as
            // the cut log in readerMarkup_data() shows.
            QVERIFY(reader.isComplete());
            // The log says /Anna/dev/F and the reader was made for "anna": the first section takes
            // the reader's spelling and the rest stays as sent.
            QCOMPARE(reader.basePath(), QStringLiteral("/anna/dev/F"));
            QCOMPARE(files.size(), 2);
            const SyncFile &a = files.first();
            QCOMPARE(a.name, QStringLiteral("a&b.txt"));
            // Built from the file's own path and its name. The path inside "mime" would have given
            // /elsewhere instead.
            QCOMPARE(a.remotepath, QStringLiteral("/anna/dev/F/sub/a&b.txt"));
            // 4 came first and the later 5 is ignored; in the same way the size is 700, not 800 or
            // the 1 inside "updated".
            QCOMPARE(a.revision, 4);
            QCOMPARE(a.state, int(SyncFile::Completed));
            QCOMPARE(a.size, qint64(700));
            QCOMPARE(a.md5, QString::fromLatin1(kMd5));
            QCOMPARE(a.created, qint64(1556712000));
            QCOMPARE(a.modified, qint64(1577934245));
            // The reader hands over an incomplete file too, with its state set. Leaving such files
            // out is not done at this stage.
            QCOMPARE(files.at(1).state, int(SyncFile::Incomplete));
        }
    }

    // Numbers, times and the state in their usual form and in the forms
    // that only a general reading takes: signs, blanks, values past their
    // range, other letter case.
    void readerFieldForms_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("size") << QByteArray("size") << QByteArray("700") << qint64(700);
        QTest::newRow("size with sign") << QByteArray("size") << QByteArray("+12") << qint64(12);
        QTest::newRow("size with blanks") << QByteArray("size") << QByteArray(" 7 ") << qint64(7);
        // A negative size becomes 0, so it cannot lower a job's total.
        QTest::newRow("negative size") << QByteArray("size") << QByteArray("-5") << qint64(0);
        // A value past the range becomes 0; it is neither wrapped nor held at the largest number.
        QTest::newRow("size past 64 bits")
            << QByteArray("size") << QByteArray("99999999999999999999") << qint64(0);
        // Still fits, as the largest signed 64-bit value, 9223372036854775807, also has 19 digits.
        // A shortcut that goes by the count of digits must not refuse it.
        QTest::newRow("size of 19 digits")
            << QByteArray("size") << QByteArray("1234567890123456789")
            << qint64(1234567890123456789);
        QTest::newRow("number") << QByteArray("number") << QByteArray("42") << qint64(42);
        // The revision is a 32-bit int whose largest value is 2147483647. This is one more and
        // reads 0.
        QTest::newRow("number past 32 bits")
            << QByteArray("number") << QByteArray("2147483648") << qint64(0);
        QTest::newRow("number with sign") << QByteArray("number") << QByteArray("+3") << qint64(3);
        QTest::newRow("modified") << QByteArray("modified") << QByteArray("2020-01-02-T03:04:05Z")
                                  << qint64(1577934245);
        // February 30 has the right shape but is no date, so the time is 0 and does not roll over
        // into March.
        QTest::newRow("modified on no day")
            << QByteArray("modified") << QByteArray("2020-02-30-T03:04:05Z") << qint64(0);
        // Blanks are accepted around a size but not before a time.
        QTest::newRow("modified with a blank")
            << QByteArray("modified") << QByteArray(" 2020-01-02-T03:04:05Z") << qint64(0);
        QTest::newRow("state") << QByteArray("state") << QByteArray("COMPLETED")
                               << qint64(SyncFile::Completed);
        QTest::newRow("state in lower case")
            << QByteArray("state") << QByteArray("completed") << qint64(SyncFile::Completed);
        QTest::newRow("other state")
            << QByteArray("state") << QByteArray("CORRUPT") << qint64(SyncFile::Corrupt);
    }
    void readerFieldForms()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, text);
        QFETCH(qint64, value);
        const QByteArray xml = "<changelog><path>/anna/dev/F</path><files><file name=\"a\">"
                               "<path>/anna/dev/F</path><"
                               + field + ">" + text + "</" + field + "><md5>" + kMd5
                               + "</md5></file></files></changelog>";
        QList<SyncFile> files;
        MDownload::ChangeLogReader reader(QStringLiteral("anna"),
                                          [&files](SyncFile &file) { files.append(file); });
        reader.add(xml);
        QVERIFY(reader.isComplete());
        QCOMPARE(files.size(), 1);
        const SyncFile &file = files.first();
        // Picks the member that the field fills, widened so that one column fits them all. A field
        // not named here is read as the state, so a row for a new field needs a branch.
        const qint64 read = field == "size"       ? file.size
                            : field == "number"   ? qint64(file.revision)
                            : field == "modified" ? file.modified
                                                  : qint64(file.state);
        QCOMPARE(read, value);
    }

    // What the reader makes of the markup that a chunked parser could get
    // wrong: references and CDATA in names and fields, bytes that are no
    // UTF-8, a log cut inside an element, a field longer than any read, and
    // logs it must refuse. Every split of the log gives the same.
    void readerMarkup_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("paths");
        // The start of the error text: null for none, empty for the parser's own.
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("complete");
        const QByteArray head = "<?xml version=\"1.0\"?><changelog><path>/u/dev/F</path><files>";
        const QByteArray tail = "</files></changelog>";
        // Unlike entry(), this escapes nothing, so that a row can place references, CDATA and
        // broken bytes in the name and the path.
        const auto file = [](const QByteArray &name, const QByteArray &path) {
            return "<file name=\"" + name + "\"><path>" + path
                   + "</path><state>COMPLETED</state><md5>" + kMd5 + "</md5></file>";
        };
        const QByteArray ok = file("ok", "/u/dev/F");
        // The path is put together from pieces: CDATA gives "F/<x>", the reference &#47; a slash,
        // and the comment between y and z leaves no gap, so it ends in F/<x>/yz. The markup inside
        // CDATA stays text.
        QTest::newRow("references and CDATA")
            << head + file("a&amp;b&#x20AC;&lt;&quot;", "/u/dev/<![CDATA[F/<x>]]>&#47;y<!-- -->z")
                   + tail
            << QStringList{QStringLiteral("/u/dev/F/<x>/yz/a&b\u20AC<\"")} << QString() << true;
        QTest::newRow("decomposed name")
            << head + file("Cafe\xcc\x81", "/u/dev/F") + tail
            << QStringList{QStringLiteral("/u/dev/F/Cafe\u0301")} << QString() << true;
        // The file before the bad bytes is kept. The one after them is not, though it is well
        // formed: nothing is read past a fault.
        QTest::newRow("name not UTF-8") << head + ok + file("bad\xff\xfe", "/u/dev/F") + ok + tail
                                        << QStringList{QStringLiteral("/u/dev/F/ok")}
                                        << QStringLiteral("The reply is not valid UTF-8") << false;
        // A cut is no error to the reader, which cannot know whether more will come. The caller
        // has to ask isComplete() at the end of the reply.
        QTest::newRow("cut inside an element")
            << head + ok + "<file name=\"cut\"><path>/u/dev/F</path><md"
            << QStringList{QStringLiteral("/u/dev/F/ok")} << QString() << false;
        // A folder of 60,000 letters spans many pieces of 1024 bytes and must still arrive in one
        // value. The next row but one goes to 70,000, which is past what a field may hold.
        const QByteArray longFolder = "/u/dev/F/" + QByteArray(60000, 'd');
        QTest::newRow("field longer than a read")
            << head + file("big", longFolder) + ok + tail
            << QStringList{QString::fromLatin1(longFolder + "/big"), QStringLiteral("/u/dev/F/ok")}
            << QString() << true;
        QTest::newRow("field too long")
            << head + ok + file("big", "/u/dev/F/" + QByteArray(70000, 'd')) + tail
            << QStringList{QStringLiteral("/u/dev/F/ok")}
            << QStringLiteral("A field of the change log is too long") << false;
        QTest::newRow("malformed")
            << head + ok + "<<>" + ok + tail << QStringList{QStringLiteral("/u/dev/F/ok")}
            << QStringLiteral("") << false;
        // XML itself defines just five named entities, and nbsp is not among them, so the name
        // cannot be read and its file is not handed over.
        QTest::newRow("undeclared entity") << head + file("a&nbsp;b", "/u/dev/F") + tail
                                           << QStringList() << QStringLiteral("") << false;
        // Refused at the declaration, before the entity could be expanded in a name, so no file is
        // reported.
        QTest::newRow("document type")
            << "<?xml version=\"1.0\"?><!DOCTYPE changelog [<!ENTITY e \"x\">]>"
               "<changelog><path>/u/dev/F</path><files>"
                   + file("&e;", "/u/dev/F") + tail
            << QStringList() << QStringLiteral("A change log may not declare a document type")
            << false;
        // The file element is the same one that other rows accept; the wrong root element alone
        // makes the reader refuse the reply.
        QTest::newRow("no change log")
            << QByteArray("<listing>") + ok + "</listing>" << QStringList()
            << QStringLiteral("The reply is no change log") << false;
    }
    void readerMarkup()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, paths);
        QFETCH(QString, error);
        QFETCH(bool, complete);
        const bool fails = !error.isNull();
        // The sizes range from the whole log down to single bytes, so a long field is read whole,
        // in a few pieces and in thousands.
        for (int piece : {int(xml.size()), 1, 1024, 64 * 1024}) {
            QStringList files;
            MDownload::ChangeLogReader reader(QStringLiteral("u"), [&files](SyncFile &file) {
                files.append(file.remotepath);
            });
            for (int at = 0; at < xml.size(); at += piece)
                reader.add(xml.mid(at, piece));
            const QString context =
                QStringLiteral("pieces of %1 bytes: %2").arg(piece).arg(reader.error().toString());
            // The files must be the same for each size. A fault found late in one split but early
            // in another would change what was handed over before it.
            QCOMPARE(files, paths);
            QVERIFY2(reader.isComplete() == complete, qPrintable(context));
            QVERIFY2((reader.error().type() == Error::XmlError) == fails, qPrintable(context));
            // Compares only the start, as the text may go on with details. For rows without an
            // error the expected text is null, which any text starts with.
            QVERIFY2(reader.error().message().startsWith(error), qPrintable(context));
            // The table cannot name the parser's own words, so this makes sure that there are
            // some.
            if (fails)
                QVERIFY2(!reader.error().message().isEmpty(), qPrintable(context));
        }
    }

    // What a change log's files give: rows inside the folder only, deleted
    // files only below a deleted root, names kept byte for byte (any
    // character but "/" and NUL is part of a name on Linux), and names that
    // would leave the restore folder refused.
    void selection_data()
    {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QStringList>("deletedRoots");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QList<int>>("warningCounts");
        QTest::addColumn<int>("refused");
        // Has to be the folder that selection() asks for, since the rows are about lying inside or
        // outside it.
        const QString f = QStringLiteral("/user/dev/F");
        // /user/dev/Fx starts with the letters of /user/dev/F but is a different folder. Comparing
        // without the slash after the folder would let this file in.
        QTest::newRow("beside the folder")
            << entry("a", "/user/dev/Fx") << QStringList() << QString() << QList<int>() << 0;
        QTest::newRow("inside the folder")
            << entry("a", f) << QStringList() << QStringLiteral("F/a") << QList<int>() << 0;
        // The file lies in the requested folder, but its deleted root is a sibling. Being marked
        // as deleted shuts it out unless a deleted root holds it.
        QTest::newRow("deleted outside a deleted root")
            << entry("a", f + "/keep", "COMPLETED", 1, true)
            << QStringList{f + QStringLiteral("/gone")} << QString() << QList<int>() << 0;
        QTest::newRow("deleted inside a deleted root")
            << entry("a", f + "/gone", "COMPLETED", 1, true)
            << QStringList{f + QStringLiteral("/gone")} << QStringLiteral("F/gone/a")
            << QList<int>() << 0;
        QTest::newRow("colons and question marks kept")
            << entry("a:b?.txt", f) + entry("x:y.txt", f) << QStringList()
            << QStringLiteral("F/a:b?.txt\nF/x:y.txt") << QList<int>() << 0;
        QTest::newRow("backslash, percent and star kept")
            << entry("a\\b.txt", f) + entry("100%_done*.txt", f) << QStringList()
            << QStringLiteral("F/100%_done*.txt\nF/a\\b.txt") << QList<int>() << 0;
        // A blank at the end of a folder's name belongs to the name. Trimming it would put the
        // file into another folder.
        QTest::newRow("blank before slash") << entry("x", f + "/Dir ") << QStringList()
                                            << QStringLiteral("F/Dir /x") << QList<int>() << 0;
        QTest::newRow("blanks before slashes") << entry("x", f + "/A \t/B ") << QStringList()
                                               << QStringLiteral("F/A \t/B /x") << QList<int>() << 0;
        // U+3000 is a blank to Unicode but not to ASCII, so code that trims by either notion is
        // covered together with the rows above.
        QTest::newRow("a blank past ASCII before slash stays")
            << entry("x", f + "/Dir" + QChar(0x3000)) << QStringList()
            << QStringLiteral("F/Dir") + QChar(0x3000) + QStringLiteral("/x") << QList<int>() << 0;
        // Five files, five refusals: a name that climbs out, the bare "..", a name with a slash,
        // an empty name, and a harmless name whose folder ends in "..".
        QTest::newRow("unsafe names") << entry("../../evil", f) + entry("..", f) + entry("a/b", f)
                                             + entry("", f) + entry("ok", f + "/..")
                                      << QStringList() << QString() << QList<int>() << 5;
    }
    void selection()
    {
        QFETCH(QByteArray, entries);
        QFETCH(QStringList, deletedRoots);
        QFETCH(QString, rows);
        QFETCH(QList<int>, warningCounts);
        QFETCH(int, refused);
        const QString folder = QStringLiteral("/user/dev/F");
        // The reply is written out here and not made from the tree, so names that are no proper
        // file names can be sent too.
        m_fixture.service.setFault(QStringLiteral("/mfs") + folder,
                                   Fault::status(200, changeLog(folder, entries)));
        TestSupport::LogCapture log;
        ChangeLogRun run(QStringLiteral("user"),
                         serverUrl(),
                         dataDir(),
                         {folder},
                         {},
                         deletedRoots);
        QVERIFY(run.waitStarted());
        const DownloadJobDescription job = run.started.first();
        // The job is reported even when no file was chosen, but then no job file is made. A reader
        // of databasepath cannot take its existence for granted.
        if (rows.isEmpty())
            QVERIFY(!QFile::exists(job.databasepath));
        else
            QCOMPARE(this->rows(job), rows);
        QList<int> counts;
        int refusedFiles = 0;
        // The files value of a warning is a running total of refused files. A warning that leaves
        // it unchanged is of the other kind and adds its count to the list. For the unsafe names
        // the total ends at 5 and the list stays empty.
        for (const MDownload::EncounteredError &warning : qAsConst(run.warnings)) {
            if (warning.files == refusedFiles)
                counts.append(warning.count);
            refusedFiles = warning.files;
        }
        QCOMPARE(counts, warningCounts);
        QCOMPARE(refusedFiles, refused);
        QCOMPARE(log.count(QStringLiteral("WARN MDLParser - Refused file ")), refused);
        // The bytes add up over the refusals as well: five files of 10 bytes, the default of
        // entry(), make 50 in the last warning.
        if (refused > 0)
            QCOMPARE(run.warnings.last().bytes, qint64(10) * refused);
    }

    // A change log that did not arrive whole names its folder with
    // loadFailed and never becomes a job.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection dropped mid-reply") << QStringLiteral("truncated");
        QTest::newRow("connection reset") << QStringLiteral("reset");
        QTest::newRow("status 500") << QStringLiteral("500");
        QTest::newRow("token refused by the service") << QStringLiteral("401");
        QTest::newRow("no token") << QStringLiteral("no token");
        QTest::newRow("malformed XML") << QStringLiteral("malformed");
        QTest::newRow("log without its end") << QStringLiteral("unended");
    }
    void failures()
    {
        QFETCH(QString, kind);
        const QString folder = QStringLiteral("/u/dev/F");
        const QString served = QStringLiteral("/mfs") + folder;
        QByteArray entries;
        // With 250 files, a body broken at its half has delivered over a hundred good ones before
        // the fault. Those must not survive as a job.
        for (int i = 0; i < 250; ++i)
            entries += entry(QStringLiteral("f%1").arg(i), folder);
        // The last kind below drops 30 bytes from the end of this body: the 21 of the closing
        // files and changelog tags with their line end, and 9 more, so the last file is left open
        // as well.
        const QByteArray body = changeLog(folder, entries);
        auto &service = m_fixture.service;
        if (kind == QLatin1String("truncated"))
            service.setFault(served, Fault::truncatedBody(body, body.size() / 2));
        else if (kind == QLatin1String("reset"))
            service.setFault(served, Fault::reset());
        else if (kind == QLatin1String("500"))
            service.setFault(served,
                             Fault::status(500, TestSupport::Reply::errorBody(500, "Failed")));
        else if (kind == QLatin1String("401"))
            service.setRequiredToken("another-token");
        else if (kind == QLatin1String("no token"))
            TestSupport::giveExpiredToken(QStringLiteral("token-0"));
        else if (kind == QLatin1String("malformed"))
            service.setFault(served,
                             Fault::malformedBody(body.left(body.size() / 2) + "<<>"
                                                  + body.mid(body.size() / 2)));
        else
            service.setFault(served, Fault::status(200, body.left(body.size() - 30)));

        TestSupport::LogCapture log;
        const QString data = dataDir();
        {
            ChangeLogRun run(QStringLiteral("u"), serverUrl(), data, {folder});
            // The token in place has expired, so the request waits for a new one. Failing it must
            // lead to the same loadFailed as a failed reply.
            if (kind == QLatin1String("no token")) {
                QTest::qWait(200); // let the request wait for its token
                TestSupport::failToken(QStringLiteral("signed out"));
            }
            QVERIFY(run.waitFailed());
            // The report starts with the folder, followed by a blank and more text. Taking the
            // first word works because this folder has no blank in it.
            QCOMPARE(run.failed.first().section(QLatin1Char(' '), 0, 0), folder);
            QCOMPARE(run.failed.size(), 1);
            // The run is cancelled and waited for before the checks, so a job started late, after
            // the failure, would still be noticed.
            run.stop(false);
            QVERIFY(run.waitGone());
            QVERIFY(run.started.isEmpty());
        }
        service.setRequiredToken(QByteArray());
        if (kind == QLatin1String("malformed"))
            QVERIFY(log.count(QStringLiteral("ERROR MDLParser - Unreadable change log of /u/dev/F"))
                    == 1);
        // Lists without a name filter, so a leftover log file of the database would count as well
        // as the database.
        QVERIFY(QDir(data + QStringLiteral("/db/jobs")).entryList(QDir::Files).isEmpty());
    }
    // Single files only: no request, the job at once, named after them.
    // With folders the name counts both; overlapping folders hold each file
    // once, and the job's counts are the file's.
    void singleFilesAndOverlaps()
    {
        QList<SyncFile> files;
        for (const char *name : {"a.txt", "b.txt"}) {
            SyncFile file;
            file.name = QString::fromLatin1(name);
            file.remotepath = QStringLiteral("/u/dev/Docs/") + file.name;
            file.md5 = QString::fromLatin1(kMd5);
            file.size = 5;
            file.state = SyncFile::Completed;
            files.append(file);
        }
        {
            // With no folders there is nothing to ask the service for, and the job is made from
            // the given files alone.
            ChangeLogRun run(QStringLiteral("u"), serverUrl(), dataDir(), {}, files);
            QVERIFY(run.waitStarted());
            QCOMPARE(m_fixture.service.requestCount(), 0);
            const DownloadJobDescription job = run.started.first();
            // For several items the job's uri is a description and not a path. It must not be sent
            // to the service as one.
            QCOMPARE(job.uri, QStringLiteral("2 files from /u/dev/Docs"));
            QCOMPARE(job.files, 2);
            // Files chosen singly are placed by name alone, without the Docs folder in front,
            // unlike those that come from a folder.
            QCOMPARE(rows(job), QStringLiteral("a.txt\nb.txt"));
        }

        tree().addMountpoint(QStringLiteral("/u/dev/Photos"));
        tree().addFolder(QStringLiteral("/u/dev/Photos/sub"));
        TestSupport::RemoteTree::File file;
        file.md5 = kMd5;
        file.size = 7;
        for (const char *path :
             {"/u/dev/Photos/a.jpg", "/u/dev/Photos/sub/b.jpg", "/u/dev/Photos/sub/c.jpg"})
            tree().addFile(QString::fromLatin1(path), file);
        // The second folder lies inside the first, so b.jpg and c.jpg are in both logs. One single
        // file is added to see both kinds in the same job.
        ChangeLogRun run(QStringLiteral("u"),
                         serverUrl(),
                         dataDir(),
                         {QStringLiteral("/u/dev/Photos"), QStringLiteral("/u/dev/Photos/sub")},
                         files.mid(0, 1));
        QVERIFY(run.waitStarted());
        const DownloadJobDescription job = run.started.first();
        QCOMPARE(job.uri, QStringLiteral("2 folders, 1 files from /u/dev/Docs"));
        // 1 single file and 3 from Photos make 4 rows and 5 + 21 = 26 bytes. Counting the overlap
        // twice would give 6 rows and 40 bytes.
        QCOMPARE(TestSupport::sqlite3(
                     job.databasepath,
                     QStringLiteral(
                         "SELECT count(*), count(DISTINCT uri), sum(bytes) FROM files;")),
                 QStringLiteral("4|4|%1").arg(5 + 3 * 7));
        // The totals announced must match the file's rows, so a file dropped as a duplicate may
        // not be counted on the way.
        QCOMPARE(job.files, 4);
        QCOMPARE(job.bytes, qint64(5 + 3 * 7));
    }

    // stoprightnow: false removes the job file, true keeps it; during a
    // running reply the flag still reaches the committer. No committer
    // thread is left afterwards.
    void stop_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::addColumn<bool>("running");
        QTest::newRow("cancel after the job") << false << false;
        QTest::newRow("keep after the job") << true << false;
        QTest::newRow("cancel during a reply") << false << true;
        QTest::newRow("keep during a reply") << true << true;
    }
    void stop()
    {
        QFETCH(bool, commit);
        QFETCH(bool, running);
        const QString folder = QStringLiteral("/u/dev/F");
        QByteArray entries;
        // At nearly 150 bytes an entry, the longer log comes to almost 300,000 bytes, which sent
        // in small pieces leaves time to stop in the middle.
        for (int i = 0; i < (running ? 2000 : 150); ++i)
            entries += entry(QStringLiteral("f%1").arg(i), folder);
        const QByteArray body = changeLog(folder, entries);
        auto &service = m_fixture.service;
        if (running)
            service.setFault(QStringLiteral("/mfs") + folder, Fault::trickle(body, 4096, 100));
        else
            service.setFault(QStringLiteral("/mfs") + folder, Fault::status(200, body));
        TestSupport::LogCapture log;
        const QString data = dataDir();
        QString file;
        {
            ChangeLogRun run(QStringLiteral("u"), serverUrl(), data, {folder});
            if (running) {
                // Rows of the first batch are in the file while the reply runs.
                QVERIFY(QTest::qWaitFor([&] { return jobFiles(data).size() == 1; }, 60000));
                file = data + QStringLiteral("/db/jobs/") + jobFiles(data).first();
                // The rows are counted through a connection of their own, so they show up only
                // after the committer has committed them. Waiting for 100 makes sure that there is
                // something to keep or to remove.
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return TestSupport::sqlite3(file,
                                                    QStringLiteral("SELECT count(*) FROM files;"))
                                   .toInt()
                               >= 100;
                    },
                    60000));
                // Rows are in the file, yet the job has not been announced, as the reply is not
                // finished.
                QVERIFY(run.started.isEmpty());
            } else {
                QVERIFY(run.waitStarted());
                file = run.started.first().databasepath;
            }
            // The name is matched as the thread spells it. Finding one here gives the zero further
            // down its meaning.
            QCOMPARE(TestSupport::threadsNamed(QStringLiteral("DownloadJobComitter")), 1);
            run.stop(commit);
            QVERIFY(run.waitGone());
            // A job stopped during its reply is never announced, not even when its file is kept.
            QCOMPARE(run.started.size(), running ? 0 : 1);
            // Being stopped is not reported as a failure of the folder.
            QVERIFY(run.failed.isEmpty());
        }
        // The run waited for its committer's thread; the thread's task leaves
        // the process a moment after that wait returns.
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::threadsNamed(QStringLiteral("DownloadJobComitter")),
                                  0,
                                  5000);
        // The flag alone decides whether the file stays, whether or not the reply had ended.
        QCOMPARE(QFile::exists(file), commit);
        if (commit) {
            QCOMPARE(log.count(QStringLiteral("TRACE DJC - Commit completed to ") + file), 1);
            // After a whole reply the number of rows is known. When stopped on the way it depends
            // on timing, so just the file and the log line are checked.
            if (!running)
                QCOMPARE(TestSupport::sqlite3(file, QStringLiteral("SELECT count(*) FROM files;")),
                         QStringLiteral("150"));
        } else {
            QCOMPARE(log.count(QStringLiteral("TRACE DJC - Cancelled commit. Cleaning up")), 1);
        }
    }

    // Two jobs built in one second get two files (and connections).
    void twoJobsInOneSecond()
    {
        const QString folder = m_dir.filePath(QStringLiteral("names"));
        // No file is made between the two calls, so looking for files already there would not be
        // enough to keep the names apart.
        const QString first = MDownload::MDownloadParser::reserveJobName(folder);
        const QString second = MDownload::MDownloadParser::reserveJobName(folder);
        QVERIFY(first != second);
        // A file left by an earlier run is passed over too.
        QVERIFY(QDir().mkpath(folder));
        // The number is the second part of the name. If the second name is dljdb.101.db, the file
        // made here is dljdb.102.db.db, and the next name has to be numbered above 102.
        const qint64 next = second.section(QLatin1Char('.'), 1, 1).toLongLong() + 1;
        QFile taken(folder + QStringLiteral("/dljdb.%1.db.db").arg(next));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const QString third = MDownload::MDownloadParser::reserveJobName(folder);
        QVERIFY(third.section(QLatin1Char('.'), 1, 1).toLongLong() > next);
    }

    // 500,000 files sent in slow chunks: rows reach the job file while the
    // reply runs, and resident memory grows by less than 50 MB.
    void longLogStreams()
    {
        const QString folder = QStringLiteral("/u/dev/Big");
        QByteArray body = "<?xml version=\"1.0\" "
                          "encoding=\"UTF-8\"?>\n<changelog><path>/u/dev/Big</path><files>\n";
        const int count = 500000;
        // Reserves 170 bytes a file, 85,000,000 in all, so that the body does not get moved and
        // copied as it grows.
        body.reserve(count * 170);
        // A thousand files go to each folder, so the paths run from d0 to d499.
        for (int i = 0; i < count; ++i) {
            body += "<file name=\"f" + QByteArray::number(i) + ".jpg\"><path>/u/dev/Big/d"
                    + QByteArray::number(i / 1000)
                    + "</path><number>1</number><state>COMPLETED</state><size>"
                    + QByteArray::number(i) + "</size><md5>" + kMd5 + "</md5></file>\n";
        }
        body += "</files></changelog>\n";
        m_fixture.service.setFault(QStringLiteral("/mfs") + folder,
                                   Fault::trickle(body, 256 * 1024, 20));
        // Gives up the test's own hold on the body before memory is measured.
        body.clear();
        body.squeeze();

        const QString data = dataDir();
        ChangeLogRun run(QStringLiteral("u"), serverUrl(), data, {folder});
        const QString jobs = data + QStringLiteral("/db/jobs");
        QVERIFY(QTest::qWaitFor([&] { return jobFiles(data).size() == 1; }, 120000));
        const QString file = jobs + QLatin1Char('/') + jobFiles(data).first();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return TestSupport::sqlite3(file, QStringLiteral("SELECT count(*) FROM files;"))
                           .toInt()
                       > 0;
            },
            120000));
        // The baseline below must be taken while the reply is still running; with the job already
        // announced there would be no growth left to measure.
        QVERIFY(run.started.isEmpty());
        // Measured after the first rows, so the body served and the set-up are in the baseline and
        // what follows is growth from reading on.
        const qint64 baseline = residentBytes();
        qint64 peak = baseline;
        QTimer sampler;
        // Runs from the event loop while the test waits below, every 50 ms. A peak shorter than
        // that can go unseen.
        connect(&sampler, &QTimer::timeout, this, [&] { peak = qMax(peak, residentBytes()); });
        sampler.start(50);
        // Ends on a failure too, so that the next check reports it at once and not after nine
        // minutes.
        QVERIFY(QTest::qWaitFor([&] { return !run.started.isEmpty() || !run.failed.isEmpty(); },
                                540000));
        sampler.stop();
        QVERIFY(run.failed.isEmpty());
        QCOMPARE(run.started.first().files, count);
        // Compares the rows in the file with what was sent, so a batch lost on the way cannot hide
        // behind the count announced.
        QCOMPARE(TestSupport::sqlite3(file, QStringLiteral("SELECT count(*) FROM files;")),
                 QString::number(count));
        qInfo("resident memory: %lld MB at the first rows, %lld MB at most",
              baseline >> 20,
              peak >> 20);
        // Holding the files in memory would take far more: the log alone is tens of megabytes, and
        // the parsed records would come on top.
        QVERIFY2(peak - baseline < 50 * 1024 * 1024,
                 qPrintable(QString::number((peak - baseline) >> 20)));
    }
};

QTEST_GUILESS_MAIN(TestChangeLog)
#include "tst_changelog.moc"

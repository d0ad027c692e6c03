// The request core against the test service: what goes on the wire, how
// replies map onto Error codes, time-outs, aborts, retries and the one
// finished() that ends every request.
#include "auth/mauth.h"
#include "foundation/text.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/tlsconfig.h"
#include "support/connectwarnings.h"
#include "support/logcapture.h"
#include "support/testcertificate.h"
#include "support/testservice.h"
#include "support/testtoken.h"
#include "testtask.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace TestSupport;

Q_DECLARE_METATYPE(TestTask::Kind)

namespace {

// A token source that never answers (the token manager hangs).
class SilentTokenSource : public Mftp::TokenSource
{
public:
    // The callback is dropped uncalled, so a request with this source stays in its wait for a
    // token until its own time-out ends it.
    void get(Callback) override {}
};

// A request's address as one parse of its whole text gives it: the root, the
// prefix, the path in form C percent-encoded, then the parameters with "%",
// "+" and "?" escaped, put in by QUrlQuery.
QUrl addressInOneParse(const QString &root,
                       const QString &path,
                       const Mftp::QStringHash &parameters,
                       bool prefix)
{
    QByteArray text = root.toLatin1();
    if (prefix)
        text += "/mfs";
    // Form C has to come before the encoding: "e" followed by U+0301 becomes U+00E9 and then
    // %C3%A9, while encoding first would give the bytes of two characters. No slash is put in
    // between, so a path such as "u/x" runs straight on from the root.
    text += url_percent_encode(path.normalized(QString::NormalizationForm_C));
    QUrl url = QUrl::fromEncoded(text, QUrl::TolerantMode);
    QUrlQuery query;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        QString value = it.value();
        // The percent sign has to be first, or the escapes made for "+" and "?" would be escaped
        // again. "50%+?" goes through "50%25+?" and "50%25%2B?" to "50%25%2B%3F".
        for (const QChar c : {QLatin1Char('%'), QLatin1Char('+'), QLatin1Char('?')})
            url_escape_char(value, c);
        query.addQueryItem(it.key(), value);
    }
    // This replaces the whole query, also when there are no parameters, so a query that came with
    // the root is dropped.
    url.setQuery(query);
    return url;
}

} // namespace

// The tests share one service, one manager, and the roots, user agent, device name and token set
// for the whole process. initTestCase() sets these up once and init() puts the token and the
// service back before each test function and each data row, so a test that changes roots or device
// name has to restore them itself. Most tests build a TestTask, hand it to run() and then compare
// what the task kept with what the service recorded.
class NetworkRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void targetOnTheWire_data();
    void targetOnTheWire();
    void addressesAsOneParseGivesThem();
    void whichRequestsAreLogged_data();
    void whichRequestsAreLogged();
    void rootByParameter_data();
    void rootByParameter();
    void commonHeaders_data();
    void commonHeaders();
    void requestIdIsFreshForEachPreparation();
    void tokenOnlyToServerRoots_data();
    void tokenOnlyToServerRoots();
    void postBodies();
    void statusTable_data();
    void statusTable();
    void characterChecksOnFailedReplies();
    void replyHeadersInLowerCase();
    void idleTimeoutAgainstAStall();
    void slowTrickleIsNoTimeout();
    void abortWhileWaitingForTheToken();
    void abortInFlight();
    void managerGoneInFlightEndsTheRequest();
    void ownerMayDeleteTheRequestAndManagerOnFinished_data();
    void ownerMayDeleteTheRequestAndManagerOnFinished();
    void tokenFailureSendsNothing();
    void retriesAsCounted();
    void endedRepliesGoWithTheirRequest();
    void retryAfterTimeoutCanSucceed();
    void cancelledAndSuccessfulAreNotRetried();
    void cancelAfterTheReplyWinsOverTheRetry();
    void cancelAfterATimeoutWinsOverTheRetry();
    void tokenThatNeverComesTimesOut();
    void hugeStartTagInAnErrorBody();
    void wholeBodyPastTheLimit();
    void secondSendDropsItsReply();
    void streamedBodyUnderRateControl();
    void logLinesLeaveOutQueries();
    void errorTextsLeaveOutQueries();
    void certificateFromAnotherAuthority();
    void wrongHostName();

private:
    // Launches the task and waits for its end; checks that finished() came
    // once, in a later event, with the task's id.
    void run(TestTask &task, int timeoutMs = 30000);
    QString base() const;

    // Declared before the manager and so destroyed after it: replies the manager still holds go
    // while the service is there.
    TestService m_service;
    // Tests that destroy a manager make their own. endedRepliesGoWithTheirRequest() expects a
    // pending count of 0 on this one, so no test may leave a reply running on it.
    MNetworkAccessManager m_manager;
};

void NetworkRequestTest::initTestCase()
{
    // Requests sent before the request layer is set up say so.
    QCOMPARE(Mftp::user_agent(), QStringLiteral("Not a useragent"));
    // base() takes host and port from the service, so the service is started before any root is
    // built.
    QVERIFY(m_service.start());
    // The service's own authority has to be accepted before the first request goes out. The
    // services in the last two tests are refused against this same setting.
    QVERIFY(TLSConfig(m_service.authority().certificatePem()).isValid());
    // The roots differ by a path prefix, so the target shows which was chosen.
    Mftp::ServerRoots roots;
    // The outer key is a parameter's name, the inner key its value. The entry under "default"
    // twice is the one taken when no parameter leads to another root.
    roots[QStringLiteral("default")][QStringLiteral("default")] = base() + QStringLiteral("/fs");
    roots[QStringLiteral("mode")][QStringLiteral("bin")] = base() + QStringLiteral("/download");
    roots[QStringLiteral("umode")][QStringLiteral("nomultipart")] =
        base() + QStringLiteral("/upload");
    roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = base() + QStringLiteral("/tasks");
    roots[QStringLiteral("api")][QStringLiteral("api")] = base() + QStringLiteral("/api");
    roots[QStringLiteral("mode")][QStringLiteral("liststream2")] =
        base() + QStringLiteral("/devfs");
    roots[QStringLiteral("brand")][QStringLiteral("default")] = base() + QStringLiteral("/brand");
    Mftp::set_server_roots(roots);
    // The file API below each of those prefixes.
    const QString files = m_service.filesDir();
    // One pattern serves all the roots, since each is a single lower-case word before "/mfs/". The
    // same file is therefore found whichever root a request chose, and only the recorded target
    // tells them apart.
    m_service.setHandler("GET",
                         QStringLiteral("/[a-z]+/mfs/.*"),
                         [files](const RecordedRequest &request) {
                             // Field 0 is the empty text before the first slash, so "/fs/mfs/u/x"
                             // has the fields "", "fs", "mfs", "u" and "x", and from field 3 on it
                             // reads "u/x".
                             const QString relative =
                                 QString::fromUtf8(request.path).section(QLatin1Char('/'), 3);
                             QFile file(files + QLatin1Char('/') + relative);
                             // Two dots anywhere in the name, even within a file name, give the
                             // same 404 as an absent file, and the file is not opened at all.
                             if (relative.contains(QLatin1String(".."))
                                 || !file.open(QIODevice::ReadOnly))
                                 return Reply::error(404, 404, "No such file");
                             return Reply::ok(file.readAll(), "application/octet-stream");
                         });
    // commonHeaders() compares this text literally with the User-Agent header on the wire, so the
    // two have to change together.
    Mftp::set_user_agent("Desktop_Test 1.0.0.1 Linux x86_64");
    Mftp::set_default_device_name("Default Device");
    startTokenManager();
    giveToken(QStringLiteral("token-1"));
}

// Tests may leave an expired or failed token, faults, or replies the service still holds back;
// each is put right here, before the next test or data row. Files put into the service are not
// removed, so a test that needs a file to be absent must use a name no other test puts there.
void NetworkRequestTest::init()
{
    giveToken(QStringLiteral("token-1"));
    m_service.clearFaults();
    m_service.clearRequests();
    m_service.releaseStalls();
}

QString NetworkRequestTest::base() const
{
    return QStringLiteral("https://") + m_service.hostAndPort();
}

// A failed check in here leaves only this helper. The test is marked as failed, but the calling
// function goes on with its next line, so code after run() must cope with a task that has not
// finished.
void NetworkRequestTest::run(TestTask &task, int timeoutMs)
{
    // The spy has to exist before launch(), or an end signalled inside launch() would go unseen
    // and the check for 0 below would prove nothing.
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(timeoutMs));
    // Whatever was still queued has run: no second finished().
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    // The signal's first argument is the id of the request that ended.
    QCOMPARE(spy.first().first().toInt(), task.id());
    QVERIFY(task.isFinished());
}

void NetworkRequestTest::targetOnTheWire_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Mftp::QStringHash>("parameters");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QByteArray>("target");

    // A bare "?" would start the query and a bare "+" can be read as a blank, so both have to be
    // escaped when they belong to a file name.
    QTest::newRow("plus and question mark") << "/u/Backup/a+b?.txt" << Mftp::QStringHash() << true
                                            << QByteArray("/fs/mfs/u/Backup/a%2Bb%3F.txt");
    QTest::newRow("percent") << "/u/100%.txt" << Mftp::QStringHash() << true
                             << QByteArray("/fs/mfs/u/100%25.txt");
    // The name is given as "e" plus a combining accent and has to arrive as the single character
    // U+00E9, in UTF-8 the two bytes C3 A9.
    QTest::newRow("decomposed e acute")
        << QStringLiteral("/u/Caf") + QStringLiteral("e\u0301") << Mftp::QStringHash() << true
        << QByteArray("/fs/mfs/u/Caf%C3%A9");
    // Colon and tilde stay as they are in a path; the blank and the umlaut do not.
    QTest::newRow("blank, colon, tilde, umlaut")
        << QStringLiteral("/u/a b:c~d_\u00fc") << Mftp::QStringHash() << true
        << QByteArray("/fs/mfs/u/a%20b:c~d_%C3%BC");
    QTest::newRow("hash and ampersand")
        << "/u/#1&2=3" << Mftp::QStringHash() << true << QByteArray("/fs/mfs/u/%231%262%3D3");
    // With the prefix switched off the path follows the root directly, without "/mfs".
    QTest::newRow("without prefix")
        << "/rest/info/x" << Mftp::QStringHash() << false << QByteArray("/fs/rest/info/x");
    QTest::newRow("parameter escapes") << "/u" << Mftp::QStringHash{{"q", "50%+?"}} << true
                                       << QByteArray("/fs/mfs/u?q=50%25%2B%3F");
    // A whole address gets neither root nor prefix, although the prefix is switched on in this
    // row, and its parameters are not escaped: "b+c" keeps its plus, where the row above turns one
    // into %2B.
    QTest::newRow("whole address keeps its parameters as given")
        << QStringLiteral("https://%1/whole").arg(m_service.hostAndPort())
        << Mftp::QStringHash{{"a", "b+c"}} << true << QByteArray("/whole?a=b+c");
}

void NetworkRequestTest::targetOnTheWire()
{
    QFETCH(QString, path);
    QFETCH(Mftp::QStringHash, parameters);
    QFETCH(bool, prefix);
    QFETCH(QByteArray, target);
    TestTask task(path, parameters, &m_manager);
    task.fileSystemPrefix = prefix;
    run(task);
    // No files are put for these targets, so a request may well end in an error, which run() does
    // not look at. What counts is that exactly one request arrived, with exactly these bytes.
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(m_service.lastRequest().target, target);
}

// The roots are shared by the whole process, so a scope guard puts them back. It also does so when
// a failed check leaves the function in the middle of the loops.
void NetworkRequestTest::addressesAsOneParseGivesThem()
{
    // The addresses are built from roots parsed once: whatever the root, the
    // path and the parameters, the result is the address one parse of the
    // whole text gives, down to the last byte and the validity.
    const auto restore =
        qScopeGuard([saved = Mftp::server_roots()] { Mftp::set_server_roots(saved); });
    // These are shapes in which joining texts and joining parsed parts could come apart: capitals
    // in scheme and host, an escape already in the root, a user name, a query or a fragment before
    // the path, no scheme at all, and a colon with no port after it.
    const QStringList roots = {
        base(),
        QStringLiteral("https://files.example/fs"),
        QStringLiteral("https://files.example/"),
        QStringLiteral("HTTP://Files.Example:80/a%20b"),
        QStringLiteral("https://user@files.example:8443"),
        QStringLiteral("https://files.example?x=1"),
        QStringLiteral("https://files.example#top"),
        QStringLiteral("files.example/fs"),
        QStringLiteral("https://files.example:"),
    };
    // Among the paths are a null one, some without a leading slash, one that looks like another
    // host and one that looks like a port, escapes that must be taken as plain text, dot segments,
    // and characters from outside the basic plane.
    const QStringList paths = {
        QStringLiteral("/u/Backup/x.txt"),
        QStringLiteral("u/x"),
        QString(),
        QStringLiteral("/"),
        QStringLiteral("//other.example/x"),
        QStringLiteral(":8080/x"),
        QStringLiteral("/a+b?.txt"),
        QStringLiteral("/100%.txt"),
        QStringLiteral("/%41%2F"),
        QStringLiteral("/u/Caf") + QStringLiteral("e\u0301"),
        QStringLiteral("/a b:c~d_\u00fc"),
        QStringLiteral("/#1&2=3[4]"),
        QStringLiteral("/x/../y/./z"),
        QStringLiteral("/\U0001F600 \u2028"),
    };
    // A null value and an empty one are listed separately because QUrlQuery can tell them apart.
    // The last set has "%41" in a value, which must stay three characters and not turn into "A".
    const QList<Mftp::QStringHash> parameterSets = {
        {},
        {{QStringLiteral("n"), QStringLiteral("12")}},
        {{QStringLiteral("mode"), QStringLiteral("list")},
         {QStringLiteral("dl"), QStringLiteral("1")}},
        {{QStringLiteral("q"), QStringLiteral("50%+?")}},
        {{QStringLiteral("q"), QStringLiteral("a b&c=d#e")}},
        {{QStringLiteral("k y"), QStringLiteral("v")},
         {QStringLiteral("p"), QStringLiteral("/x:y")}},
        {{QStringLiteral("q"), QString()}},
        {{QStringLiteral("q"), QStringLiteral("")}, {QString(), QStringLiteral("v")}},
        {{QStringLiteral("q"), QStringLiteral("\u00e9%41")}},
    };
    for (const QString &root : roots) {
        // The map holds nothing but the default root, so a parameter such as "mode" finds no entry
        // of its own and falls back to the root under test.
        Mftp::ServerRoots one;
        one[QStringLiteral("default")][QStringLiteral("default")] = root;
        Mftp::set_server_roots(one);
        for (const QString &path : paths) {
            for (const Mftp::QStringHash &parameters : parameterSets) {
                // In all 9 roots, 14 paths, 9 parameter sets and 2 prefix settings give 2268
                // addresses.
                for (const bool prefix : {true, false}) {
                    const QUrl built = Mftp::build_url(path, parameters, prefix);
                    const QUrl expected = addressInOneParse(root, path, parameters, prefix);
                    // Shown when the check for equality fails; it names the parameters by their
                    // keys only.
                    const QByteArray what =
                        (root + QLatin1Char(' ') + path + QLatin1Char(' ')
                         + QStringList(parameters.keys()).join(QLatin1Char(',')))
                            .toUtf8();
                    // Equal text is not enough. Both forms of the text, the comparison of the QUrl
                    // objects, the validity and the error string have to agree, so that a
                    // malformed address is also reported in the same way.
                    QCOMPARE(built.toEncoded(), expected.toEncoded());
                    QCOMPARE(built.toString(), expected.toString());
                    QVERIFY2(built == expected, what.constData());
                    QCOMPARE(built.isValid(), expected.isValid());
                    QCOMPARE(built.errorString(), expected.errorString());
                }
            }
        }
    }
}

void NetworkRequestTest::whichRequestsAreLogged_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("logged");
    QTest::newRow("no query") << QString() << false;
    QTest::newRow("other parameter") << QStringLiteral("n=1") << false;
    QTest::newRow("mode") << QStringLiteral("n=1&mode=list") << true;
    QTest::newRow("dl") << QStringLiteral("dl=1") << true;
    QTest::newRow("dlDir") << QStringLiteral("dlDir=a") << true;
    // The names count only as names of parameters; here they are values, so nothing is logged.
    QTest::newRow("names only as a value") << QStringLiteral("x=dl&y=mode") << false;
    // Names are compared whole, so "modes" and "dlx" do not match "mode" and "dl", and the next
    // row shows that case matters too.
    QTest::newRow("longer name") << QStringLiteral("modes=1&dlx=2") << false;
    QTest::newRow("other letter case") << QStringLiteral("MODE=list") << false;
    // A key outweighs the names that would otherwise have the request logged.
    QTest::newRow("with a key") << QStringLiteral("APIKEY=k&mode=list") << false;
    // Escapes in names are seen through: %6F is "o", %64 is "d" and %4B is "K". The last row
    // matters most, since an escaped key must keep the request out of the log just as a plain one
    // does.
    QTest::newRow("encoded name") << QStringLiteral("m%6Fde=list") << true;
    QTest::newRow("encoded dl") << QStringLiteral("%64l=1") << true;
    QTest::newRow("encoded key") << QStringLiteral("dl=1&API%4BEY=k") << false;
}

void NetworkRequestTest::whichRequestsAreLogged()
{
    QFETCH(QString, query);
    QFETCH(bool, logged);
    QUrl url(base() + QStringLiteral("/fs/mfs/u/x"));
    // A null text stands for an address with no query at all.
    if (!query.isNull())
        url.setQuery(query);
    QCOMPARE(Mftp::shouldLogRequest(url), logged);
}

void NetworkRequestTest::rootByParameter_data()
{
    QTest::addColumn<Mftp::QStringHash>("parameters");
    QTest::addColumn<QByteArray>("root");
    QTest::newRow("none") << Mftp::QStringHash() << QByteArray("/fs/");
    QTest::newRow("download") << Mftp::QStringHash{{"mode", "bin"}} << QByteArray("/download/");
    QTest::newRow("upload") << Mftp::QStringHash{{"umode", "nomultipart"}}
                            << QByteArray("/upload/");
    // "mode" has entries for "bin" and "liststream2" but none for "list" and no "default" of its
    // own, so the lookup ends at the overall default.
    QTest::newRow("listing falls back")
        << Mftp::QStringHash{{"mode", "list"}} << QByteArray("/fs/");
    QTest::newRow("development listing")
        << Mftp::QStringHash{{"mode", "liststream2"}} << QByteArray("/devfs/");
    // The value "x" has no entry. The inner key equal to the parameter's own name is what matches
    // here, as in the "api" row; for "brand" it is the inner "default".
    QTest::newRow("tasks by name") << Mftp::QStringHash{{"tasks", "x"}} << QByteArray("/tasks/");
    QTest::newRow("api by name") << Mftp::QStringHash{{"api", "v1"}} << QByteArray("/api/");
    QTest::newRow("brand by default") << Mftp::QStringHash{{"brand", "x"}} << QByteArray("/brand/");
    QTest::newRow("unknown parameter") << Mftp::QStringHash{{"dl", "1"}} << QByteArray("/fs/");
}

void NetworkRequestTest::rootByParameter()
{
    QFETCH(Mftp::QStringHash, parameters);
    QFETCH(QByteArray, root);
    TestTask task(QStringLiteral("/u/dev/file"), parameters, &m_manager);
    run(task);
    // The root ends in a slash, so "/fs/" cannot match a longer first word such as "/fsx". Only
    // the start is compared because the query follows the path.
    QVERIFY2(m_service.lastRequest().target.startsWith(root + "mfs/u/dev/file"),
             m_service.lastRequest().target.constData());
}

void NetworkRequestTest::commonHeaders_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("defaultName");
    QTest::addColumn<QByteArray>("deviceHeader");
    // The name is turned into UTF-8 first and then into Base64, so a character outside ASCII can
    // travel in a header.
    QTest::newRow("own device") << QStringLiteral("B\u00f8rre's laptop")
                                << QByteArray("Default Device")
                                << QStringLiteral("B\u00f8rre's laptop").toUtf8().toBase64();
    QTest::newRow("no device") << QString() << QByteArray("Default Device")
                               << QByteArray("Default Device").toBase64();
    // A device that carries the product's own name is treated like a request without a device: the
    // default name goes out.
    QTest::newRow("the product's own name")
        << QStringLiteral("Mivra") << QByteArray("Default Device")
        << QByteArray("Default Device").toBase64();
    QTest::newRow("no default either") << QString() << QByteArray() << QByteArray();
}

void NetworkRequestTest::commonHeaders()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, defaultName);
    QFETCH(QByteArray, deviceHeader);
    // The header is filled when the request is prepared, so the default name has to be in place
    // before run().
    Mftp::set_default_device_name(defaultName);
    TestTask task(QStringLiteral("/u/h"), {}, &m_manager, ServerPath(device, QString(), QString()));
    run(task);
    // Restored before the first check, since a failing check returns at once and would leave this
    // row's name to the tests that follow.
    Mftp::set_default_device_name("Default Device");
    const RecordedRequest request = m_service.lastRequest();
    QCOMPARE(request.header("User-Agent"), QByteArray("Desktop_Test 1.0.0.1 Linux x86_64"));
    QCOMPARE(request.header("x-mftp-version"), QByteArray("2.4"));
    // The header is set even when its value is empty. That can be seen only on the request object,
    // not at the service.
    QVERIFY(task.request().hasRawHeader("X-Mfs-DeviceName-Base64"));
    QCOMPARE(task.request().rawHeader("X-Mfs-DeviceName-Base64"), deviceHeader);
    // The service's HTTP library drops headers with empty values on reading.
    QCOMPARE(request.hasHeader("X-Mfs-DeviceName-Base64"), !deviceHeader.isEmpty());
    QCOMPARE(request.header("X-Mfs-DeviceName-Base64"), deviceHeader);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(request.header("X-ID"), task.requestIdHeader().toLatin1());
}

void NetworkRequestTest::requestIdIsFreshForEachPreparation()
{
    // Twelve digits with no leading zero leave 9 x 10^11 possible values, so two equal ones in a
    // handful of draws are no realistic accident.
    const QRegularExpression twelveDigits(QStringLiteral("^[1-9][0-9]{11}$"));
    QSet<QByteArray> seen;
    for (int i = 0; i < 5; ++i) {
        TestTask task(QStringLiteral("/u/id"), {}, &m_manager);
        run(task);
        const QByteArray id = m_service.lastRequest().header("X-ID");
        QVERIFY2(twelveDigits.match(QString::fromLatin1(id)).hasMatch(), id.constData());
        seen.insert(id);
        // Preparing the same request again draws a new one.
        const QString before = task.requestIdHeader();
        // Preparing is called by hand here and nothing is sent, so this shows that the new id
        // comes from applyHeaders() and not from sending.
        task.applyHeaders(QUrl(base()));
        QVERIFY(task.requestIdHeader() != before);
    }
    QCOMPARE(seen.size(), 5);
}

void NetworkRequestTest::tokenOnlyToServerRoots_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("withToken");
    QTest::newRow("relative path to a root") << QStringLiteral("/u/x") << true;
    QTest::newRow("whole address on a root") << base() + QStringLiteral("/fs/mfs/u/x") << true;
    // "localhost" with the same port reaches the same service, so the request does arrive and can
    // be inspected. Only the host name differs from the one in the roots, and that alone has to
    // keep the token back.
    QTest::newRow("other host name")
        << QStringLiteral("https://localhost:%1/u/x").arg(m_service.port()) << false;
}

void NetworkRequestTest::tokenOnlyToServerRoots()
{
    QFETCH(QString, address);
    QFETCH(bool, withToken);
    TestTask task(address, {}, &m_manager);
    run(task);
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(m_service.lastRequest().hasHeader("Authorization"), withToken);
}

void NetworkRequestTest::postBodies()
{
    TestTask form(QStringLiteral("/u/form"), {}, &m_manager);
    form.kind = TestTask::Kind::AuthorizedPost;
    // The body is compared whole further down, so one that is cut short or sent twice would show.
    form.postBody = QByteArray(20000, 'f');
    run(form);
    RecordedRequest request = m_service.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.body, form.postBody);

    TestTask data(QStringLiteral("/u/data"), {}, &m_manager);
    // This kind takes its content type from the task, while the form post above sends the form
    // type without being told.
    data.kind = TestTask::Kind::AuthorizedPostData;
    data.contentType = QStringLiteral("application/json");
    data.postBody = R"({"path":"/u/a"})";
    run(data);
    request = m_service.lastRequest();
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.body, data.postBody);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
}

void NetworkRequestTest::statusTable_data()
{
    QTest::addColumn<QString>("where"); // "service", "refused" or "unknown host"
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // The codes stand here as numbers, so the table also notices when the enum's values shift,
    // which names would not.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // {url}: the address without its query
    // Tells whether the body is expected to reach the task's own parsing, which is the case for
    // the 2xx rows alone.
    QTest::addColumn<bool>("parsed");

    const QByteArray xml = "application/xml";
    // The replies to 480 and 481 differ only in the cause within the error body, and the cause
    // picks the code.
    auto lock = [](const QByteArray &cause) {
        return Reply::errorBody(0, "locked", "lock", cause);
    };
    QTest::newRow("200") << "service" << 200 << QByteArray("<ok/>") << xml << 0 << QString()
                         << true;
    QTest::newRow("201") << "service" << 201 << QByteArray("<made/>") << xml << 0 << QString()
                         << true;
    QTest::newRow("206") << "service" << 206 << QByteArray("part") << xml << 0 << QString() << true;
    QTest::newRow("401") << "service" << 401 << QByteArray() << xml << 11 << QString() << false;
    QTest::newRow("404") << "service" << 404 << QByteArray() << xml << 9 << QString() << false;
    QTest::newRow("409") << "service" << 409 << QByteArray() << xml << 3
                         << QStringLiteral("Constraint violation") << false;
    QTest::newRow("460") << "service" << 460 << QByteArray() << xml << 26 << QString() << false;
    QTest::newRow("507") << "service" << 507 << QByteArray() << xml << 26 << QString() << false;
    // The four known causes give 42 to 45 under status 480 and, in the same order, 46 to 49 under
    // 481. Anything else gives 52, whether unknown, empty or in lower case, so the match is exact.
    QTest::newRow("480 payment") << "service" << 480 << lock("PAYMENT_LOCK") << xml << 42
                                 << QString() << false;
    QTest::newRow("480 expire") << "service" << 480 << lock("EXPIRE_LOCK") << xml << 43 << QString()
                                << false;
    QTest::newRow("480 business") << "service" << 480 << lock("BUSINESS_LOCK") << xml << 44
                                  << QString() << false;
    QTest::newRow("480 breach") << "service" << 480 << lock("BREACH_LOCK") << xml << 45 << QString()
                                << false;
    QTest::newRow("480 lower case")
        << "service" << 480 << lock("expire_lock") << xml << 52 << QString() << false;
    QTest::newRow("480 unknown cause")
        << "service" << 480 << lock("OTHER_LOCK") << xml << 52 << QString() << false;
    QTest::newRow("481 payment") << "service" << 481 << lock("PAYMENT_LOCK") << xml << 46
                                 << QString() << false;
    QTest::newRow("481 expire") << "service" << 481 << lock("EXPIRE_LOCK") << xml << 47 << QString()
                                << false;
    QTest::newRow("481 business") << "service" << 481 << lock("BUSINESS_LOCK") << xml << 48
                                  << QString() << false;
    QTest::newRow("481 breach") << "service" << 481 << lock("BREACH_LOCK") << xml << 49 << QString()
                                << false;
    QTest::newRow("481 unknown cause")
        << "service" << 481 << lock("") << xml << 52 << QString() << false;
    // The text puts the reason before the message and two blanks before the address.
    QTest::newRow("482 disabled client")
        << "service" << 482 << Reply::errorBody(482, "Client disabled", "disabled") << xml << 27
        << QStringLiteral("[482 : testservice]disabled : Client disabled  {url}") << false;
    // The number in the text is the 1234 from the error body, not the HTTP status 500.
    QTest::newRow("500 with an XML error body")
        << "service" << 500 << Reply::errorBody(1234, "m", "r", {}, "1") << xml << 27
        << QStringLiteral("[1234 : testservice]r : m  {url}") << false;
    // Without a readable error body the text is Qt's own error string behind the status, with the
    // query taken out of the address.
    QTest::newRow("500 with HTML")
        << "service" << 500 << QByteArray("<html><body><h1>Oops</h1></body></html>")
        << QByteArray("text/html") << 3
        << QStringLiteral(
               "Http error 500 : Error transferring {url} - server replied: Internal Server Error")
        << false;
    // The body breaks off after the digits "12". Nothing of it is used: the reply counts as one
    // without an error body, and 12 does not show up in the text.
    QTest::newRow("503 with a broken body")
        << "service" << 503 << QByteArray("<error><code>12") << xml << 3
        << QStringLiteral(
               "Http error 503 : Error transferring {url} - server replied: Service Unavailable")
        << false;
    // No HTTP reply came, so the status is 0, in the text as well as in httpStatus().
    QTest::newRow("connection refused")
        << "refused" << 0 << QByteArray() << xml << 3
        << QStringLiteral("Http error 0 : Connection refused") << false;
    QTest::newRow("unknown host") << "unknown host" << 0 << QByteArray() << xml << 7 << QString()
                                  << false;
}

void NetworkRequestTest::statusTable()
{
    QFETCH(QString, where);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, parsed);

    QString address = QStringLiteral("/u/dev/status.txt");
    if (where == QLatin1String("refused")) {
        // Listening makes the system pick a free port, and closing it again leaves a port where
        // connections are refused. The number has to be read before close(), since a server that
        // is not listening reports port 0.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = QStringLiteral("https://127.0.0.1:%1/x").arg(closed.serverPort());
        closed.close();
    } else if (where == QLatin1String("unknown host")) {
        // A name the resolver refuses without asking any name server.
        address = QStringLiteral("https://no!such!host/x");
    } else {
        m_service.setFault(QStringLiteral("/fs/mfs/u/dev/status.txt"),
                           Fault::status(status, body, contentType));
    }
    // The parameter is added in all rows, so the last check can show that its value stays out of
    // each error text.
    TestTask task(address, {{QStringLiteral("share"), QStringLiteral("secret")}}, &m_manager);
    run(task);
    QCOMPARE(task.requestError().type(), code);
    // The address is known only once the request has been prepared, so the placeholder is filled
    // in after run().
    message.replace(QStringLiteral("{url}"), Mftp::urlForLog(task.request().url()));
    QCOMPARE(task.requestError().message(), message);
    QCOMPARE(task.parsed, parsed ? 1 : 0);
    if (parsed)
        QCOMPARE(task.body, body);
    QCOMPARE(task.httpStatus(), status);
    // The hook after a reply runs once for each outcome, also when no connection was made.
    QCOMPARE(task.afterReplies, 1);
    QVERIFY(!task.requestError().message().contains(QLatin1String("secret")));
}

void NetworkRequestTest::characterChecksOnFailedReplies()
{
    // An emoji in the address wins over whatever else failed.
    const QString emojiPath = QStringLiteral("/u/smile\U0001F600.txt");
    // By itself this reply would be reported from its error body, as in the status table's row for
    // a 500 with XML.
    m_service.setFault(QStringLiteral("/fs/mfs") + emojiPath,
                       Fault::status(500, Reply::errorBody(7, "m")));
    TestTask emoji(emojiPath, {}, &m_manager);
    run(emoji);
    QCOMPARE(emoji.requestError().type(), int(Error::EmojiiInUrl));

    m_service.setFault(QStringLiteral("/fs/mfs/u/tab.txt"), Fault::status(500));
    TestTask control(QStringLiteral("/u/tab.txt"), {}, &m_manager);
    // The tab is in the local path only and the address is harmless, so the check has to cover
    // local names too.
    control.local = QStringLiteral("/home/u/tab\t.txt");
    run(control);
    QCOMPARE(control.requestError().type(), int(Error::InvalidAsciiInUrl));

    // A successful reply is never checked.
    TestTask fine(emojiPath, {}, &m_manager);
    fine.local = QStringLiteral("/home/u/tab\t.txt");
    m_service.clearFaults();
    m_service.setFault(QStringLiteral("/fs/mfs") + emojiPath, Fault::status(200, "ok"));
    run(fine);
    QCOMPARE(fine.requestError().type(), int(Error::NoError));
}

void NetworkRequestTest::replyHeadersInLowerCase()
{
    // The names are sent in mixed case and one value starts with a capital. Both names and values
    // are expected in lower case.
    m_service.setFault(QStringLiteral("/fs/mfs/u/range"),
                       Fault::status(206, "0123456789")
                           .withHeader("Content-Range", "Bytes 0-9/10")
                           .withHeader("Path_List_Total_Files", "12"));
    TestTask task(QStringLiteral("/u/range"), {}, &m_manager);
    run(task);
    QCOMPARE(task.replyHeaders().value(QStringLiteral("content-range")),
             QStringLiteral("bytes 0-9/10"));
    QCOMPARE(task.replyHeaders().value(QStringLiteral("path_list_total_files")),
             QStringLiteral("12"));
    // The lookup goes by exact case, so code that reads reply headers must ask with lower-case
    // names.
    QVERIFY(!task.replyHeaders().contains(QStringLiteral("Content-Range")));
}

void NetworkRequestTest::idleTimeoutAgainstAStall()
{
    LogCapture log;
    m_service.setFault(QStringLiteral("/fs/mfs/u/stall"), Fault::stallAfterHeaders());
    TestTask task(QStringLiteral("/u/stall"),
                  {{QStringLiteral("mode"), QStringLiteral("list")}},
                  &m_manager);
    task.setTimeout(1);
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::Timeout));
    QVERIFY(task.isTimedOut());
    // The blank after the placeholder matters: it shows that the address ends there, without
    // "?mode=list".
    QCOMPARE(log.count(QStringLiteral("WARN MFTPR - Timeout %1 ")
                           .arg(Mftp::urlForLog(task.request().url()))),
             1);
    // The service sees the client go away.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.activeStalls(), 0, 20000);
}

void NetworkRequestTest::slowTrickleIsNoTimeout()
{
    // Ten bytes sent one at a time leave nine gaps of 500 ms.
    const QByteArray body("0123456789");
    // 4.5 s in all, but never more than 0.5 s without progress.
    m_service.setFault(QStringLiteral("/fs/mfs/u/trickle"), Fault::trickle(body, 1, 500));
    TestTask task(QStringLiteral("/u/trickle"), {}, &m_manager);
    task.setTimeout(1);
    QElapsedTimer timer;
    timer.start();
    run(task);
    // The bound is well above the one second allowed, so the watch must have started anew with
    // arriving data. A limit on the whole transfer would have ended the request earlier.
    QVERIFY(timer.elapsed() > 2500);
    QCOMPARE(task.requestError().type(), int(Error::NoError));
    QCOMPARE(task.body, body);
}

void NetworkRequestTest::abortWhileWaitingForTheToken()
{
    // With an expired token the request cannot go out at once; it has to wait until a new one is
    // given.
    giveExpiredToken(QStringLiteral("stale"));
    TestTask remove(QStringLiteral("/u/dev/precious.txt"),
                    {{QStringLiteral("mode"), QStringLiteral("delete")}},
                    &m_manager);
    remove.kind = TestTask::Kind::AuthorizedPost;
    QSignalSpy spy(&remove, &Mftp::NetworkRequest::finished);
    remove.launch();
    // One turn of the event loop lets the launch get as far as its wait for the token before the
    // abort comes.
    QTest::qWait(0);
    remove.abort();
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(10000));
    QCOMPARE(remove.requestError().type(), int(Error::Cancelled));

    // The token comes; the aborted request stays unsent, a later one goes.
    giveToken(QStringLiteral("token-1"));
    TestTask later(QStringLiteral("/u/dev/other.txt"), {}, &m_manager);
    run(later);
    // Only the later request arrived. A deletion that was aborted must not be carried out once the
    // token is there.
    QCOMPARE(m_service.requestCount(), 1);
    QCOMPARE(m_service.lastRequest().path, QByteArray("/fs/mfs/u/dev/other.txt"));
    // The aborted request does not end a second time when the token it had asked for arrives.
    QCOMPARE(spy.count(), 1);
}

void NetworkRequestTest::abortInFlight()
{
    m_service.setFault(QStringLiteral("/fs/mfs/u/slow"), Fault::stallAfterHeaders());
    TestTask task(QStringLiteral("/u/slow"), {}, &m_manager);
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    // The stall shows that the request has reached the service, so the abort meets a reply under
    // way and not a wait for the token.
    QTRY_COMPARE(m_service.activeStalls(), 1);
    task.abort();
    task.abort(); // the second one only says so
    // Never inside the call that aborted.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(10000));
    QCOMPARE(task.requestError().type(), int(Error::Cancelled));
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

void NetworkRequestTest::managerGoneInFlightEndsTheRequest()
{
    // The manager takes its replies with it: the request hears no finished()
    // from its reply, and must not wait for it.
    m_service.setFault(QStringLiteral("/fs/mfs/u/orphaned"), Fault::stallAfterHeaders());
    auto manager = std::make_unique<MNetworkAccessManager>();
    TestTask task(QStringLiteral("/u/orphaned"), {}, manager.get());
    // Retries are allowed on purpose: the count of 0 below shows that a lost manager ends the
    // request for good, as there is nothing left to send with.
    task.setRetryLimit(2);
    task.restartOnRenew = true;
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    QTRY_COMPARE(m_service.activeStalls(), 1);
    manager.reset();
    // Destroying the manager must not signal the end from within its destructor; it comes in a
    // later event.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(10000));
    QCOMPARE(task.requestError().type(), int(Error::ConnectionError));
    QCOMPARE(task.renewals, 0);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

void NetworkRequestTest::ownerMayDeleteTheRequestAndManagerOnFinished_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("deleteManager");
    const QString here = QStringLiteral("/u/here.txt");
    const QString absent = QStringLiteral("/u/absent.txt");
    QTest::newRow("success") << here << int(Error::NoError) << false;
    QTest::newRow("success, manager too") << here << int(Error::NoError) << true;
    QTest::newRow("not found") << absent << int(Error::DoesNotExist) << false;
    QTest::newRow("not found, manager too") << absent << int(Error::DoesNotExist) << true;
}

void NetworkRequestTest::ownerMayDeleteTheRequestAndManagerOnFinished()
{
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(bool, deleteManager);
    QVERIFY(m_service.putFile(QStringLiteral("u/here.txt"), "here"));
    auto manager = std::make_unique<MNetworkAccessManager>();
    auto *task = new TestTask(path, {}, manager.get());
    QPointer<TestTask> alive(task);
    QPointer<QNetworkReply> reply;
    int ends = 0;
    // The lambda works on local variables by reference, which holds because the function waits for
    // the end before it returns. A failed check inside leaves only the lambda.
    connect(task, &Mftp::NetworkRequest::finished, this, [&] {
        ++ends;
        // The reply is out of the owner's reach and out of the manager's table.
        QVERIFY(!task->hasReply());
        QCOMPARE(manager->pendingCount(), 0);
        QCOMPARE(task->requestError().type(), error);
        // Copied before the task is deleted, since lastReply is a member of the task.
        reply = task->lastReply;
        // The task is deleted while its own signal is still being delivered. The request must
        // therefore not touch any of its members after emitting finished(), and in half of the
        // rows the manager is gone by then too.
        delete task;
        if (deleteManager)
            manager.reset();
    });
    task->launch();
    QTRY_COMPARE_WITH_TIMEOUT(ends, 1, 20000);
    QVERIFY(alive.isNull());
    // The reply goes in a later event: nothing of it is left behind.
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(ends, 1);
}

void NetworkRequestTest::tokenFailureSendsNothing()
{
    giveExpiredToken(QStringLiteral("stale"));
    TestTask task(QStringLiteral("/u/never"), {}, &m_manager);
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    // The failure comes after launch(), so it reaches a request that is already waiting.
    failToken(QStringLiteral("no credentials"));
    QVERIFY(spy.wait(10000));
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    // The token manager's text is passed on unchanged, without the "Http error" prefix that failed
    // replies get.
    QCOMPARE(task.requestError().message(), QStringLiteral("no credentials"));
    QCOMPARE(m_service.requestCount(), 0);
}

void NetworkRequestTest::retriesAsCounted()
{
    m_service.setFault(QStringLiteral("/fs/mfs/u/flaky"),
                       Fault::status(500, "<html/>", "text/html"));
    TestTask task(QStringLiteral("/u/flaky"), {}, &m_manager);
    task.setRetryLimit(2);
    task.restartOnRenew = true;
    run(task);
    // Attempts 0, 1 and 2 pass the rule: three renewals, four sends.
    QCOMPARE(task.renewals, 3);
    // The counter goes up with each renewal and reaches 3, which no longer passes the limit of 2,
    // so the fourth failure is final.
    QCOMPARE(task.attempts(), 3);
    QCOMPARE(m_service.requestCount(), 4);
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    QSet<QByteArray> ids;
    for (const RecordedRequest &request : m_service.requests())
        ids.insert(request.header("X-ID"));
    // Each send carries an id of its own, so the service can tell retries from one another.
    QCOMPARE(ids.size(), 4);

    // Without a limit nothing is retried.
    m_service.clearRequests();
    TestTask once(QStringLiteral("/u/flaky"), {}, &m_manager);
    // Being ready to start again is not enough: without a retry limit the first failure is the
    // end.
    once.restartOnRenew = true;
    run(once);
    QCOMPARE(once.renewals, 0);
    QCOMPARE(m_service.requestCount(), 1);
}

void NetworkRequestTest::endedRepliesGoWithTheirRequest()
{
    // Each ended reply is out of the manager's table when the request ends or
    // retries; an attempt's reply goes once the next one has ended, and the
    // last with the request, so a kept or retried request holds one at most.
    m_service.setFault(QStringLiteral("/fs/mfs/u/flaky"),
                       Fault::status(500, "<html/>", "text/html"));
    auto *task = new TestTask(QStringLiteral("/u/flaky"), {}, &m_manager);
    task->setRetryLimit(2);
    task->restartOnRenew = true;
    // A QPointer turns null when its object is destroyed, so the list shows which replies are
    // still alive.
    QList<QPointer<QNetworkReply>> replies;
    task->onAfterReply = [&] {
        replies.append(task->lastReply);
    };
    run(*task);
    // A limit of 2 means four sends, as in retriesAsCounted(), and each one leaves its reply here.
    QCOMPARE(replies.size(), 4);
    QCOMPARE(m_manager.pendingCount(), 0);
    // The last reply is left out because it lives as long as the task does; it is checked after
    // the delete below.
    for (int i = 0; i < replies.size() - 1; ++i)
        QTRY_VERIFY2(replies.at(i).isNull(), qPrintable(QString::number(i)));
    delete task;
    QTRY_VERIFY(replies.last().isNull());
}

void NetworkRequestTest::retryAfterTimeoutCanSucceed()
{
    // The fault holds for one request only, so the second attempt gets the file itself.
    m_service.setFault(QStringLiteral("/fs/mfs/u/once-stalled"),
                       Fault::stallAfterHeaders().times(1));
    m_service.putFile(QStringLiteral("u/once-stalled"), "arrived");
    TestTask task(QStringLiteral("/u/once-stalled"), {}, &m_manager);
    task.setTimeout(1);
    task.setRetryLimit(1);
    task.restartOnRenew = true;
    run(task);
    // One entry means one renewal, and it was the time-out that caused it. The next line then
    // shows that the first attempt's error does not stick to the request.
    QCOMPARE(task.renewedAfter, QList<int>{Error::Timeout});
    QCOMPARE(task.requestError().type(), int(Error::NoError));
    QCOMPARE(task.body, QByteArray("arrived"));
}

void NetworkRequestTest::cancelledAndSuccessfulAreNotRetried()
{
    m_service.setFault(QStringLiteral("/fs/mfs/u/stalled"), Fault::stallAfterHeaders());
    TestTask cancelled(QStringLiteral("/u/stalled"), {}, &m_manager);
    cancelled.setRetryLimit(2);
    cancelled.restartOnRenew = true;
    QSignalSpy spy(&cancelled, &Mftp::NetworkRequest::finished);
    cancelled.launch();
    QTRY_COMPARE(m_service.activeStalls(), 1);
    cancelled.abort();
    QVERIFY(spy.wait(10000));
    // A limit of 2 would have left room for a retry, so it is the cancel itself that rules one
    // out.
    QCOMPARE(cancelled.renewals, 0);

    m_service.putFile(QStringLiteral("u/good"), "good");
    TestTask good(QStringLiteral("/u/good"), {}, &m_manager);
    good.setRetryLimit(2);
    good.restartOnRenew = true;
    run(good);
    QCOMPARE(good.renewedAfter, QList<int>());
}

void NetworkRequestTest::cancelAfterTheReplyWinsOverTheRetry()
{
    // The cancel comes from a slot after the reply has ended, before the
    // request's end: it must not be lost to the retry.
    m_service.setFault(QStringLiteral("/fs/mfs/u/flaky"),
                       Fault::status(500, "<html/>", "text/html"));
    TestTask task(QStringLiteral("/u/flaky"), {}, &m_manager);
    task.setRetryLimit(2);
    task.restartOnRenew = true;
    // The hook runs once the reply has ended and before the request decides on a retry. The 500
    // alone would have earned one.
    task.onAfterReply = [&task] {
        task.abort();
    };
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::Cancelled));
    QCOMPARE(task.renewals, 0);
    QCOMPARE(m_service.requestCount(), 1);
}

void NetworkRequestTest::cancelAfterATimeoutWinsOverTheRetry()
{
    // The idle watch aborted the reply; the owner cancels before the request
    // has ended: the time-out would earn a retry, the cancel must not be lost
    // to it.
    m_service.setFault(QStringLiteral("/fs/mfs/u/stalls"), Fault::stallAfterHeaders());
    TestTask task(QStringLiteral("/u/stalls"), {}, &m_manager);
    task.setTimeout(1);
    task.setRetryLimit(2);
    task.restartOnRenew = true;
    task.onAfterReply = [&task] {
        // Makes sure that the time-out was noted first. If it was not, the check returns before
        // the abort and the test fails.
        QVERIFY(task.isTimedOut());
        task.abort();
    };
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::Cancelled));
    QCOMPARE(task.renewals, 0);
    QCOMPARE(m_service.requestCount(), 1);
}

void NetworkRequestTest::tokenThatNeverComesTimesOut()
{
    TestTask task(QStringLiteral("/u/never"), {}, &m_manager);
    // The silent source is set for this task alone; the shared token stays valid for the others.
    task.setTokenSource(std::make_shared<SilentTokenSource>());
    task.setTimeout(1);
    run(task, 15000);
    QCOMPARE(task.requestError().type(), int(Error::Timeout));
    QVERIFY(task.isTimedOut());
    // The time-out covers the wait for the token as well, and the request is not sent without one.
    QCOMPARE(m_service.requestCount(), 0);
}

void NetworkRequestTest::hugeStartTagInAnErrorBody()
{
    // A well-formed error body whose start tag alone holds 100,000
    // attributes: read whole, the parser would need minutes for it.
    QByteArray body("<error");
    // Each attribute gets its own number because XML forbids the same name twice in one tag. The
    // start tag alone comes to about 1.09 million bytes.
    for (int i = 0; i < 100000; ++i)
        body += " a" + QByteArray::number(i) + "=\"x\"";
    body += "><code>1234</code><message>m</message><reason>r</reason></error>";
    m_service.setFault(QStringLiteral("/fs/mfs/u/huge-error"), Fault::status(500, body));
    TestTask task(QStringLiteral("/u/huge-error"), {}, &m_manager);
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    QCOMPARE(task.requestError().message(),
             QStringLiteral("Http error 500 : Error transferring %1 - server replied: "
                            "Internal Server Error")
                 .arg(Mftp::urlForLog(task.request().url())));
    // The reason is one the client fills in itself, and the code stays 0: the 1234 in the body is
    // well formed but is not reached.
    QCOMPARE(task.serverError().reason, QStringLiteral("client-xml-parse-error"));
    QCOMPARE(task.serverError().code, 0);
}

void NetworkRequestTest::wholeBodyPastTheLimit()
{
    constexpr int Limit = 1024 * 1024;
    // One byte over the limit is enough to be refused.
    QVERIFY(m_service.putFile(QStringLiteral("u/too-large.xml"), QByteArray(Limit + 1, 'b')));
    TestTask task(QStringLiteral("/u/too-large.xml"), {}, &m_manager);
    task.setBodyLimit(Limit);
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    // The status in the text is 200: the server did its part, and the request still ends in an
    // error.
    QCOMPARE(task.requestError().message(),
             QStringLiteral("Http error 200 : the reply is larger than %1 bytes : %2")
                 .arg(Limit)
                 .arg(Mftp::urlForLog(task.request().url())));
    // The body is not handed on cut short; neither the parsing nor the task sees any of it.
    QCOMPARE(task.parsed, 0);
    QVERIFY(task.body.isEmpty());

    // At the limit, or without one, it is read whole.
    QVERIFY(m_service.putFile(QStringLiteral("u/fits.xml"), QByteArray(Limit, 'f')));
    TestTask whole(QStringLiteral("/u/fits.xml"), {}, &m_manager);
    whole.setBodyLimit(Limit);
    run(whole);
    QCOMPARE(whole.requestError().type(), int(Error::NoError));
    QCOMPARE(whole.body.size(), Limit);
    TestTask unlimited(QStringLiteral("/u/too-large.xml"), {}, &m_manager);
    run(unlimited);
    QCOMPARE(unlimited.requestError().type(), int(Error::NoError));
    QCOMPARE(unlimited.body.size(), Limit + 1);
}

void NetworkRequestTest::secondSendDropsItsReply()
{
    m_service.setFault(QStringLiteral("/fs/mfs/u/busy"), Fault::stallAfterHeaders());
    TestTask task(QStringLiteral("/u/busy"), {}, &m_manager);
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    QTRY_COMPARE(m_service.activeStalls(), 1);
    QCOMPARE(m_manager.pendingCount(), 1);
    // The second reply is started directly on the manager and offered to a request that already
    // has one. Send() refuses it and takes care of it, so the pending count falls back to 1.
    const Error refused = task.Send(m_manager.get(QNetworkRequest(m_service.url())));
    QCOMPARE(refused.type(), int(Error::UnkownError));
    // The refused reply goes; the one in flight keeps the request.
    QTRY_COMPARE(m_manager.pendingCount(), 1);
    // The refusal is reported through the return value alone; the error kept by the request stays
    // clear.
    QCOMPARE(task.requestError().type(), int(Error::NoError));
    QVERIFY(task.hasReply());
    m_service.releaseStalls();
    QVERIFY(spy.wait(10000));
    QCOMPARE(task.requestError().type(), int(Error::NoError));
    // The body is that of the first reply, so the refused one has not taken its place.
    QCOMPARE(task.body, QByteArray("stalled body"));
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

void NetworkRequestTest::streamedBodyUnderRateControl()
{
    const QByteArray body(6000, 's');
    QVERIFY(m_service.putFile(QStringLiteral("u/stream.bin"), body));
    // No period timer: the budget is renewed only when the test says so.
    Mftp::DownloadRateController rate;
    rate.changeRate(2000);
    // The task holds the controller's address. It is declared after the controller and so
    // destroyed before it.
    TestTask task(QStringLiteral("/u/stream.bin"),
                  {{QStringLiteral("mode"), QStringLiteral("bin")}},
                  &m_manager,
                  ServerPath(),
                  2,
                  &rate);
    QSignalSpy spy(&task, &Mftp::NetworkRequest::finished);
    task.launch();
    // At a rate of 2000 the first period lets 1000 of the 6000 bytes through, and then the reading
    // stops.
    QTRY_COMPARE(task.streamedData.size(), 1000);
    // Starved: nothing more is read until a new period begins.
    QTRY_COMPARE(m_service.requestCount(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(task.streamedData.size(), 1000);
    while (spy.isEmpty()) {
        const int before = task.streamedData.size();
        rate.newSecond();
        // Each round hands out a new budget and waits for more data or for the end. If neither
        // comes, the check fails and leaves the function, so the loop cannot run for ever.
        QTRY_VERIFY(task.streamedData.size() > before || !spy.isEmpty());
    }
    // What was not streamed before the end is found in the task's body, so the two together have
    // to give the file, with nothing lost or doubled.
    QCOMPARE(task.streamedData + task.body, body);
    QCOMPARE(task.requestError().type(), int(Error::NoError));
}

void NetworkRequestTest::logLinesLeaveOutQueries()
{
    LogCapture log;
    QVERIFY(m_service.putFile(QStringLiteral("u/listed"), "<list/>"));
    // "mode" is what gets the request logged; "share" carries the value that must not appear.
    TestTask listed(QStringLiteral("/u/listed"),
                    {{QStringLiteral("mode"), QStringLiteral("list")},
                     {QStringLiteral("share"), QStringLiteral("secret")}},
                    &m_manager);
    run(listed);
    const QString url = base() + QStringLiteral("/fs/mfs/u/listed");
    QCOMPARE(log.count(QStringLiteral("DEBUG MFTPR - GET  [%1] %2").arg(listed.id()).arg(url)), 1);
    // The time taken is not known beforehand, so the line is matched by its start and then by the
    // request id after "ms". Together they have to pick exactly one line.
    QCOMPARE(log.matching(
                    QStringLiteral("DEBUG MFTPR - GOT  [%1][200] %2 in").arg(listed.id()).arg(url))
                 .filter(QStringLiteral("ms [%1]").arg(listed.requestIdHeader()))
                 .size(),
             1);
    QCOMPARE(log.count(QStringLiteral("secret")), 0);

    // Plain requests and requests with a key are not logged at all.
    log.clear();
    TestTask plain(QStringLiteral("/u/listed"), {}, &m_manager);
    run(plain);
    TestTask keyed(QStringLiteral("/u/listed"),
                   {{QStringLiteral("mode"), QStringLiteral("list")},
                    {QStringLiteral("APIKEY"), QStringLiteral("k")}},
                   &m_manager);
    run(keyed);
    // The text is the common start of the GET and the GOT lines, so one count covers both.
    QCOMPARE(log.count(QStringLiteral("MFTPR - G")), 0);
}

// The error text of a failed request with a query, answered or not, names
// its address without the query, and taking the query out warns of nothing.
void NetworkRequestTest::errorTextsLeaveOutQueries()
{
    // A port that was open and is closed again refuses connections, as in statusTable().
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refusing =
        QStringLiteral("https://127.0.0.1:%1/u/missing").arg(closed.serverPort());
    closed.close();
    const Mftp::QStringHash query{{QStringLiteral("mode"), QStringLiteral("list")},
                            {QStringLiteral("share"), QStringLiteral("secret")}};
    // The first path is answered with a 404, as there is no such file; the second gets no answer.
    // Their error texts come about in different ways, so both are tried.
    for (const QString &path : {QStringLiteral("/u/missing"), refusing}) {
        // Created anew in each round, so a warning is reported with the path that caused it.
        TestSupport::QtWarnings urlWarnings({QStringLiteral("QUrl")});
        TestTask missing(path, query, &m_manager);
        run(missing);
        QVERIFY2(missing.requestError().type() != int(Error::NoError), qPrintable(path));
        QVERIFY2(!missing.requestError().message().contains(QLatin1String("secret")),
                 qPrintable(missing.requestError().message()));
        const QStringList warnings = urlWarnings.take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
}

void NetworkRequestTest::certificateFromAnotherAuthority()
{
    TestService foreign;
    QVERIFY(foreign.start());
    TestTask task(foreign.url(QStringLiteral("/x")).toString(), {}, &m_manager);
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    // Only the start is compared, because the rest is the text of the TLS failure. Status 0 says
    // that no HTTP reply was received.
    QVERIFY2(task.requestError().message().startsWith(QLatin1String("Http error 0 : ")),
             qPrintable(task.requestError().message()));
    // The client did connect, so the refusal came from the handshake and not from a service that
    // could not be reached. No request means that neither path nor headers were sent.
    QVERIFY(foreign.connectionCount() > 0);
    QCOMPARE(foreign.requestCount(), 0);
}

void NetworkRequestTest::wrongHostName()
{
    // Issued by the trusted authority, but for another host.
    TestService misnamed;
    // The signature is in order and the only name is "other.example", so the host name is the one
    // thing left that can make the connection fail.
    const TestCertificate other = TestCertificate::issued(m_service.authority(),
                                                          QStringLiteral("other"),
                                                          {QStringLiteral("other.example")},
                                                          {});
    // Set before start(), so that the service presents this certificate from its first connection
    // on.
    misnamed.setIdentity(m_service.authority(), TlsIdentity{other, {}});
    QVERIFY(misnamed.start());
    TestTask task(misnamed.url(QStringLiteral("/x")).toString(), {}, &m_manager);
    run(task);
    QCOMPARE(task.requestError().type(), int(Error::UnkownError));
    QCOMPARE(misnamed.requestCount(), 0);
}

// The tests need an event loop but no display, so the main function creates a QCoreApplication.
// The moc output is included after it because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(NetworkRequestTest)
#include "tst_networkrequest.moc"

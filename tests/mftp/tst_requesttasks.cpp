// The generic tasks (GET, POST, stream), the link tasks and the launcher
// against the test service.
#include "foundation/whitelabel.h"
#include "mftp/initialize.h"
#include "mftp/linktasks.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/gettask.h"
#include "mftp/request/launch.h"
#include "mftp/request/posttask.h"
#include "mftp/request/streamtask.h"
#include "mftp/upload/checksummer.h"
#include "mftp/upload/ratecontroller.h"
#include "servicefixture.h"
#include "support/logcapture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace TestSupport;

namespace {

// The key expected in a links request while the settings hold none. linksKeyIsNeverLogged searches
// for this text, so it proves something only as long as linksByUsername confirms that this is the
// key really sent.
const QString BuiltInKey = QStringLiteral("Qx7rTnWp5vHk2mLs9bGzYc4fJd8eRu");

// Every Qt message of the test, to look for secrets in.
QStringList s_qtMessages;
// The handler that was active before the test: keepMessage passes messages on to it, and
// cleanupTestCase puts it back.
QtMessageHandler s_previousHandler = nullptr;

// A message handler is a plain function pointer and cannot carry an object, so the messages are
// collected in a file-level list. Passing them on keeps them visible in the test output.
void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_qtMessages.append(message);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// A task whose start fails at once, as a task with a bad argument does.
class RefusingTask : public Mftp::NetworkRequest
{
    Q_OBJECT

public:
    // The server path can stay empty because start() fails before any address is needed.
    explicit RefusingTask(MNetworkAccessManager *manager)
        : NetworkRequest(ServerPath(), manager)
    {}
    QString describe() const override { return QStringLiteral("REFUSE"); }
    // Sends nothing and emits nothing itself, so a finished() signal seen for this task has to
    // come from the way the launcher handles the returned error.
    Error start() override { return Error(Error::InvalidRequest, QStringLiteral("bad argument")); }
    void parseData(const QByteArray &) override {}
};

} // namespace

// The tests share one running service and one network manager. Each test launches its own task and
// holds it in a unique_ptr, and init() resets the fixture in between.
class RequestTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void getTaskTargets_data();
    void getTaskTargets();
    void getTaskKeepsTheBody();
    void tokenOnlyForTheServersOwnHosts_data();
    void tokenOnlyForTheServersOwnHosts();
    void postBodies_data();
    void postBodies();
    void streamArrivesInOrder();
    void streamOfAFailedReplyHandsOnNoChunk();
    void launcherWhoseStartFails();
    void linksByUsername();
    void linksByCustomerGroup();
    void failedLinksRequest();
    void linksKeyComesFromTheSettings();
    void linksKeyIsNeverLogged();
    void initializeSetsUpTheLayer();

private:
    // Waits for the one finished() of a launched task (after the launcher returned).
    void waitForEnd(Mftp::NetworkRequest *task, int timeoutMs = 30000);

    // Declared before the manager, so it is destroyed after it: the manager goes first, while the
    // service still exists.
    ServiceFixture m_fixture;
    MNetworkAccessManager m_manager;
};

void RequestTasksTest::initTestCase()
{
    // Installed before the service starts, so messages from the start are kept as well.
    s_previousHandler = qInstallMessageHandler(keepMessage);
    QVERIFY(m_fixture.start());
    // Stored once for the whole run. Several tests read this file, so it has to outlast the reset
    // in init().
    QVERIFY(m_fixture.service.putFile(QStringLiteral("user/dev/x"), "the x file"));
}

void RequestTasksTest::init()
{
    // Runs before each test and each data row. launcherWhoseStartFails relies on it when it
    // expects a request count of exactly 0.
    m_fixture.reset();
}

void RequestTasksTest::cleanupTestCase()
{
    // Taken out before the program ends, so that no late message reaches keepMessage after its
    // list has been destroyed.
    qInstallMessageHandler(s_previousHandler);
}

// The spy is created after the launch, which works because a task reports its end in a later event
// and not inside the launcher. launcherWhoseStartFails checks that rule for the hardest case, a
// start that fails at once.
void RequestTasksTest::waitForEnd(Mftp::NetworkRequest *task, int timeoutMs)
{
    QSignalSpy spy(task, &Mftp::NetworkRequest::finished);
    QVERIFY(spy.wait(timeoutMs));
    // Delivers whatever is still queued, so a second finished() would be counted and fail the
    // check below.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    // The signal carries the task's id as its first argument, by which an owner of several tasks
    // can tell them apart.
    QCOMPARE(spy.first().first().toInt(), task->id());
}

void RequestTasksTest::getTaskTargets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Mftp::QStringHash>("parameters");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("relative path")
        << "user/dev/x" << Mftp::QStringHash() << QByteArray("/mfs/user/dev/x");
    // Gives the same target as the relative form; the leading slash must not lead to a double one
    // after /mfs.
    QTest::newRow("absolute path")
        << "/user/dev/x" << Mftp::QStringHash() << QByteArray("/mfs/user/dev/x");
    QTest::newRow("parameters") << "user/dev/x" << Mftp::QStringHash{{"mode", "list"}}
                                << QByteArray("/mfs/user/dev/x?mode=list");
    // The name begins with http but is no address. A test for those four letters alone would take
    // it for a whole address and leave out the /mfs/ prefix.
    QTest::newRow("relative path beginning with http")
        << "httpdocs/x" << Mftp::QStringHash() << QByteArray("/mfs/httpdocs/x");
}

void RequestTasksTest::getTaskTargets()
{
    QFETCH(QString, path);
    QFETCH(Mftp::QStringHash, parameters);
    QFETCH(QByteArray, target);
    // The launcher creates and starts the task and returns it; the unique_ptr takes ownership. The
    // request itself proceeds once waitForEnd runs the event loop.
    std::unique_ptr<Mftp::GetTask> task(Mftp::launch<Mftp::GetTask>(path, &m_manager, parameters));
    // The description repeats the path as the caller gave it, so the absolute row reads GET
    // /user/dev/x and not the resolved target.
    QCOMPARE(task->describe(), QStringLiteral("GET ") + path);
    waitForEnd(task.get());
    QCOMPARE(m_fixture.service.lastRequest().target, target);
    QCOMPARE(m_fixture.service.lastRequest().header("Authorization"), QByteArray("Bearer token-1"));
}

void RequestTasksTest::getTaskKeepsTheBody()
{
    // A whole address is sent unchanged.
    const QString url = m_fixture.base() + QStringLiteral("/mfs/user/dev/x");
    std::unique_ptr<Mftp::GetTask> task(Mftp::launch<Mftp::GetTask>(url, &m_manager));
    waitForEnd(task.get());
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QCOMPARE(task->body(), QByteArray("the x file"));
    QCOMPARE(m_fixture.service.lastRequest().target, QByteArray("/mfs/user/dev/x"));

    // A body cut short by the transport is no success, whatever the status.
    m_fixture.service.setFault(QStringLiteral("/mfs/user/cut"),
                               Fault::truncatedBody(QByteArray(50000, 'c'), 1000));
    std::unique_ptr<Mftp::GetTask> cut(
        Mftp::launch<Mftp::GetTask>(QStringLiteral("user/cut"), &m_manager));
    waitForEnd(cut.get());
    QCOMPARE(cut->requestError().type(), int(Error::UnkownError));
    // The part that did arrive is not handed out, so a caller cannot mistake it for the whole
    // file.
    QVERIFY(cut->body().isEmpty());

    // Nothing was ever stored under this path, so the service's own answer for a missing file is
    // what gets mapped to DoesNotExist.
    std::unique_ptr<Mftp::GetTask> missing(
        Mftp::launch<Mftp::GetTask>(QStringLiteral("user/none"), &m_manager));
    waitForEnd(missing.get());
    QCOMPARE(missing->requestError().type(), int(Error::DoesNotExist));
    QVERIFY(missing->body().isEmpty());
}

void RequestTasksTest::tokenOnlyForTheServersOwnHosts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("bearer");
    // Three kinds of task with two hosts each give six rows, since each task type has to decide
    // about the token correctly.
    for (const QString &kind :
         {QStringLiteral("get"), QStringLiteral("post"), QStringLiteral("stream")}) {
        QTest::addRow("%s to a server root", qPrintable(kind)) << kind << "127.0.0.1" << true;
        // The same service under another name is not one of the roots.
        QTest::addRow("%s elsewhere", qPrintable(kind)) << kind << "localhost" << false;
    }
}

void RequestTasksTest::tokenOnlyForTheServersOwnHosts()
{
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(bool, bearer);
    // Needed for the post rows only; the get and stream rows read the file stored in initTestCase.
    m_fixture.service.setHandler("POST",
                                 QStringLiteral("/mfs/user/dev/x"),
                                 [](const RecordedRequest &) { return Reply::ok("<ok/>"); });
    // The port is known only once the service runs, so the data rows carry just the host and the
    // address is put together here.
    const QString url =
        QStringLiteral("https://%1:%2/mfs/user/dev/x").arg(host).arg(m_fixture.service.port());
    std::unique_ptr<Mftp::NetworkRequest> task;
    if (kind == QLatin1String("get"))
        task.reset(Mftp::launch<Mftp::GetTask>(url, &m_manager));
    else if (kind == QLatin1String("post"))
        task.reset(Mftp::launch<Mftp::PostTask>(url, &m_manager, Mftp::QStringHash()));
    else
        task.reset(Mftp::launch<Mftp::StreamTask>(url, &m_manager, Mftp::QStringHash()));
    waitForEnd(task.get());
    // The request must succeed with and without the token. Otherwise a missing header below could
    // simply mean that this request never arrived.
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QCOMPARE(m_fixture.service.lastRequest().hasHeader("Authorization"), bearer);
}

void RequestTasksTest::postBodies_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("sentType");
    // Without data the content type falls back to the form type, although the parameters travel in
    // the address and the body is empty.
    QTest::newRow("parameters only")
        << QByteArray() << QByteArray() << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("data") << QByteArray("{\"a\":[1,2]}") << QByteArray("application/json")
                          << QByteArray("application/json");
}

void RequestTasksTest::postBodies()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, sentType);
    m_fixture.service.setHandler("POST",
                                 QStringLiteral("/mfs/files/x"),
                                 [](const RecordedRequest &) { return Reply::ok("<ok/>"); });
    // The space makes the parameter pass through encoding and decoding; it has to come back from
    // the query unchanged.
    const Mftp::QStringHash params{{QStringLiteral("p"), QStringLiteral("v 1")}};
    // The two launcher calls use different constructors: the first has no body argument at all,
    // the second takes data, content type and then the parameters.
    std::unique_ptr<Mftp::PostTask> task(
        data.isEmpty() ? Mftp::launch<Mftp::PostTask>(QStringLiteral("files/x"), &m_manager, params)
                       : Mftp::launch<Mftp::PostTask>(QStringLiteral("files/x"),
                                                      &m_manager,
                                                      data,
                                                      contentType,
                                                      params));
    QCOMPARE(task->describe(), QStringLiteral("POST files/x"));
    waitForEnd(task.get());
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QCOMPARE(task->body(), QByteArray("<ok/>"));
    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/mfs/files/x"));
    QCOMPARE(request.query().queryItemValue(QStringLiteral("p")), QStringLiteral("v 1"));
    // Holds for both rows: the parameters never move into the body, so the row without data posts
    // an empty one.
    QCOMPARE(request.body, data);
    QCOMPARE(request.header("Content-Type"), sentType);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
}

void RequestTasksTest::streamArrivesInOrder()
{
    // A listing of a few megabytes arrives as several chunks, in order.
    QByteArray listing;
    // Each line has its own number, so a lost, repeated or swapped chunk changes the text. The
    // loop runs until the listing has at least 3 * 1024 * 1024 = 3145728 bytes.
    for (int i = 0; listing.size() < 3 * 1024 * 1024; ++i)
        listing += "<file name=\"f" + QByteArray::number(i) + "\"/>\n";
    QVERIFY(m_fixture.service.putFile(QStringLiteral("user/listing"), listing));
    std::unique_ptr<Mftp::StreamTask> task(
        Mftp::launch<Mftp::StreamTask>(QStringLiteral("user/listing"),
                                       &m_manager,
                                       Mftp::QStringHash()));
    QByteArray received;
    int chunks = 0;
    // Connecting after the launch loses nothing, because chunks are delivered only when the event
    // loop runs in waitForEnd.
    connect(task.get(), &Mftp::NetworkRequest::streamed, this, [&](const QByteArray &chunk) {
        received += chunk;
        ++chunks;
    });
    QCOMPARE(task->describe(), QStringLiteral("STREAM user/listing"));
    waitForEnd(task.get());
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    // A single chunk would mean that the reply was gathered first and not streamed. The count is
    // printed on failure.
    QVERIFY2(chunks > 1, qPrintable(QString::number(chunks)));
    // Comparing the sizes first makes lost data show up as two numbers before the contents are
    // compared.
    QCOMPARE(received.size(), listing.size());
    QVERIFY(received == listing);
}

void RequestTasksTest::streamOfAFailedReplyHandsOnNoChunk()
{
    // The error body names the lock: it decides the outcome and is no data.
    m_fixture.service.setFault(QStringLiteral("/mfs/user/locked"),
                               Fault::status(481,
                                             Reply::errorBody(1, "locked", {}, "EXPIRE_LOCK")));
    std::unique_ptr<Mftp::StreamTask> task(
        Mftp::launch<Mftp::StreamTask>(QStringLiteral("user/locked"),
                                       &m_manager,
                                       Mftp::QStringHash()));
    QByteArray received;
    // Collects anything handed on, so even a part of the error body would make the final check
    // fail.
    connect(task.get(), &Mftp::NetworkRequest::streamed, this, [&](const QByteArray &chunk) {
        received += chunk;
    });
    waitForEnd(task.get());
    // The error type comes from the cause in the body as well as the failed status, so the task
    // has to read the body itself while keeping it from the listeners.
    QCOMPARE(task->requestError().type(), int(Error::ReadExpireLock));
    QVERIFY(received.isEmpty());
}

void RequestTasksTest::launcherWhoseStartFails()
{
    // The launcher gives back a usable task even when the start fails, so the owner handles this
    // case like any other failed request.
    std::unique_ptr<RefusingTask> task(Mftp::launch<RefusingTask>(&m_manager));
    QSignalSpy spy(task.get(), &Mftp::NetworkRequest::finished);
    // Not within the launcher: in a later event, once.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(5000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), task->id());
    // The error that start() returned arrives unchanged, type and text, at the place where errors
    // of sent requests are found too.
    QCOMPARE(task->requestError(), Error(Error::InvalidRequest, QStringLiteral("bad argument")));
    QCOMPARE(m_fixture.service.requestCount(), 0);

    // An id the owner gives before the start is the one its end carries.
    std::unique_ptr<RefusingTask> numbered(Mftp::launchWithId<RefusingTask>(4242, &m_manager));
    // The id is set before start() runs, so even a start that fails at once reports 4242 and the
    // owner can match it.
    QSignalSpy numberedSpy(numbered.get(), &Mftp::NetworkRequest::finished);
    QVERIFY(numberedSpy.wait(5000));
    QCOMPARE(numberedSpy.first().first().toInt(), 4242);
}

void RequestTasksTest::linksByUsername()
{
    m_fixture.service.setHandler(
        "GET",
        QStringLiteral("/rest/info/linksByUsername/.*"),
        [](const RecordedRequest &) {
            // The reply leaves out supportEmail on purpose of the checks below, and its
            // displayName is not among the link kinds compared.
            return Reply::ok(
                "<links><host>h.example</host><facebookLink>fb</facebookLink>"
                "<supportLink>sup</supportLink><upgradeLink>up</upgradeLink><faqLink>faq</faqLink>"
                "<homePageLink>home</homePageLink><changeCreditCardLink>cc</changeCreditCardLink>"
                "<photosHost>ph</photosHost><renewSubscriptionLink>renew</renewSubscriptionLink>"
                "<displayName>Someone</displayName></links>");
        });
    std::unique_ptr<Mftp::GetLinksByUsernameTask> task(
        Mftp::launch<Mftp::GetLinksByUsernameTask>(QStringLiteral("alice"), &m_manager));
    waitForEnd(task.get());
    const Mftp::Links links = task->result();
    QVERIFY(links.ok);
    QVERIFY(links.message.isEmpty());
    QCOMPARE(links.url(Mftp::Links::Facebook), QStringLiteral("fb"));
    QCOMPARE(links.url(Mftp::Links::Support), QStringLiteral("sup"));
    QCOMPARE(links.url(Mftp::Links::Upgrade), QStringLiteral("up"));
    QCOMPARE(links.url(Mftp::Links::Faq), QStringLiteral("faq"));
    QCOMPARE(links.url(Mftp::Links::HomePage), QStringLiteral("home"));
    QCOMPARE(links.url(Mftp::Links::ChangeCreditCard), QStringLiteral("cc"));
    QCOMPARE(links.url(Mftp::Links::Host), QStringLiteral("h.example"));
    QCOMPARE(links.url(Mftp::Links::PhotosHost), QStringLiteral("ph"));
    QCOMPARE(links.url(Mftp::Links::RenewSubscription), QStringLiteral("renew"));
    // Listed kinds are present even when the reply has no text for them.
    QVERIFY(links.urls.contains(Mftp::Links::SupportEmail));
    QVERIFY(links.url(Mftp::Links::SupportEmail).isEmpty());
    QVERIFY(links.url(4).isEmpty());
    // The nine kinds checked with text above plus the empty SupportEmail make ten; displayName
    // adds no entry.
    QCOMPARE(links.urls.size(), 10);

    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.path, QByteArray("/rest/info/linksByUsername/alice"));
    // The key travels as a query parameter and is therefore part of the address, which is why
    // linksKeyIsNeverLogged looks at every logged line.
    QCOMPARE(request.query().queryItemValue(QStringLiteral("APIKEY")), BuiltInKey);
    QCOMPARE(request.header("Accept"), QByteArray("application/xml"));
    // No bearer token for the links, although the user has one.
    QVERIFY(!request.hasHeader("Authorization"));
}

void RequestTasksTest::linksByCustomerGroup()
{
    m_fixture.service.setHandler(
        "GET",
        QStringLiteral("/rest/info/linksByBrand/.*"),
        [](const RecordedRequest &) {
            // Contains photosHost although this task does not list that kind, so the test can see
            // that it is dropped.
            return Reply::ok(
                "<links><host>h</host><faqLink>faq</faqLink><photosHost>ph</photosHost></links>");
        });
    std::unique_ptr<Mftp::GetLinksByCustomerGroupTask> task(
        Mftp::launch<Mftp::GetLinksByCustomerGroupTask>(QStringLiteral("BRAND1"), &m_manager));
    QCOMPARE(task->describe(), QStringLiteral("GetLinksByCustomerGroup"));
    waitForEnd(task.get());
    const Mftp::Links links = task->result();
    QVERIFY(links.ok);
    // Seven kinds are listed for this task. The reply fills two of them, host and faq; the others
    // are present without text, and photosHost is not counted.
    QCOMPARE(links.urls.size(), 7);
    QCOMPARE(links.url(Mftp::Links::Faq), QStringLiteral("faq"));
    QCOMPARE(links.url(Mftp::Links::Host), QStringLiteral("h"));
    QVERIFY(!links.urls.contains(Mftp::Links::PhotosHost));
    // The address speaks of a brand while the task and its description speak of a customer group;
    // both names mean the same request here.
    QCOMPARE(m_fixture.service.lastRequest().path, QByteArray("/rest/info/linksByBrand/BRAND1"));
    QVERIFY(!m_fixture.service.lastRequest().hasHeader("Authorization"));
}

void RequestTasksTest::failedLinksRequest()
{
    // The body is a valid links document, so it would be read without trouble if the task ignored
    // the status.
    m_fixture.service.setFault(QStringLiteral("/rest/info/linksByUsername/bob"),
                               Fault::status(401, "<links><faqLink>faq</faqLink></links>"));
    std::unique_ptr<Mftp::GetLinksByUsernameTask> task(
        Mftp::launch<Mftp::GetLinksByUsernameTask>(QStringLiteral("bob"), &m_manager));
    waitForEnd(task.get());
    QCOMPARE(task->requestError().type(), int(Error::AuthenticationError));
    const Mftp::Links links = task->result();
    QVERIFY(!links.ok);
    // The body of a failed reply is not read.
    QVERIFY(links.url(Mftp::Links::Faq).isEmpty());
}

void RequestTasksTest::linksKeyComesFromTheSettings()
{
    {
        // The inner block destroys the store before the task is launched, so the key is written
        // out by then. Organization and application name have to be the ones under which the link
        // tasks look it up.
        QSettings store(QSettings::NativeFormat,
                        QSettings::UserScope,
                        WhiteLabel::currentOrganizationName(),
                        WhiteLabel::currentApplicationName());
        store.setValue(QStringLiteral("security/linksapikey"), QStringLiteral("AnotherKey123"));
    }
    std::unique_ptr<Mftp::GetLinksByUsernameTask> task(
        Mftp::launch<Mftp::GetLinksByUsernameTask>(QStringLiteral("carol"), &m_manager));
    waitForEnd(task.get());
    {
        // Removed before the comparison below, because a failing QCOMPARE leaves the function at
        // once and would leave the changed key behind for the tests that expect the built-in one.
        QSettings store(QSettings::NativeFormat,
                        QSettings::UserScope,
                        WhiteLabel::currentOrganizationName(),
                        WhiteLabel::currentApplicationName());
        store.remove(QStringLiteral("security/linksapikey"));
    }
    QCOMPARE(m_fixture.service.lastRequest().query().queryItemValue(QStringLiteral("APIKEY")),
             QStringLiteral("AnotherKey123"));
}

void RequestTasksTest::linksKeyIsNeverLogged()
{
    // Two separate channels are watched: this object holds the lines of the application's own log,
    // while keepMessage holds what goes through Qt's message handler.
    LogCapture log;
    // Drops what earlier tests produced, so a hit can only come from the requests made here.
    s_qtMessages.clear();
    // A failure with a detailed error body, a failure without one, a stall
    // that times out is too slow for a test: a reset stands in for it.
    m_fixture.service.setFault(QStringLiteral("/rest/info/linksByUsername/dave"),
                               Fault::status(500, Reply::errorBody(77, "broken", "reason")));
    m_fixture.service.setFault(QStringLiteral("/rest/info/linksByUsername/erin"),
                               Fault::status(503, "no xml"));
    m_fixture.service.setFault(QStringLiteral("/rest/info/linksByUsername/frank"), Fault::reset());
    for (const QString &user :
         {QStringLiteral("dave"), QStringLiteral("erin"), QStringLiteral("frank")}) {
        std::unique_ptr<Mftp::GetLinksByUsernameTask> task(
            Mftp::launch<Mftp::GetLinksByUsernameTask>(user, &m_manager));
        waitForEnd(task.get());
        // The request has to fail, otherwise the error paths whose texts are searched here would
        // not have run.
        QVERIFY(task->requestError().type() != Error::NoError);
        // Not in the error the owner may show or log either.
        QVERIFY2(!task->requestError().toString().contains(BuiltInKey),
                 qPrintable(task->requestError().toString()));
    }
    // (The network stack sends a request again once after a reset.)
    QVERIFY(m_fixture.service.requestCount() >= 3);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(BuiltInKey), qPrintable(line));
    // qAsConst keeps the loop from detaching, and so copying, the shared list.
    for (const QString &line : qAsConst(s_qtMessages))
        QVERIFY2(!line.contains(BuiltInKey), qPrintable(line));
}

void RequestTasksTest::initializeSetsUpTheLayer()
{
    // Initialization sets up objects for the whole process, so this test stands last. A test that
    // called initialize earlier would break this first check.
    QVERIFY(!Mftp::checksummer());
    Mftp::ServerRoots roots;
    // The address sits two levels deep, under the key default in both maps. Pointing it at the
    // test service lets the request further down be answered.
    roots[QStringLiteral("default")][QStringLiteral("default")] = m_fixture.base();
    // A default-constructed Error stands for success, so this compares the full error and shows
    // its text on failure.
    QCOMPARE(Mftp::initialize("Desktop_Init 2.0", "Init Device", roots), Error());
    QVERIFY(Mftp::checksummer());
    // It is not enough that the checksummer exists; its worker thread must be running when
    // initialize returns.
    QVERIFY(Mftp::checksummer()->workerThread()->isRunning());
    QVERIFY(RateController::instance());
    QCOMPARE(RateController::instance()->maxUploads(), 6);
    QCOMPARE(RateController::instance()->rate(), qint64(0));

    // A request of a task that names no device.
    std::unique_ptr<Mftp::GetTask> task(
        Mftp::launch<Mftp::GetTask>(QStringLiteral("user/dev/x"), &m_manager));
    waitForEnd(task.get());
    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.header("User-Agent"), QByteArray("Desktop_Init 2.0"));
    // The device name is sent in Base64, so Init Device with its space becomes SW5pdCBEZXZpY2U= in
    // the header.
    QCOMPARE(request.header("X-Mfs-DeviceName-Base64"), QByteArray("Init Device").toBase64());
}

// The application object is created before the test object, so the network manager member already
// finds one when it is constructed.
QTEST_GUILESS_MAIN(RequestTasksTest)
#include "tst_requesttasks.moc"

// The share-token store and the sharing actions against the test service.
#include "connectionfixture.h"
#include "mftp/tasks/listtasks.h"
#include "mftp/tasks/sharetasks.h"
#include "mftp/token/tokenstore.h"
#include "support/logcapture.h"

#include <QTest>

using namespace TestSupport;

namespace {

// Drives a token store and the share requests that depend on it, with a local test service giving
// the answers. The store is a singleton created once for the whole run; it reads the user name and
// the time through functions that return the two variables here, so a test steers it by assigning
// to them. Some tests ask the store directly and collect what comes back, others start a share
// task on the connection, which first needs a token and then reports its outcome both in its own
// error and in the shared request record. Answers come in through the event loop, so the tests
// poll for them. Because the store outlives each test, its current token can come from an earlier
// one.
QString s_userName = QStringLiteral("testuser");
// Moved by hand in milliseconds, so that a timeout of ten seconds can be tested without waiting
// for it.
qint64 s_clock = 0;

// Holds the user name as fixed text, so counting and faults match only while s_userName is
// "testuser".
const QString CreateTokenPath = QStringLiteral("/rest/token/testuser/createToken");

// One requester's answers.
struct Answers
{
    // Both lists grow together, one entry per answer, so the same index in each belongs to the
    // same answer. On failure a token is still appended next to the error.
    QList<MToken> tokens;
    QList<Error> errors;

    TokenStore::Callback callback()
    {
        // Captures this, so the Answers object must stay in place until its request has been
        // answered.
        return [this](MToken token, Error error) {
            tokens.append(token);
            errors.append(error);
        };
    }
};

// Builds the record a removal task works on. The action selects the request: 1 goes to
// unshareFolderShare and 0 to leaveFolderShare. The test holds on to the shared pointer to read
// the outcome from the record afterwards.
std::shared_ptr<Mftp::RemoveShareRequestData> removal(const QString &uuid, int action)
{
    auto data = std::make_shared<Mftp::RemoveShareRequestData>();
    data->uuid = uuid;
    data->action = action;
    return data;
}

} // namespace

class ShareTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tokenReader_data();
    void tokenReader();
    void twoRequestersOneFetch();
    void duplicateIsDropped();
    void failedFetches_data();
    void failedFetches();
    void silenceIsAbortedAfterTenSeconds();
    void emptyUserName();
    void requesterDeletedBeforeTheAnswer();
    void callbackRegisteringAgain();

    void unshare();
    void unshareNotDone();
    void leaveIsNotChecked();
    void tokenErrorReachesTheRecord();
    void abortWhileWaitingForTheShareToken();
    void uuidArrivesEncoded();
    void createShare();
    void shareList();

private:
    int createTokenRequests() const;
    // Usable only after initTestCase() has created the instance.
    TokenStore *store() const { return TokenStore::instance(); }

    ConnectionFixture m;
};

void ShareTasksTest::initTestCase()
{
    QVERIFY(m.start());
    // The user name is fetched through the function when needed, not stored at creation;
    // emptyUserName() relies on this when it changes the name later. The second function returns
    // true and leaves the network request as it is.
    TokenStore::create([] { return s_userName; }, [](QNetworkRequest &) { return true; });
    QVERIFY(store());
    store()->setClock([] { return s_clock; });
}

// Qt Test runs this before each test function and again before each data row. The tests compare
// exact request counts, so they depend on this reset, and the name is restored here even if
// emptyUserName() stops halfway.
void ShareTasksTest::init()
{
    m.reset();
    s_userName = QStringLiteral("testuser");
    s_clock = 1000000;
}

int ShareTasksTest::createTokenRequests() const
{
    int count = 0;
    // Adds one for each recorded request whose path matches in full; share requests are left out.
    // Comparing this number with requestCount() therefore shows whether anything but token fetches
    // reached the service.
    for (const RecordedRequest &request : m.fixture.service.requests())
        count += request.path == CreateTokenPath.toUtf8();
    return count;
}

void ShareTasksTest::tokenReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("authToken");
    QTest::addColumn<QString>("username");

    QTest::newRow("compact") << QByteArray(
        "<token><authToken>t1</authToken><username>anna</username></token>")
                             << true << "t1"
                             << "anna";
    QTest::newRow("spaced") << QByteArray(
        "<token>\n  <username>anna</username>\n  <authToken>t1</authToken>\n</token>")
                            << true << "t1"
                            << "anna";
    // A repeated element overwrites the earlier value instead of being joined to it or ending the
    // parse.
    QTest::newRow("later element wins")
        << QByteArray("<token><authToken>a</authToken><authToken>b</authToken></token>") << true
        << "b"
        << "";
    // The valid flag speaks only for the XML: a well-formed document without a matching element is
    // valid and still has an empty authToken.
    QTest::newRow("element names are case-sensitive")
        << QByteArray("<token><AuthToken>t1</AuthToken></token>") << true << ""
        << "";
    QTest::newRow("not XML") << QByteArray("{\"authToken\": \"t1\"}") << false << ""
                             << "";
    // The opposite case: the value was read before the parser met the early end, so authToken is
    // filled although the token is not valid. Callers cannot judge by authToken alone.
    QTest::newRow("cut short") << QByteArray("<token><authToken>t1</authToken>") << false << "t1"
                               << "";
}

void ShareTasksTest::tokenReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, valid);
    QFETCH(QString, authToken);
    QFETCH(QString, username);

    QXmlStreamReader reader(xml);
    const MToken token(reader);
    QCOMPARE(token.valid, valid);
    QCOMPARE(token.authToken, authToken);
    QCOMPARE(token.username, username);
}

void ShareTasksTest::twoRequestersOneFetch()
{
    LogCapture log;
    Answers first;
    Answers second;
    // The addresses of these integers serve as the requesters' identities; their values do not
    // matter.
    int a = 0;
    int b = 0;
    store()->request(&a, first.callback());
    store()->request(&b, second.callback());
    QTRY_COMPARE(first.tokens.size() + second.tokens.size(), 2);
    // The second request came in before the event loop ran, so it joined the first one and a
    // single answer served both.
    QCOMPARE(createTokenRequests(), 1);
    QCOMPARE(first.tokens.first().authToken, QStringLiteral("share-1"));
    QCOMPARE(second.tokens.first().authToken, QStringLiteral("share-1"));
    QCOMPARE(first.errors.first().type(), int(Error::NoError));
    QVERIFY(first.tokens.first().valid);

    const RecordedRequest request = m.service().lastRequest();
    // The token fetch itself is authorised with the connection's bearer token, not with a share
    // token.
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Desktop_Test 1.0.0.1 Linux x86_64"));
    QCOMPARE(log.count(QStringLiteral("TRACE TStore - Getting token for 2 receivers")), 1);
}

void ShareTasksTest::duplicateIsDropped()
{
    LogCapture log;
    Answers answers;
    int a = 0;
    store()->request(&a, answers.callback());
    store()->request(&a, answers.callback());
    // Checked before the event loop runs, so the warning has to be written inside request()
    // itself. The text ends at "0x" because the address after it changes from run to run.
    QCOMPARE(log.count(QStringLiteral("WARN TStore - Duplicate token request : 0x")), 1);
    QTRY_COMPARE(answers.tokens.size(), 1);
    // Gives a wrongly kept second request time to be answered before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(answers.tokens.size(), 1);
}

void ShareTasksTest::failedFetches_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("401") << 401 << Reply::errorBody(401, "Unauthorized");
    QTest::newRow("200, not XML") << 200 << QByteArray("{\"authToken\": \"x\"}");
    // This body is well-formed, so the parse alone would pass it; the store has to treat the empty
    // authToken as a failure too.
    QTest::newRow("200, no authToken")
        << 200 << QByteArray("<token><username>testuser</username></token>");
}

void ShareTasksTest::failedFetches()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    // A token to keep: a failed fetch leaves it current.
    Answers earlier;
    int a = 0;
    store()->request(&a, earlier.callback());
    QTRY_COMPARE(earlier.tokens.size(), 1);
    // A copy taken before the fault is set, to compare with after the failed fetch.
    const MToken kept = store()->currentToken();
    QVERIFY(!kept.authToken.isEmpty());

    m.service().setFault(CreateTokenPath, Fault::status(status, body));
    Answers first;
    Answers second;
    int b = 0;
    // The same requester may ask again here without being dropped as a duplicate, since its
    // earlier request has been answered.
    store()->request(&a, first.callback());
    store()->request(&b, second.callback());
    QTRY_COMPARE(first.errors.size() + second.errors.size(), 2);
    // One failed fetch must reach both waiting requesters, each with an error type and a text. The
    // type is the same for a bad status and for an unusable body.
    for (const Error &error : {first.errors.first(), second.errors.first()}) {
        QCOMPARE(error.type(), int(Error::UnkownError));
        QVERIFY(!error.message().isEmpty());
    }
    QCOMPARE(store()->currentToken().authToken, kept.authToken);
}

void ShareTasksTest::silenceIsAbortedAfterTenSeconds()
{
    m.service().setFault(CreateTokenPath, Fault::stallAfterHeaders("<token/>"));
    Answers answers;
    int a = 0;
    store()->request(&a, answers.callback());
    // The clock may move only once the service holds the request open; otherwise the fetch might
    // not have begun before the time is changed.
    QTRY_COMPARE(m.service().activeStalls(), 1);

    // The fetch began at 1000000, so the clock now reads 1010000 and the elapsed time is exactly
    // 10000. The limit has to be exceeded, not just reached, which happens at 1010001 below.
    s_clock += 10000; // at the deadline: still waiting
    store()->tick();
    // Lets the event loop run, so that an abort made too early would show up in the answers.
    QTest::qWait(50);
    QVERIFY(answers.errors.isEmpty());

    s_clock += 1; // past it: the next tick aborts
    store()->tick();
    QTRY_COMPARE(answers.errors.size(), 1);
    QCOMPARE(answers.errors.first().type(), int(Error::UnkownError));
    QVERIFY(!answers.errors.first().message().isEmpty());
}

void ShareTasksTest::emptyUserName()
{
    s_userName.clear();
    Answers answers;
    int a = 0;
    store()->request(&a, answers.callback());
    QTRY_COMPARE(answers.errors.size(), 1);
    QCOMPARE(answers.errors.first().message(), QStringLiteral("No username detected"));
    // The error comes from the store itself, before anything is sent to the service.
    QCOMPARE(createTokenRequests(), 0);

    // The next request starts a new cycle.
    s_userName = QStringLiteral("testuser");
    store()->request(&a, answers.callback());
    QTRY_COMPARE(answers.errors.size(), 2);
    QCOMPARE(answers.errors.last().type(), int(Error::NoError));
    // Still one fetch in total, and it belongs to the second request.
    QCOMPARE(createTokenRequests(), 1);
}

void ShareTasksTest::requesterDeletedBeforeTheAnswer()
{
    m.tree().addShare(QStringLiteral("s-1"),
                      {QStringLiteral("/testuser/Mivra/Sync/T"),
                       QStringLiteral("testuser"),
                       QStringLiteral("T")});
    const auto data = removal(QStringLiteral("s-1"), 0);
    // The task is destroyed before the event loop runs, while the store still has it down as
    // waiting for a token.
    delete m.connection->clearShare(data); // registered, then gone

    // The store serves the others, and the deleted task is never called.
    Answers answers;
    int a = 0;
    store()->request(&a, answers.callback());
    QTRY_COMPARE(answers.tokens.size(), 1);
    QTest::qWait(50);
    // Only token fetches went out. Together with the untouched record and the share that is still
    // there, this shows that the deleted task did nothing when the token came.
    QCOMPARE(m.service().requestCount(), createTokenRequests());
    QCOMPARE(data->errorCode, 0);
    QVERIFY(m.tree().hasShare(QStringLiteral("s-1")));
}

void ShareTasksTest::callbackRegisteringAgain()
{
    Answers again;
    int a = 0;
    QList<QString> first;
    // The lambda refers to locals of this test, which stay alive because the test waits for the
    // second answer before it returns.
    store()->request(&a, [&](MToken token, Error) {
        first.append(token.authToken);
        // Asks for the same requester that is just being answered. The store must have taken it
        // off its waiting entries before the callback, or this request would be dropped as a
        // duplicate.
        store()->request(&a, again.callback()); // must not deadlock
    });
    QTRY_COMPARE(again.tokens.size(), 1);
    QCOMPARE(first.size(), 1);
    // The nested request is not given the token just delivered: it starts a fetch of its own, and
    // the two tokens differ.
    QCOMPARE(createTokenRequests(), 2);
    QVERIFY(again.tokens.first().authToken != first.first());
}

void ShareTasksTest::unshare()
{
    m.tree().addShare(QStringLiteral("s-1"),
                      {QStringLiteral("/testuser/Mivra/Sync/T"),
                       QStringLiteral("testuser"),
                       QStringLiteral("T")});
    const auto data = removal(QStringLiteral("s-1"), 1);
    data->errorCode = 99; // overwritten by the outcome
    // Two requests happen in this wait: the task first gets a share token and then posts the
    // action, so the last recorded request is the action.
    const auto ended = waitFor(m.connection->clearShare(data));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(data->errorCode, 0);
    QVERIFY(!m.tree().hasShare(QStringLiteral("s-1")));

    const RecordedRequest request = m.service().lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/rest/webrest/testuser/action/unshareFolderShare"));
    // Two credentials travel together: the share token in the query and the connection's bearer
    // token in the header.
    QCOMPARE(request.query().queryItemValue(QStringLiteral("authToken")), m.tree().shareToken());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    QCOMPARE(request.body, QByteArray("uuid=s-1&deleteMembersFolder=true"));
}

void ShareTasksTest::unshareNotDone()
{
    m.service().setHandler("POST",
                           QStringLiteral("/rest/webrest/testuser/action/unshareFolderShare"),
                           [](const RecordedRequest &) {
                               // The HTTP status is a success and only the body says FAILED, so
                               // the task has to read the operation's text to notice it.
                               return Reply::ok(
                                   "<sharedFolder uuid=\"s-1\"><operation type=\"delete\">"
                                   "FAILED</operation></sharedFolder>");
                           });
    const auto data = removal(QStringLiteral("s-1"), 1);
    const auto ended = waitFor(m.connection->clearShare(data));
    QCOMPARE(data->errorCode, int(Error::UnkownError));
    QCOMPARE(data->errorMessage, QStringLiteral("Shared folder was not unshared as expected"));
    // The task and the record must tell the same story, since a caller may look at either one.
    QCOMPARE(ended->requestError().message(), data->errorMessage);
}

void ShareTasksTest::leaveIsNotChecked()
{
    // The answer has nothing to do with shares, yet leaving counts as done: for this action a
    // successful status is enough, unlike unshare.
    m.service().setHandler("POST",
                           QStringLiteral("/rest/webrest/testuser/action/leaveFolderShare"),
                           [](const RecordedRequest &) { return Reply::ok("<nothing/>"); });
    const auto data = removal(QStringLiteral("s-1"), 0);
    const auto ended = waitFor(m.connection->clearShare(data));
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(data->errorCode, 0);
    // The form body is the same as for unshare; the two actions differ in the path.
    QCOMPARE(m.service().lastRequest().body, QByteArray("uuid=s-1&deleteMembersFolder=true"));
}

void ShareTasksTest::tokenErrorReachesTheRecord()
{
    m.service().setFault(CreateTokenPath,
                         Fault::status(401, Reply::errorBody(401, "Unauthorized")));
    LogCapture log;
    const auto removed = removal(QStringLiteral("s-1"), 0);
    auto creation = std::make_shared<Mftp::CreateShareRequestData>();
    creation->path = QStringLiteral("/testuser/Mivra/Sync/T");
    // The first task is finished before the second is created, so each one waits for a token and
    // fails by itself. The fault applies to both fetches.
    const auto removing = waitFor(m.connection->clearShare(removed));
    const auto created = waitFor(m.connection->createSharedFolder(creation));
    QCOMPARE(removing.finishedSignals, 1);
    QCOMPARE(created.finishedSignals, 1);
    QCOMPARE(removed->errorCode, int(Error::UnkownError));
    QVERIFY(!removed->errorMessage.isEmpty());
    QCOMPARE(creation->errorCode, int(Error::UnkownError));
    // The reply stays null when no share request was made, so callers must check it before use.
    QVERIFY(!creation->reply);
    QCOMPARE(m.service().requestCount(), createTokenRequests()); // no share request went out
    QCOMPARE(log.count(QStringLiteral("WARN RSR - Unable to get token for remove share request")),
             1);
    QCOMPARE(log.count(QStringLiteral("WARN CSFT - Unable to get token for share request")), 1);
}

void ShareTasksTest::abortWhileWaitingForTheShareToken()
{
    m.service().setFault(CreateTokenPath,
                         Fault::stallAfterHeaders("<token><authToken>t</authToken></token>"));
    const auto data = removal(QStringLiteral("s-1"), 1);
    Mftp::ClearShareRequest *task = m.connection->clearShare(data);
    // Makes sure the token fetch is under way, so that the abort hits the task while it waits for
    // the store and not before.
    QTRY_COMPARE(m.service().activeStalls(), 1);
    task->abort();
    const auto ended = waitFor(task);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::Cancelled));
    // The cancellation is also written to the record, not just to the task.
    QCOMPARE(data->errorCode, int(Error::Cancelled));

    // The token comes later: nothing is sent for the aborted task.
    m.service().releaseStalls();
    // The store's fetch is separate from the task: it survives the abort, and its token becomes
    // the current one.
    QTRY_COMPARE(store()->currentToken().authToken, QStringLiteral("t"));
    QTest::qWait(50);
    QCOMPARE(m.service().requestCount(), createTokenRequests());
}

void ShareTasksTest::uuidArrivesEncoded()
{
    // Contains "&" and "=", the characters that separate form fields. Sent raw, this uuid would
    // end at "s-1" and add a second deleteMembersFolder field with the value false.
    const QString uuid = QStringLiteral("s-1&deleteMembersFolder=false");
    m.tree().addShare(uuid,
                      {QStringLiteral("/testuser/Mivra/Sync/T"),
                       QStringLiteral("testuser"),
                       QStringLiteral("T")});
    const auto data = removal(uuid, 1);
    const auto ended = waitFor(m.connection->clearShare(data));
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    // "&" becomes %26 and "=" becomes %3D inside the value, while the separators of the form
    // itself stay plain.
    QCOMPARE(m.service().lastRequest().body,
             QByteArray("uuid=s-1%26deleteMembersFolder%3Dfalse&deleteMembersFolder=true"));
    // The share is found and removed under its full name, so the encoded value was decoded back to
    // the same uuid.
    QVERIFY(!m.tree().hasShare(uuid));
}

void ShareTasksTest::createShare()
{
    auto data = std::make_shared<Mftp::CreateShareRequestData>();
    data->path = QStringLiteral("/anna/Mivra/Sync/My Photos");
    // The service shares only a folder it holds.
    m.tree().addFolder(data->path);
    const auto ended = waitFor(m.connection->createSharedFolder(data));
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(m.service().lastRequest().path,
             QByteArray("/rest/webrest/testuser/action/initFolderShare"));
    // The space is sent as %20, not as "+", and the slashes stay as they are.
    QCOMPARE(m.service().lastRequest().body, QByteArray("path=/anna/Mivra/Sync/My%20Photos"));
    QVERIFY(data->reply);
    QVERIFY(data->reply->ok);
    // The path comes back decoded, equal to the one that was asked for.
    QCOMPARE(data->reply->path, QStringLiteral("/anna/Mivra/Sync/My Photos"));
    QCOMPARE(data->reply->url, QStringLiteral("https://127.0.0.1/share/") + data->reply->uuid);
    QCOMPARE(data->errorCode, 0);
}

void ShareTasksTest::shareList()
{
    m.tree().addShare(QStringLiteral("s-1"),
                      {QStringLiteral("/bob/Mivra/Sync/Team"),
                       QStringLiteral("bob"),
                       QStringLiteral("Team")});
    m.tree().addShare(QStringLiteral("s-2"),
                      {QStringLiteral("/testuser/Mivra/Sync/Mine"),
                       QStringLiteral("testuser"),
                       QStringLiteral("Mine")});
    const auto ended = waitFor(m.connection->listFolderShares());
    QCOMPARE(ended->requestError().type(), int(Error::NoError));
    QCOMPARE(m.service().lastRequest().path,
             QByteArray("/rest/webrest/testuser/action/listFolderShares"));
    const Mftp::SharedFolderList shares = *ended->result();
    QCOMPARE(shares.size(), 2);
    // Bob's share was added as "/bob/Mivra/Sync/Team" but is listed below the current user's own
    // folder; the owner field still says who it belongs to. Testuser's own share keeps its path.
    QCOMPARE(shares.at(0).path, QStringLiteral("/testuser/Mivra/Sync/Team"));
    QCOMPARE(shares.at(0).owner, QStringLiteral("bob"));
    QCOMPARE(shares.at(1).path, QStringLiteral("/testuser/Mivra/Sync/Mine"));
}

QTEST_GUILESS_MAIN(ShareTasksTest)
#include "tst_sharetasks.moc"

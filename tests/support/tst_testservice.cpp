// Checks that the loopback test service behaves as the tests that use it
// expect: what it records, what it serves and how each scripted fault looks
// to a plain Qt client.
#include "support/testservice.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QXmlStreamReader>

using namespace TestSupport;

// Runs real HTTPS requests against one TestService and checks both sides of each exchange: what
// the Qt client gets back and what the service has recorded. Service and network manager are
// shared by the tests, so the service is started once and its faults, records, token and stalls
// are reset after each test. A usual test sets up a file, handler or fault for a path, sends with
// get() and waits with finished(). The tests of names work on the service's remote tree as well,
// partly by direct calls, and clear it themselves.
class TestServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void recordsRequestsAsSent();
    void servesFilesWithRanges();
    void requiresTheTokenWhenSet();
    void routesWinOverTheFileApi();
    void statusFaultAnswersOnceWhenLimited();
    void brokenConnections_data();
    void brokenConnections();
    void stallHoldsTheBodyUntilReleased();
    void trickleSendsTheWholeBodySlowly();
    void delayWaitsBeforeAnswering();
    void untrustedClientsReachNothing();
    void namesWithoutLetterCase();
    void contentWritesWithoutLetterCase();
    void namesWithLineBreaksListed();

private:
    QNetworkReply *get(const QString &pathAndQuery,
                       const QList<QPair<QByteArray, QByteArray>> &headers = {});
    QNetworkReply *finished(QNetworkReply *reply);

    TestService m_service;
    QNetworkAccessManager m_manager;
};

// A failure here makes Qt Test skip the test functions, so none of them runs against a service
// that did not start.
void TestServiceTest::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(m_service.port() > 0);
    QVERIFY(QFile::exists(m_service.authorityFile()));
}

// Qt Test calls this after each test function and each data row, also after a failed one. Stored
// files, handlers and the connection count are not reset here, so tests keep to paths of their
// own, or compare with a count taken before.
void TestServiceTest::cleanup()
{
    m_service.clearFaults();
    m_service.clearRequests();
    m_service.setRequiredToken({});
    m_service.releaseStalls();
}

QNetworkReply *TestServiceTest::get(const QString &pathAndQuery,
                                    const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(m_service.url(pathAndQuery));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities for this one request: only certificates signed by the
    // service's own authority are accepted, and the process-wide default stays as it was.
    tls.setCaCertificates({m_service.authorityCertificate()});
    request.setSslConfiguration(tls);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    return m_manager.get(request);
}

QNetworkReply *TestServiceTest::finished(QNetworkReply *reply)
{
    // A reply that is already finished emits no second signal, so waiting for it would cost the
    // full 20 seconds.
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        // The result is not looked at: after a timeout the unfinished reply goes back to the
        // caller, whose own checks have to notice.
        spy.wait(20000);
    }
    // The deletion happens once the event loop runs again. Callers must therefore read status and
    // body before their next request or wait, as the tests below do.
    reply->deleteLater();
    return reply;
}

void TestServiceTest::recordsRequestsAsSent()
{
    QNetworkReply *reply = finished(get(QStringLiteral("/mfs/u/a%2Bb%3F.txt?x=50%25%2B&y=1"),
                                        {{"X-Custom", "Value One"}, {"x-mftp-version", "2.4"}}));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // Polled, so the test does not depend on the record being there at the moment the reply
    // finishes.
    QTRY_COMPARE(m_service.requestCount(), 1);
    const RecordedRequest request = m_service.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    // The target stays encoded as sent, while the path is decoded: %2B becomes "+" and %3F becomes
    // "?". That decoded "?" belongs to the file name; the query starts at the literal one and
    // keeps its own escapes.
    QCOMPARE(request.target, QByteArray("/mfs/u/a%2Bb%3F.txt?x=50%25%2B&y=1"));
    QCOMPARE(request.path, QByteArray("/mfs/u/a+b?.txt"));
    QCOMPARE(request.rawQuery(), QByteArray("x=50%25%2B&y=1"));
    // Header names match in any letter case, whichever side has the capitals; the value keeps its
    // case.
    QCOMPARE(request.header("x-custom"), QByteArray("Value One"));
    QCOMPARE(request.header("X-MFTP-VERSION"), QByteArray("2.4"));
    QVERIFY(!request.hasHeader("Authorization"));

    QNetworkRequest post(m_service.url(QStringLiteral("/rest/form")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({m_service.authorityCertificate()});
    post.setSslConfiguration(tls);
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    finished(m_manager.post(post, QByteArray("a=1&b=2")));
    QTRY_COMPARE(m_service.requestCount(), 2);
    QCOMPARE(m_service.lastRequest().method, QByteArray("POST"));
    QCOMPARE(m_service.lastRequest().body, QByteArray("a=1&b=2"));
}

void TestServiceTest::servesFilesWithRanges()
{
    QVERIFY(m_service.putFile(QStringLiteral("u/dev/docs/ten.bin"), "0123456789"));
    QNetworkReply *whole = finished(get(QStringLiteral("/mfs/u/dev/docs/ten.bin")));
    QCOMPARE(whole->error(), QNetworkReply::NoError);
    QCOMPARE(whole->readAll(), QByteArray("0123456789"));

    // "bytes=4-" has no end, so it asks for everything from offset 4: ten bytes less the first
    // four leave "456789".
    QNetworkReply *part =
        finished(get(QStringLiteral("/mfs/u/dev/docs/ten.bin"), {{"Range", "bytes=4-"}}));
    QCOMPARE(part->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(part->readAll(), QByteArray("456789"));

    QNetworkReply *missing = finished(get(QStringLiteral("/mfs/u/dev/docs/none.bin")));
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QVERIFY(missing->readAll().contains("<code>404</code>"));

    // A path that climbs out of the store finds nothing.
    QNetworkReply *escape = finished(get(QStringLiteral("/mfs/u/%2E%2E/%2E%2E/%2E%2E/etc/passwd")));
    QCOMPARE(escape->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

void TestServiceTest::requiresTheTokenWhenSet()
{
    // The file exists, so a refusal can only come from the token; a missing file would give 404
    // instead.
    QVERIFY(m_service.putFile(QStringLiteral("u/f"), "x"));
    m_service.setRequiredToken("secret-token");
    QNetworkReply *without = finished(get(QStringLiteral("/mfs/u/f")));
    QCOMPARE(without->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    QNetworkReply *wrong =
        finished(get(QStringLiteral("/mfs/u/f"), {{"Authorization", "Bearer other"}}));
    QCOMPARE(wrong->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    QNetworkReply *with =
        finished(get(QStringLiteral("/mfs/u/f"), {{"Authorization", "Bearer secret-token"}}));
    QCOMPARE(with->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

void TestServiceTest::routesWinOverTheFileApi()
{
    // No file is stored below this path, so the file API alone would answer 404. Echoing
    // request.path shows that the handler was given the request itself. cleanup() does not remove
    // the handler, so later tests should stay off this path.
    m_service.setHandler("GET",
                         QStringLiteral("/mfs/u/route/.*"),
                         [](const RecordedRequest &request) {
                             Reply reply = Reply::ok("routed " + request.path, "text/plain");
                             reply.headers.append(
                                 qMakePair(QByteArray("X-Route"), QByteArray("yes")));
                             return reply;
                         });
    QNetworkReply *reply = finished(get(QStringLiteral("/mfs/u/route/x")));
    QCOMPARE(reply->readAll(), QByteArray("routed /mfs/u/route/x"));
    QCOMPARE(reply->rawHeader("X-Route"), QByteArray("yes"));
}

void TestServiceTest::statusFaultAnswersOnceWhenLimited()
{
    const QByteArray body = Reply::errorBody(1234, "m", "r", "EXPIRE_LOCK");
    // The limit of one uses the fault up on the first request. The second falls through to the
    // file API, which has no such file and answers 404.
    m_service.setFault(QStringLiteral("/mfs/u/locked"), Fault::status(480, body).times(1));
    QNetworkReply *first = finished(get(QStringLiteral("/mfs/u/locked")));
    QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 480);
    QCOMPARE(first->readAll(), body);
    QNetworkReply *second = finished(get(QStringLiteral("/mfs/u/locked")));
    QCOMPARE(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // The faulted request is recorded like the ordinary one.
    QCOMPARE(m_service.requestCount(), 2);
}

void TestServiceTest::brokenConnections_data()
{
    // The kind travels as an int, which needs no metatype registration, and is cast back in the
    // switch.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("partial");
    QTest::newRow("reset") << int(Fault::Kind::Reset) << QByteArray();
    // Ten bytes are announced as the body but only five are sent, so the client is left with
    // "01234" and an error.
    QTest::newRow("truncated") << int(Fault::Kind::Truncate) << QByteArray("01234");
    QTest::newRow("raw garbage") << int(Fault::Kind::RawReply) << QByteArray();
}

void TestServiceTest::brokenConnections()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, partial);
    switch (Fault::Kind(kind)) {
    case Fault::Kind::Reset:
        m_service.setFault(QStringLiteral("/broken"), Fault::reset());
        break;
    case Fault::Kind::Truncate:
        m_service.setFault(QStringLiteral("/broken"), Fault::truncatedBody("0123456789", 5));
        break;
    // Serves the "raw garbage" row. A row with a new kind needs its own case, or it would end up
    // here.
    default:
        m_service.setFault(QStringLiteral("/broken"), Fault::rawReply("NOT HTTP AT ALL\r\n\r\n"));
        break;
    }
    QNetworkReply *reply = finished(get(QStringLiteral("/broken")));
    QVERIFY2(reply->error() != QNetworkReply::NoError, qPrintable(reply->errorString()));
    // What arrived before the break stays readable although the reply has failed; for the other
    // two rows that is nothing.
    QCOMPARE(reply->readAll(), partial);
    // Qt sends a request again, a few times, when the connection closes
    // before any answer.
    QVERIFY(m_service.requestCount() >= 1);
}

void TestServiceTest::stallHoldsTheBodyUntilReleased()
{
    m_service.setFault(QStringLiteral("/stall"), Fault::stallAfterHeaders("late body"));
    QNetworkReply *reply = get(QStringLiteral("/stall"));
    // The spy is set up before the event loop runs again, so the signal cannot be missed.
    QSignalSpy headers(reply, &QNetworkReply::metaDataChanged);
    QVERIFY(headers.wait(20000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // The client may see the headers before the service counts the stall, so the count is polled.
    // Only then does the unfinished reply prove that the body is being held back.
    QTRY_COMPARE(m_service.activeStalls(), 1);
    QVERIFY(!reply->isFinished());
    // Lets this one body go; the fault itself has no limit and also holds the second request
    // below.
    m_service.releaseStalls();
    finished(reply);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("late body"));
    QTRY_COMPARE(m_service.activeStalls(), 0);

    // A client that gives up ends the stall on the service's side too.
    QNetworkReply *abandoned = get(QStringLiteral("/stall"));
    // Waiting for the stall first makes sure that abort() hits a held body and not a connection
    // still being set up.
    QTRY_COMPARE(m_service.activeStalls(), 1);
    abandoned->abort();
    abandoned->deleteLater();
    // The count drops only once the service notices the closed connection, which may take longer
    // than the five seconds QTRY_COMPARE allows.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.activeStalls(), 0, 20000);
}

void TestServiceTest::trickleSendsTheWholeBodySlowly()
{
    // Eight letters, two at a time, make four pieces; the three pauses of 100 ms between them add
    // up to the 300 ms checked below.
    m_service.setFault(QStringLiteral("/trickle"), Fault::trickle("abcdefgh", 2, 100));
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = get(QStringLiteral("/trickle"));
    QSignalSpy chunks(reply, &QNetworkReply::readyRead);
    finished(reply);
    QCOMPARE(reply->readAll(), QByteArray("abcdefgh"));
    // Only a lower bound: connecting and a busy machine can add time, never take it away.
    QVERIFY(timer.elapsed() >= 300);
    // Not four, since Qt may report several pieces with one readyRead. Two are enough to show that
    // the body did not come in one go.
    QVERIFY(chunks.count() >= 2);
}

void TestServiceTest::delayWaitsBeforeAnswering()
{
    QVERIFY(m_service.putFile(QStringLiteral("u/slow"), "slow"));
    // A delay only postpones the answer: the stored file is still served afterwards. The fault is
    // limited to GET, the method used here.
    m_service.setFault(QStringLiteral("/mfs/u/slow"), Fault::delay(300).forMethod("GET"));
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = finished(get(QStringLiteral("/mfs/u/slow")));
    QVERIFY(timer.elapsed() >= 300);
    QCOMPARE(reply->readAll(), QByteArray("slow"));
}

void TestServiceTest::untrustedClientsReachNothing()
{
    // The count runs on through all tests, so only its growth can be checked.
    const int handshakes = m_service.connectionCount();
    // A manager of its own: the other one would reuse a trusted connection.
    QNetworkAccessManager manager;
    // This request keeps the default TLS configuration, which does not list the test authority, so
    // the client itself breaks off the handshake.
    QNetworkReply *reply =
        finished(manager.get(QNetworkRequest(m_service.url(QStringLiteral("/mfs/u/x")))));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(m_service.connectionCount() > handshakes);
    // The connection was counted, but no request came through it. Zero is exact because cleanup()
    // emptied the records after the test before.
    QCOMPARE(m_service.requestCount(), 0);
}

// Like the service, the remote tree tells "/a" and "/A" apart only by the
// spelling it keeps: both name one entry, and a move renames it.
void TestServiceTest::namesWithoutLetterCase()
{
    RemoteTree &tree = m_service.tree();
    tree.clear();
    tree.addMountpoint(QStringLiteral("/u/box/M"));
    tree.addFolder(QStringLiteral("/u/box/M/a"));
    tree.addFile(QStringLiteral("/u/box/M/a/f.txt"), RemoteTree::File{"0123", 4});
    // A look-up passes over what lies below a sibling, not over the next sibling.
    tree.addFolder(QStringLiteral("/u/box/M/a/sub/deep"));
    tree.addFolder(QStringLiteral("/u/box/M/a0"));
    // In byte order "/" comes before "0", so "a/f.txt" and "a/sub/deep" sort between "a" and "a0".
    // A search that stops at the first entry below "a" would miss "a0".
    QVERIFY(tree.hasFolder(QStringLiteral("/u/box/M/A0")));
    QVERIFY(tree.hasFolder(QStringLiteral("/u/box/M/A/SUB/Deep")));
    // "sub" exists only below "a"; a match on the last part of a path alone would wrongly find it
    // here.
    QVERIFY(!tree.hasFolder(QStringLiteral("/u/box/M/sub")));
    // Sends an operation that is wholly in the query, hence the empty body, waits for it and
    // returns the HTTP status.
    auto post = [this](const QString &pathAndQuery) {
        QNetworkRequest request(m_service.url(pathAndQuery));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({m_service.authorityCertificate()});
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        return finished(m_manager.post(request, QByteArray()))
            ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
            .toInt();
    };

    // "/A" is the folder "/a": made again, it stays one folder, as spelled first.
    QCOMPARE(post(QStringLiteral("/mfs/u/box/M/A?mkDir=1")), 200);
    QVERIFY(tree.hasFolder(QStringLiteral("/u/box/M/A")));
    QNetworkReply *listing = finished(get(QStringLiteral("/mfs/u/box/M?mode=list")));
    const QByteArray body = listing->readAll();
    // The closing quote is part of the pattern, so "a0" is not counted as "a".
    QCOMPARE(body.count("<folder name=\"a\""), 1);
    QCOMPARE(body.count("<folder name=\"A\""), 0);

    // A move to another spelling renames it; a delete in any case removes it.
    QCOMPARE(post(QStringLiteral("/mfs/u/box/M/A/F.TXT?mv=/u/box/M/a/F.txt")), 200);
    RemoteTree::File file;
    // This look-up ignores case and would succeed without the rename too. The listing further down
    // is what shows the new spelling, and it reaches into the subfolder, as F.txt lies in "a".
    QVERIFY(tree.hasFile(QStringLiteral("/u/box/M/a/f.txt"), &file));
    QCOMPARE(file.deleted, false);
    QVERIFY(finished(get(QStringLiteral("/mfs/u/box/M?mode=list")))->readAll().contains("F.txt"));
    QCOMPARE(post(QStringLiteral("/mfs/u/box/M/a/f.TXT?dl=1")), 200);
    // The entry is still found after the delete: it is kept and marked as deleted, so hasFile()
    // alone does not tell that a file is live.
    QVERIFY(tree.hasFile(QStringLiteral("/u/box/M/a/F.txt"), &file));
    QCOMPARE(file.deleted, true);
    tree.clear();
}

void TestServiceTest::contentWritesWithoutLetterCase()
{
    // The upload store and the control channel write through storeRevision,
    // makeFolder, movePath and removePath: they too take "/A" for "/a".
    RemoteTree &tree = m_service.tree();
    tree.clear();
    const RemoteTree::Actor actor{QStringLiteral("u"), QStringLiteral("box")};
    RemoteTree::Revision first;
    first.md5 = "11";
    first.size = 1;
    // No folder was added before; "a" comes into being with the file and shows up in the entries
    // checked below.
    tree.storeRevision(QStringLiteral("/u/box/M/a/f.txt"), first, actor);

    // A revision written to another spelling is the next one of the entry.
    RemoteTree::Revision second;
    second.md5 = "22";
    second.size = 2;
    const RemoteTree::File stored =
        tree.storeRevision(QStringLiteral("/u/box/M/A/F.TXT"), second, actor);
    // Counting starts at 1, so the write to "A/F.TXT" makes revision 2 and moves the first one to
    // the earlier revisions. A separate entry would have started at 1 again.
    QCOMPARE(stored.revision, 2);
    QCOMPARE(stored.earlier.size(), 1);
    // Keys are paths relative to the given folder and values are MD5s, empty for a folder. The key
    // keeps the spelling of the first write, the value comes from the second.
    QCOMPARE(tree.liveEntries(QStringLiteral("/u/box/M")),
             (QMap<QString, QByteArray>{{QStringLiteral("a"), QByteArray()},
                                        {QStringLiteral("a/f.txt"), QByteArray("22")}}));

    // A folder made again in another spelling stays as spelled first.
    QCOMPARE(tree.makeFolder(QStringLiteral("/u/box/M/A"), actor).status, 200);
    // The folder asked for may be spelled differently too: "m" gives the same two entries, "a" and
    // "a/f.txt".
    QCOMPARE(tree.liveEntries(QStringLiteral("/u/box/m")).size(), 2);

    // A move renames; a file moved onto another spelling of a name replaces it.
    tree.storeRevision(QStringLiteral("/u/box/M/a/g.txt"), first, actor);
    QCOMPARE(tree.movePath(QStringLiteral("/u/box/M/A/G.txt"),
                           QStringLiteral("/u/box/M/A/F.txt"),
                           actor)
                 .status,
             200);
    // One file is left of two: g.txt is gone, its content "11" has taken the place of "22", and
    // the name has the spelling given as the target.
    QCOMPARE(tree.liveEntries(QStringLiteral("/u/box/M")),
             (QMap<QString, QByteArray>{{QStringLiteral("a"), QByteArray()},
                                        {QStringLiteral("a/F.txt"), QByteArray("11")}}));

    // A removal in any spelling removes it.
    QCOMPARE(tree.removePath(QStringLiteral("/u/box/M/A/f.TXT"), actor).status, 200);
    // Only the file drops out; its folder stays, though now empty.
    QCOMPARE(tree.liveEntries(QStringLiteral("/u/box/M")),
             (QMap<QString, QByteArray>{{QStringLiteral("a"), QByteArray()}}));
    tree.clear();
}

// A name may hold a line break, a carriage return or a tab: the listing
// keeps each as it is stored, and serves the file under it, so a restore
// finds the file.
void TestServiceTest::namesWithLineBreaksListed()
{
    RemoteTree &tree = m_service.tree();
    tree.clear();
    tree.addMountpoint(QStringLiteral("/u/box/M"));
    const QStringList names{QStringLiteral("new\nline.txt"),
                            QStringLiteral("carriage\rreturn.txt"),
                            QStringLiteral("tab\there.txt")};
    for (const QString &name : names)
        tree.addFile(QStringLiteral("/u/box/M/") + name, RemoteTree::File{"0123", 4});
    // An XML parser turns a plain line break, carriage return or tab inside an attribute into a
    // space. The names come back unchanged only if the service writes these characters as
    // character references.
    QXmlStreamReader reader(finished(get(QStringLiteral("/mfs/u/box/M?mode=list")))->readAll());
    QStringList listed;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("file"))
            listed << reader.attributes().value(QLatin1String("name")).toString();
    }
    // atEnd() is also true after a parse error, so the loop ends on broken XML as well; this check
    // tells that apart from a short listing.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Both lists are sorted because the order of the listing does not matter here.
    listed.sort();
    QStringList expected = names;
    expected.sort();
    QCOMPARE(listed, expected);
    tree.clear();

    // And the file is served under that name.
    QVERIFY(m_service.putFile(QStringLiteral("u/dev/docs/new\nline.bin"), "a line break"));
    // The %0A in the URL has to be decoded to the line break of the stored name. This file comes
    // from putFile(), not from the tree, which has just been cleared.
    QNetworkReply *file = finished(get(QStringLiteral("/mfs/u/dev/docs/new%0Aline.bin")));
    QCOMPARE(file->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(file->readAll(), QByteArray("a line break"));
}

QTEST_GUILESS_MAIN(TestServiceTest)
#include "tst_testservice.moc"

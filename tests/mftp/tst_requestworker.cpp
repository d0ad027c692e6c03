// The request worker and the stubs against the test service: ids, answers on
// the issuer's thread, cancellation, streams given up, back-pressure, idle
// limits, 482, stubs without a worker, a worker stopped or destroyed while
// its tasks run.
#include "mftp/request/networkrequest.h"
#include "mftp/stub.h"
#include "mftp/worker.h"
#include "servicefixture.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace TestSupport;

namespace {

// One end of a request as the worker announced it.
struct WorkerEnd
{
    int id;
    int code;
    QByteArray data;
};

// Issues a number of requests through a stub of its own thread and records
// where and with what each answer arrived.
class Issuer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int id = 0;
        QThread *thread = nullptr;
        QByteArray data;
        int code = -1;
    };

    QList<int> issuedIds;
    QList<Answer> answers;

public slots:
    void issue(int count)
    {
        m_stub = Mftp::make_stub();
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("/u/file%1").arg(i % 5);
            auto done = [this](int id) {
                return [this, id](const QByteArray &data, const Error &err) {
                    answers.append({id, QThread::currentThread(), data, err.type()});
                    if (answers.size() == issuedIds.size())
                        emit allAnswered();
                };
            };
            // The id is known only from the handle, after the call returns.
            auto slot = std::make_shared<int>(0);
            auto handle =
                m_stub->get_and_process(path,
                                        [slot, done](const QByteArray &data, const Error &err) {
                                            done (*slot)(data, err);
                                        });
            *slot = handle->ids().front();
            issuedIds.append(*slot);
        }
    }
    void release() { m_stub.reset(); }

signals:
    void allAnswered();

private:
    std::shared_ptr<Mftp::stub> m_stub;
};

// Streams one path through a stub of its own thread. Its callback blocks on
// the gate at the first chunk, as a consumer busy for a long time would.
class BlockedConsumer : public QObject
{
    Q_OBJECT

public:
    QSemaphore gate;
    qint64 bytes = 0;
    QCryptographicHash hash{QCryptographicHash::Md5};
    int code = -1;

public slots:
    void stream(const QString &path)
    {
        m_stub = Mftp::make_stub();
        m_handle =
            m_stub->stream_and_process(path,
                                       [this](const QByteArray &data, bool last, const Error &err) {
                                           if (bytes == 0 && !data.isEmpty())
                                               gate.tryAcquire(1, 60000);
                                           bytes += data.size();
                                           hash.addData(data);
                                           if (last) {
                                               code = err.type();
                                               emit ended();
                                           }
                                           return true;
                                       });
    }
    void release()
    {
        m_handle.reset();
        m_stub.reset();
    }

signals:
    void ended();

private:
    std::shared_ptr<Mftp::stub> m_stub;
    std::shared_ptr<Mftp::cancellable> m_handle;
};

// Counts the queued calls that reach one object.
class QueuedCallCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

} // namespace

class RequestWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void stubBeforeTheWorkerEndsWithInvalidState();
    void startWorkerTwiceKeepsTheWorker();
    void getPostAndStream();
    void twoThreadsManyRequests();
    void cancelBeforeDelivery();
    void cancelAfterDeliverySendsNoAbort();
    void secondCancelOnlyWarns();
    void appendedHandleCancelsEachKind();
    void streamGivenUpByTheCallback();
    void callbackReleasesTheStubAndGivesUp();
    void blockedConsumerStaysWithinTheWindow();
    void eachStubGetsOnlyItsOwnDeliveries();
    void stallAfterHeadersTimesOut_data();
    void stallAfterHeadersTimesOut();
    void clientDisabled_data();
    void clientDisabled();
    void getFile();
    void getPastTheBodyLimit();
    void downloadThroughTheWorker_data();
    void downloadThroughTheWorker();
    void downloadThatCannotStart();
    void abortDownload();
    void workerDestroyedWhileTasksRun();
    void stopWorkerEndsOpenRequests(); // stops the process's worker: keep it last

private:
    // The worker's figures, read on its thread.
    int runningCount() const;
    qint64 queuedStreamBytes() const;

    // Records the worker's ends on this thread (queued, like a stub).
    void watchWorker();
    bool waitForWorkerEnd(int id, int timeoutMs = 30000);
    int workerEndCode(int id) const;
    QByteArray workerEndData(int id) const;

    ServiceFixture m_fixture;
    std::shared_ptr<Mftp::stub> m_stub;
    QList<WorkerEnd> m_workerEnds;
    int m_clientDisabled = 0;
};

void RequestWorkerTest::initTestCase()
{
    QVERIFY(m_fixture.start());
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_fixture.service.putFile(QStringLiteral("u/file%1").arg(i),
                                          QByteArray("content of file ") + QByteArray::number(i)));
    Mftp::start_worker();
    QVERIFY(Mftp::current_worker());
    m_stub = Mftp::make_stub();
    QVERIFY(m_stub->hasWorker());
    watchWorker();
}

void RequestWorkerTest::init()
{
    m_fixture.reset();
    m_workerEnds.clear();
    m_clientDisabled = 0;
}

void RequestWorkerTest::cleanup()
{
    Mftp::set_request_idle_limit(60);
}

void RequestWorkerTest::cleanupTestCase()
{
    m_stub.reset();
    m_fixture.service.releaseStalls();
    Mftp::stop_worker();
}

void RequestWorkerTest::watchWorker()
{
    connect(Mftp::current_worker().get(),
            &Mftp::worker::finished,
            this,
            [this](int id, const QByteArray &data, const Error &err) {
                m_workerEnds.append({id, err.type(), data});
            });
    connect(m_stub.get(), &Mftp::stub::client_disabled, this, [this] { ++m_clientDisabled; });
}

bool RequestWorkerTest::waitForWorkerEnd(int id, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (workerEndCode(id) < 0 && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return workerEndCode(id) >= 0;
}

QByteArray RequestWorkerTest::workerEndData(int id) const
{
    for (const WorkerEnd &end : m_workerEnds) {
        if (end.id == id)
            return end.data;
    }
    return QByteArray();
}

int RequestWorkerTest::workerEndCode(int id) const
{
    for (const WorkerEnd &end : m_workerEnds) {
        if (end.id == id)
            return end.code;
    }
    return -1;
}

// Reads a figure of the process's worker on the worker's thread.
template<typename Read>
auto readOnWorker(Read read)
{
    Mftp::worker *worker = Mftp::current_worker().get();
    decltype(read(worker)) value{};
    QMetaObject::invokeMethod(
        worker,
        [worker, &value, &read] { value = read(worker); },
        Qt::BlockingQueuedConnection);
    return value;
}

int RequestWorkerTest::runningCount() const
{
    return readOnWorker([](Mftp::worker *worker) { return worker->runningCount(); });
}

qint64 RequestWorkerTest::queuedStreamBytes() const
{
    return readOnWorker([](Mftp::worker *worker) { return worker->queuedStreamBytes(); });
}

void RequestWorkerTest::stubBeforeTheWorkerEndsWithInvalidState()
{
    // A stub made before the worker exists has none; its requests must not
    // vanish but end, in a later event, with InvalidState.
    auto orphan = std::make_shared<Mftp::stub>(nullptr);
    QVERIFY(!orphan->hasWorker());
    QList<int> codes;
    auto handle =
        orphan->get_and_process(QStringLiteral("/u/file0"),
                                [&](const QByteArray &, const Error &err) { codes << err.type(); });
    orphan->post_and_process(QStringLiteral("/u/post"),
                             [&](const QByteArray &, const Error &err) { codes << err.type(); });
    orphan->stream_and_process(QStringLiteral("/u/file1"),
                               [&](const QByteArray &, bool last, const Error &err) {
                                   if (last)
                                       codes << err.type();
                                   return true;
                               });
    QVERIFY(codes.isEmpty());
    QVERIFY(handle->ids().front() < 0);
    QTRY_COMPARE(codes.size(), 3);
    QCOMPARE(codes, (QList<int>{Error::InvalidState, Error::InvalidState, Error::InvalidState}));
    QCOMPARE(orphan->pendingCount(), 0);

    // Cancelled before its end, it is never called.
    bool called = false;
    orphan
        ->get_and_process(QStringLiteral("/u/file0"),
                          [&](const QByteArray &, const Error &) { called = true; })
        ->cancel();
    QTest::qWait(50);
    QVERIFY(!called);
    QCOMPARE(m_fixture.service.requestCount(), 0);
}

void RequestWorkerTest::startWorkerTwiceKeepsTheWorker()
{
    const auto before = Mftp::current_worker();
    Mftp::start_worker();
    QCOMPARE(Mftp::current_worker(), before);
}

void RequestWorkerTest::getPostAndStream()
{
    QByteArray got;
    int getCode = -1;
    m_stub->get_and_process(QStringLiteral("u/file1"),
                            [&](const QByteArray &data, const Error &err) {
                                got = data;
                                getCode = err.type();
                            });
    QTRY_COMPARE_WITH_TIMEOUT(getCode, 0, 30000);
    QCOMPARE(got, QByteArray("content of file 1"));
    QCOMPARE(m_fixture.service.lastRequest().path, QByteArray("/mfs/u/file1"));
    QCOMPARE(m_fixture.service.lastRequest().header("Authorization"), QByteArray("Bearer token-1"));

    m_fixture.service
        .setHandler("POST", QStringLiteral("/mfs/u/form"), [](const RecordedRequest &request) {
            return Reply::ok("posted "
                             + request.query().queryItemValue(QStringLiteral("a")).toUtf8() + " ["
                             + request.body + "] " + request.header("Content-Type"));
        });
    QByteArray posted;
    m_stub->post_and_process(QStringLiteral("/u/form"),
                             [&](const QByteArray &data, const Error &) { posted = data; },
                             {{QStringLiteral("a"), QStringLiteral("1")}});
    QTRY_COMPARE_WITH_TIMEOUT(posted,
                              QByteArray("posted 1 [] application/x-www-form-urlencoded"),
                              30000);
    posted.clear();
    m_stub->post_and_process_data(QStringLiteral("/u/form"),
                                  QByteArray("{\"x\":1}"),
                                  QByteArray("application/json"),
                                  [&](const QByteArray &data, const Error &) { posted = data; });
    QTRY_COMPARE_WITH_TIMEOUT(posted, QByteArray("posted  [{\"x\":1}] application/json"), 30000);
    posted.clear();
    m_stub->post_with_headers(QStringLiteral("/u/form"),
                              {{QStringLiteral("MMd5"), QStringLiteral("abc")}},
                              [&](const QByteArray &data, const Error &) { posted = data; },
                              {{QStringLiteral("a"), QStringLiteral("2")}});
    QTRY_COMPARE_WITH_TIMEOUT(posted,
                              QByteArray("posted 2 [] application/x-www-form-urlencoded"),
                              30000);
    QCOMPARE(m_fixture.service.lastRequest().header("MMd5"), QByteArray("abc"));

    QByteArray streamed;
    QList<bool> lasts;
    int streamCode = -1;
    m_stub->stream_and_process(QStringLiteral("/u/file2"),
                               [&](const QByteArray &data, bool last, const Error &err) {
                                   streamed += data;
                                   lasts << last;
                                   if (last)
                                       streamCode = err.type();
                                   return true;
                               });
    QTRY_COMPARE_WITH_TIMEOUT(streamCode, 0, 30000);
    QCOMPARE(streamed, QByteArray("content of file 2"));
    QVERIFY(lasts.size() >= 2);
    QCOMPARE(lasts.count(true), 1);
    QVERIFY(lasts.last());
    QCOMPARE(m_stub->pendingCount(), 0);
}

void RequestWorkerTest::twoThreadsManyRequests()
{
    constexpr int PerThread = 40;
    QThread first;
    QThread second;
    Issuer a;
    Issuer b;
    a.moveToThread(&first);
    b.moveToThread(&second);
    first.start();
    second.start();
    QSignalSpy aDone(&a, &Issuer::allAnswered);
    QSignalSpy bDone(&b, &Issuer::allAnswered);
    QMetaObject::invokeMethod(&a, "issue", Qt::QueuedConnection, Q_ARG(int, PerThread));
    QMetaObject::invokeMethod(&b, "issue", Qt::QueuedConnection, Q_ARG(int, PerThread));
    QVERIFY(aDone.wait(60000) || aDone.count() == 1);
    QVERIFY(bDone.count() == 1 || bDone.wait(60000));
    QMetaObject::invokeMethod(&a, "release", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(&b, "release", Qt::BlockingQueuedConnection);
    first.quit();
    second.quit();
    QVERIFY(first.wait(5000));
    QVERIFY(second.wait(5000));

    QSet<int> ids;
    for (const Issuer *issuer : {&a, &b}) {
        QCOMPARE(issuer->answers.size(), PerThread);
        QThread *own = issuer == &a ? &first : &second;
        QSet<int> answered;
        for (const Issuer::Answer &answer : issuer->answers) {
            QCOMPARE(answer.thread, own);
            QCOMPARE(answer.code, 0);
            answered.insert(answer.id);
        }
        // Each answer went to the stub that asked, once.
        QCOMPARE(answered, QSet<int>(issuer->issuedIds.begin(), issuer->issuedIds.end()));
        for (int id : issuer->issuedIds)
            ids.insert(id);
    }
    QCOMPARE(ids.size(), 2 * PerThread);
    QCOMPARE(m_fixture.service.requestCount(), 2 * PerThread);
}

void RequestWorkerTest::cancelBeforeDelivery()
{
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    bool called = false;
    auto handle =
        m_stub->get_and_process(QStringLiteral("/u/stalled"),
                                [&](const QByteArray &, const Error &) { called = true; });
    const int id = handle->ids().front();
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    handle->cancel();
    QVERIFY(handle->isCancelled());
    // The worker aborts the task, which still ends there, as Cancelled.
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), int(Error::Cancelled));
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, 30000);
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(m_stub->pendingCount(), 0);
}

void RequestWorkerTest::cancelAfterDeliverySendsNoAbort()
{
    LogCapture log;
    int calls = 0;
    auto handle = m_stub->get_and_process(QStringLiteral("/u/file3"),
                                          [&](const QByteArray &, const Error &) { ++calls; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
    handle->cancel();
    QCOMPARE(m_stub->pendingCount(), 0);
    // A request the worker would answer late gives away a queued abort:
    // give it time, then look for it.
    bool probe = false;
    m_stub->get_and_process(QStringLiteral("/u/file4"),
                            [&](const QByteArray &, const Error &) { probe = true; });
    QTRY_VERIFY_WITH_TIMEOUT(probe, 30000);
    QCOMPARE(log.count(QStringLiteral("Aborting")), 0);
    QCOMPARE(calls, 1);
}

void RequestWorkerTest::secondCancelOnlyWarns()
{
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    auto handle = m_stub->get_and_process(QStringLiteral("/u/stalled"),
                                          [](const QByteArray &, const Error &) {
                                              QFAIL("a cancelled request was answered");
                                          });
    const int id = handle->ids().front();
    handle->cancel();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(
                             QStringLiteral("^Double cancel: .* object is invalidated$")));
    handle->cancel();
    QVERIFY(waitForWorkerEnd(id));
}

void RequestWorkerTest::appendedHandleCancelsEachKind()
{
    LogCapture log;
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    auto fail = [](const QByteArray &, const Error &) {
        QFAIL("a cancelled request was answered");
    };
    auto all = std::make_shared<Mftp::cancellable>(m_stub);
    auto get = m_stub->get_and_process(QStringLiteral("/u/stalled"), fail);
    all->append(get);
    all->append(m_stub->post_and_process(QStringLiteral("/u/stalled"), fail));
    all->append(
        m_stub->stream_and_process(QStringLiteral("/u/stalled"),
                                   [](const QByteArray &, bool, const Error &) {
                                       return true; // the stall sends no chunk before the cancel
                                   }));
    QCOMPARE(int(all->ids().size()), 3);
    QCOMPARE(int(get->ids().size()), 1); // the other handle keeps its own
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 3, 30000);
    all->cancel();
    QCOMPARE(m_stub->pendingCount(), 0);
    // Every request of the handle ends at the worker, as Cancelled.
    QTRY_COMPARE_WITH_TIMEOUT(m_workerEnds.size(), 3, 30000);
    for (const WorkerEnd &end : m_workerEnds)
        QCOMPARE(end.code, int(Error::Cancelled));
    QCOMPARE(log.count(QStringLiteral("Aborting get GET /u/stalled")), 1);
    QCOMPARE(log.count(QStringLiteral("Aborting post POST /u/stalled")), 1);
    QCOMPARE(log.count(QStringLiteral("Aborting get STREAM /u/stalled")), 1);
    // The earlier handle's id was cancelled through the other: nothing to do.
    get->cancel();
}

void RequestWorkerTest::streamGivenUpByTheCallback()
{
    // A body that never ends, a chunk every few milliseconds.
    m_fixture.service.setFault(QStringLiteral("/mfs/u/endless"), Fault::endless(8 * 1024, 5));
    QList<QPair<QByteArray, bool>> calls;
    int lastCode = -1;
    auto handle =
        m_stub->stream_and_process(QStringLiteral("/u/endless"),
                                   [&](const QByteArray &data, bool last, const Error &err) {
                                       calls.append({data, last});
                                       if (last)
                                           lastCode = err.type();
                                       return false; // given up at once
                                   });
    const int id = handle->ids().front();
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 30000);
    QVERIFY(!calls[0].first.isEmpty());
    QVERIFY(!calls[0].second);
    QVERIFY(calls[1].first.isEmpty());
    QVERIFY(calls[1].second);
    QCOMPARE(lastCode, int(Error::Cancelled));
    // The worker aborts the transfer, and the service sees the client go
    // away, long before any end of the body.
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), int(Error::Cancelled));
    QCOMPARE(runningCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeFeeds(), 0, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(calls.size(), 2);
    // A cancel now has nothing left to abort.
    handle->cancel();
}

void RequestWorkerTest::callbackReleasesTheStubAndGivesUp()
{
    m_fixture.service.setFault(QStringLiteral("/mfs/u/endless"), Fault::endless(8 * 1024, 5));
    auto own = Mftp::make_stub();
    QList<int> codes; // -1 for a chunk, the error's code for the last call
    // No handle is kept: the callback holds the last reference to the stub.
    const int id = own->stream_and_process(QStringLiteral("/u/endless"),
                                           [&](const QByteArray &, bool last, const Error &err) {
                                               codes << (last ? err.type() : -1);
                                               own.reset();
                                               return false;
                                           })
                       ->ids()
                       .front();
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 2, 30000);
    QCOMPARE(codes, (QList<int>{-1, Error::Cancelled}));
    QVERIFY(!own);
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), int(Error::Cancelled));
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeFeeds(), 0, 30000);
    QCOMPARE(runningCount(), 0);
}

void RequestWorkerTest::blockedConsumerStaysWithinTheWindow()
{
    // Far more than the window, the reply's buffer and the sockets hold.
    QByteArray content(16 * 1024 * 1024, Qt::Uninitialized);
    // Through the raw buffer: operator[] checks for sharing at every byte.
    char *bytes = content.data();
    for (int i = 0; i < content.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    QVERIFY(m_fixture.service.putFile(QStringLiteral("u/large.bin"), content));
    const qint64 bound =
        Mftp::worker::StreamWindowBytes + Mftp::NetworkRequest::StreamedReadBufferBytes;

    QThread thread;
    BlockedConsumer consumer;
    consumer.moveToThread(&thread);
    thread.start();
    // Also when a check fails: the consumer goes on its thread, which ends.
    const auto stopConsumer = qScopeGuard([&] {
        consumer.gate.release();
        QMetaObject::invokeMethod(&consumer, "release", Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait(30000);
    });
    QSignalSpy ended(&consumer, &BlockedConsumer::ended);
    QMetaObject::invokeMethod(&consumer,
                              "stream",
                              Qt::QueuedConnection,
                              Q_ARG(QString, QStringLiteral("/u/large.bin")));
    qint64 most = 0;
    auto sample = [&] {
        const qint64 queued = queuedStreamBytes();
        most = qMax(most, queued);
        return queued;
    };
    // The consumer is stuck in its first chunk: the worker fills the window
    // and then stops reading.
    QTRY_VERIFY_WITH_TIMEOUT(sample() >= Mftp::worker::StreamWindowBytes, 60000);
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(50);
        QVERIFY(sample() <= bound);
    }
    QCOMPARE(runningCount(), 1);
    consumer.gate.release();
    QElapsedTimer waited;
    waited.start();
    while (ended.isEmpty() && waited.elapsed() < 120000) {
        sample();
        ended.wait(20);
    }
    QCOMPARE(ended.count(), 1);
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
    QCOMPARE(consumer.code, 0);
    QCOMPARE(consumer.bytes, qint64(content.size()));
    QCOMPARE(consumer.hash.result(), QCryptographicHash::hash(content, QCryptographicHash::Md5));
    QTRY_COMPARE(queuedStreamBytes(), 0);
}

void RequestWorkerTest::eachStubGetsOnlyItsOwnDeliveries()
{
    QVERIFY(m_fixture.service.putFile(QStringLiteral("u/many-chunks.bin"),
                                      QByteArray(2 * 1024 * 1024, 'm')));
    auto first = Mftp::make_stub();
    auto second = Mftp::make_stub();
    QueuedCallCounter firstCalls;
    QueuedCallCounter secondCalls;
    first->installEventFilter(&firstCalls);
    second->installEventFilter(&secondCalls);
    int firstCallbacks = 0;
    int secondCallbacks = 0;
    int ends = 0;
    qint64 firstBytes = 0;
    first->stream_and_process(QStringLiteral("/u/many-chunks.bin"),
                              [&](const QByteArray &data, bool last, const Error &) {
                                  ++firstCallbacks;
                                  firstBytes += data.size();
                                  ends += last;
                                  return true;
                              });
    second->get_and_process(QStringLiteral("/u/file1"), [&](const QByteArray &, const Error &) {
        ++secondCallbacks;
        ++ends;
    });
    QTRY_COMPARE_WITH_TIMEOUT(ends, 2, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(firstBytes, qint64(2 * 1024 * 1024));
    QVERIFY(firstCallbacks > 2);
    // Every queued call that reached a stub was one of its own.
    QCOMPARE(firstCalls.count, firstCallbacks);
    QCOMPARE(secondCalls.count, secondCallbacks);
    QCOMPARE(secondCallbacks, 1);
}

void RequestWorkerTest::stallAfterHeadersTimesOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("get") << "get";
    QTest::newRow("stream") << "stream";
    QTest::newRow("post") << "post";
    QTest::newRow("post with data") << "post data";
    QTest::newRow("download") << "download";
}

void RequestWorkerTest::stallAfterHeadersTimesOut()
{
    QFETCH(QString, kind);
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    Mftp::set_request_idle_limit(1);
    QList<int> answers;
    auto done = [&](const QByteArray &, const Error &err) {
        answers << err.type();
    };
    QTemporaryDir dir;
    int id = 0;
    if (kind == QLatin1String("get")) {
        id = m_stub->get_and_process(QStringLiteral("/u/stalled"), done)->ids().front();
    } else if (kind == QLatin1String("stream")) {
        id = m_stub
                 ->stream_and_process(QStringLiteral("/u/stalled"),
                                      [&](const QByteArray &data, bool last, const Error &err) {
                                          if (last)
                                              done(data, err);
                                          return true;
                                      })
                 ->ids()
                 .front();
    } else if (kind == QLatin1String("post")) {
        id = m_stub->post_and_process(QStringLiteral("/u/stalled"), done)->ids().front();
    } else if (kind == QLatin1String("post data")) {
        id = m_stub
                 ->post_and_process_data(QStringLiteral("/u/stalled"),
                                         QByteArray("{}"),
                                         QByteArray("application/json"),
                                         done)
                 ->ids()
                 .front();
    } else {
        Mftp::DownloadFileMetadata metadata;
        metadata.remotePath = QStringLiteral("/u/stalled");
        metadata.localPath = dir.filePath(QStringLiteral("stalled.mivraclouddownload"));
        metadata.size = 12;
        id = Mftp::current_worker()->nextId();
        QMetaObject::invokeMethod(Mftp::current_worker().get(),
                                  "download",
                                  Qt::QueuedConnection,
                                  Q_ARG(Mftp::mftp_worker_id, id),
                                  Q_ARG(Mftp::DownloadFileMetadata, metadata));
        answers << int(Error::Timeout); // no stub: the worker's end is the answer
    }
    QVERIFY(waitForWorkerEnd(id, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    // Nothing more follows, and the service sees the client go away.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, 30000);
    QCoreApplication::processEvents();
    QCOMPARE(m_workerEnds.size(), 1);
    QCOMPARE(m_workerEnds.first().code, int(Error::Timeout));
    QCOMPARE(answers, QList<int>{Error::Timeout});
    QCOMPARE(m_stub->pendingCount(), 0);
}

void RequestWorkerTest::clientDisabled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected");
    QTest::newRow("get") << "get" << 1;
    QTest::newRow("post") << "post" << 1;
    QTest::newRow("stream") << "stream" << 0;
}

void RequestWorkerTest::clientDisabled()
{
    QFETCH(QString, kind);
    QFETCH(int, expected);
    m_fixture.service.setFault(QStringLiteral("/mfs/u/disabled"),
                               Fault::status(482, Reply::errorBody(482, "Disabled client")));
    int code = -1;
    int disabledBeforeAnswer = -1;
    auto done = [&](const QByteArray &, const Error &err) {
        code = err.type();
        disabledBeforeAnswer = m_clientDisabled;
    };
    if (kind == QLatin1String("get")) {
        m_stub->get_and_process(QStringLiteral("/u/disabled"), done);
    } else if (kind == QLatin1String("post")) {
        m_stub->post_and_process(QStringLiteral("/u/disabled"), done);
    } else {
        m_stub->stream_and_process(QStringLiteral("/u/disabled"),
                                   [&](const QByteArray &data, bool last, const Error &err) {
                                       if (last)
                                           done(data, err);
                                       return true;
                                   });
    }
    QTRY_VERIFY_WITH_TIMEOUT(code >= 0, 30000);
    QCOMPARE(code, int(Error::MfsError));
    // The signal comes before the answer of the same request.
    QCOMPARE(disabledBeforeAnswer, expected);
    QCOMPARE(m_clientDisabled, expected);
}

void RequestWorkerTest::getFile()
{
    m_fixture.service.setHandler("GET", QStringLiteral("/mfs/u/info"), [](const RecordedRequest &) {
        return Reply::ok(
            "<file name=\"a.txt\" uuid=\"u-1\"><currentRevision><number>3</number>"
            "<size>10</size><md5>abc</md5><state>COMPLETED</state></currentRevision></file>");
    });
    Mftp::File file;
    int code = -1;
    m_stub->get_file(QStringLiteral("/u/info"), [&](const Mftp::File &got, const Error &err) {
        file = got;
        code = err.type();
    });
    QTRY_COMPARE_WITH_TIMEOUT(code, 0, 30000);
    QCOMPARE(file.name, QStringLiteral("a.txt"));
    QCOMPARE(file.currentRevision().number, 3);

    code = -1;
    file.name = QStringLiteral("not reset");
    m_stub->get_file(QStringLiteral("/u/missing"), [&](const Mftp::File &got, const Error &err) {
        file = got;
        code = err.type();
    });
    QTRY_COMPARE_WITH_TIMEOUT(code, int(Error::DoesNotExist), 30000);
    QVERIFY(file.name.isEmpty());
}

void RequestWorkerTest::getPastTheBodyLimit()
{
    // The generic GET reads XML whole: a reply past the limit is refused
    // with a clear error instead of being held in memory.
    const qint64 limit = Mftp::NetworkRequest::MaxWholeBodyBytes;
    QVERIFY(
        m_fixture.service.putFile(QStringLiteral("u/huge.xml"), QByteArray(int(limit) + 1, 'h')));
    QByteArray got("not reset");
    Error error;
    int calls = 0;
    m_stub->get_and_process(QStringLiteral("/u/huge.xml"),
                            [&](const QByteArray &data, const Error &err) {
                                got = data;
                                error = err;
                                ++calls;
                            });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 60000);
    QCOMPARE(error.type(), int(Error::UnkownError));
    QVERIFY2(error.message().contains(
                 QStringLiteral("the reply is larger than %1 bytes").arg(limit)),
             qPrintable(error.message()));
    QVERIFY(got.isEmpty());
}

void RequestWorkerTest::downloadThroughTheWorker_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ordinary name") << QStringLiteral("big.bin");
    // Too long for the download suffix: written under a short hidden name.
    QTest::newRow("over-long name") << QString(250, QLatin1Char('n'));
}

void RequestWorkerTest::downloadThroughTheWorker()
{
    QFETCH(QString, name);
    const QByteArray content(300000, 'd');
    QVERIFY(m_fixture.service.putFile(QStringLiteral("u/big.bin"), content));
    QTemporaryDir dir;
    Mftp::DownloadFileMetadata metadata;
    metadata.remotePath = QStringLiteral("/u/big.bin");
    metadata.localPath = dir.filePath(name + QStringLiteral(".mivraclouddownload"));
    metadata.size = content.size();
    metadata.checksum =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    metadata.modified = 1500000000;
    const int id = Mftp::current_worker()->nextId();
    QMetaObject::invokeMethod(Mftp::current_worker().get(),
                              "download",
                              Qt::QueuedConnection,
                              Q_ARG(Mftp::mftp_worker_id, id),
                              Q_ARG(Mftp::DownloadFileMetadata, metadata));
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), 0);
    // The end names the file written; the final name is never written.
    const QString written = QString::fromUtf8(workerEndData(id));
    QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QVERIFY(!QFileInfo::exists(dir.filePath(name)));
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QFileInfo(written).lastModified().toSecsSinceEpoch(), qint64(1500000000));
    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("bin"));
}

void RequestWorkerTest::downloadThatCannotStart()
{
    // The target's folder is a file: nothing can be written, nothing is sent.
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Mftp::DownloadFileMetadata metadata;
    metadata.remotePath = QStringLiteral("/u/file0");
    metadata.localPath = blocker + QStringLiteral("/file0.mivraclouddownload");
    metadata.size = 10;
    const int id = Mftp::current_worker()->nextId();
    QMetaObject::invokeMethod(Mftp::current_worker().get(),
                              "download",
                              Qt::QueuedConnection,
                              Q_ARG(Mftp::mftp_worker_id, id),
                              Q_ARG(Mftp::DownloadFileMetadata, metadata));
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), int(Error::CannotCreate));
    QCOMPARE(m_fixture.service.requestCount(), 0);
}

void RequestWorkerTest::abortDownload()
{
    LogCapture log;
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    QTemporaryDir dir;
    Mftp::DownloadFileMetadata metadata;
    metadata.remotePath = QStringLiteral("/u/stalled");
    metadata.localPath = dir.filePath(QStringLiteral("stalled.mivraclouddownload"));
    metadata.size = 12;
    const int id = Mftp::current_worker()->nextId();
    QMetaObject::invokeMethod(Mftp::current_worker().get(),
                              "download",
                              Qt::QueuedConnection,
                              Q_ARG(Mftp::mftp_worker_id, id),
                              Q_ARG(Mftp::DownloadFileMetadata, metadata));
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    QMetaObject::invokeMethod(Mftp::current_worker().get(),
                              "abort_download",
                              Qt::QueuedConnection,
                              Q_ARG(Mftp::mftp_worker_id, id));
    QVERIFY(waitForWorkerEnd(id));
    QCOMPARE(workerEndCode(id), int(Error::Cancelled));
    QCOMPARE(log.count(QStringLiteral("Aborting download Download /u/stalled")), 1);
    // An id that is not running is ignored.
    QMetaObject::invokeMethod(Mftp::current_worker().get(),
                              "abort_download",
                              Qt::QueuedConnection,
                              Q_ARG(Mftp::mftp_worker_id, id));
}

void RequestWorkerTest::workerDestroyedWhileTasksRun()
{
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    QThread thread;
    thread.start();
    {
        // A worker of its own, released on its thread like the process's.
        std::shared_ptr<Mftp::worker> own(new Mftp::worker,
                                          [](Mftp::worker *object) { object->deleteLater(); });
        own->moveToThread(&thread);
        QMetaObject::invokeMethod(own.get(), "initialize", Qt::QueuedConnection);
        auto stub = std::make_shared<Mftp::stub>(own);
        bool called = false;
        auto done = [&called](const QByteArray &, const Error &) {
            called = true;
        };
        stub->get_and_process(QStringLiteral("/u/stalled"), done);
        stub->post_and_process(QStringLiteral("/u/stalled"), done);
        stub->stream_and_process(QStringLiteral("/u/stalled"),
                                 [&called](const QByteArray &, bool, const Error &) {
                                     called = true;
                                     return true;
                                 });
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 3, 30000);
        stub.reset();
        own.reset();
        // The worker goes on its thread: its tasks are aborted there, and
        // their connections are closed.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 0, 30000);
        QTest::qWait(100);
        QVERIFY(!called);
    }
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void RequestWorkerTest::stopWorkerEndsOpenRequests()
{
    m_fixture.service.setFault(QStringLiteral("/mfs/u/stalled"), Fault::stallAfterHeaders());
    QList<int> codes;
    auto done = [&](const QByteArray &, const Error &err) {
        codes << err.type();
    };
    m_stub->get_and_process(QStringLiteral("/u/stalled"), done);
    m_stub->post_and_process(QStringLiteral("/u/stalled"), done);
    m_stub->stream_and_process(QStringLiteral("/u/stalled"),
                               [&](const QByteArray &data, bool last, const Error &err) {
                                   if (last)
                                       done(data, err);
                                   return true;
                               });
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 3, 30000);
    QElapsedTimer stopping;
    stopping.start();
    Mftp::stop_worker();
    // The stop waits for none of the stalled requests (each would take its
    // whole time limit); the bound allows for a loaded machine.
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
    // Each open request ends once, as cancelled; one made after the stop
    // ends with InvalidState.
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 3, 10000);
    QCOMPARE(codes, (QList<int>{Error::Cancelled, Error::Cancelled, Error::Cancelled}));
    m_stub->get_and_process(QStringLiteral("/u/file0"), done);
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 4, 10000);
    QCOMPARE(codes.last(), int(Error::InvalidState));
    QCOMPARE(m_stub->pendingCount(), 0);
    m_fixture.service.releaseStalls();
    QTest::qWait(200);
    QCOMPARE(codes.size(), 4);
}

QTEST_GUILESS_MAIN(RequestWorkerTest)
#include "tst_requestworker.moc"

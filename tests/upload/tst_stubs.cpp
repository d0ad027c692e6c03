/*
 * Puts upload stubs on threads of their own and checks what their finished signals report. A test
 * fills Worker records with files from the shared fixture, passes them to run(), and compares the
 * recorded ids, endings and errors once run() has returned true. During the run a Worker is
 * written by its own thread alone, so the test thread may read it without a lock after that thread
 * has finished. The engine is started once for the class, and the fixture is reset before each
 * test.
 */
#include "enginefixture.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>

// Stubs on threads of their own: each gets its own results only, a
// forwarding stub gets every result once, and aborts racing completions end
// every request exactly once; requests started together in one hand-off end
// each once too, an invalid one among them with InvalidRequest.
class TestStubs : public QObject
{
    Q_OBJECT

    EngineFixture e;

    // One stub on a thread of its own: the ids it started and the results it saw.
    struct Worker
    {
        // Its size is also the number of distinct ids whose endings the thread waits for.
        QList<std::shared_ptr<mupl::uploaddata>> files;
        bool abortSome = false;
        bool together = false; // one start for every file
        QList<mupl::upload_id_t> started;
        // Results per id, as a count and not a set, so that a second ending shows up as 2.
        QHash<mupl::upload_id_t, int> endings;
        QHash<mupl::upload_id_t, int> errors;
        // Results whose id was not in started on arrival. An id is appended only after start() has
        // returned, so a result delivered from inside start() would count here too.
        int foreign = 0;
    };

    // Runs every worker's stub at the same time, each on its own thread, until
    // each has a result for every file it started (and a little longer).
    static bool run(const QList<Worker *> &workers)
    {
        std::vector<std::unique_ptr<QThread>> threads;
        for (Worker *worker : workers) {
            threads.emplace_back(QThread::create([worker] {
                // Declared before the stub and so destroyed after it: the handler below keeps a
                // reference to the loop.
                QEventLoop events;
                auto stub = mupl::make_stub();
                // The stub is also the context object, so the handler runs in this thread, which
                // made the stub.
                QObject::connect(stub.get(),
                                 &mupl::uploadstub::finished,
                                 stub.get(),
                                 [worker, &events](std::shared_ptr<mupl::uploadrequest> req,
                                                   Error err) {
                                     if (!worker->started.contains(req->id))
                                         ++worker->foreign;
                                     ++worker->endings[req->id];
                                     worker->errors[req->id] = int(err.type());
                                     // Distinct ids are compared, so a duplicate ending cannot
                                     // stop the loop early. The last awaited id leaves 50 ms more,
                                     // in which a duplicate can still arrive and be counted.
                                     if (worker->endings.size() == worker->files.size())
                                         QTimer::singleShot(50, &events, &QEventLoop::quit);
                                 });
                if (worker->together) {
                    const std::vector<std::shared_ptr<mupl::uploaddata>> all(worker->files.cbegin(),
                                                                             worker->files.cend());
                    // The ids are kept in the order returned; startedTogetherEndOnceEach matches
                    // them to the files by index.
                    for (const auto id : stub->start(all))
                        worker->started.append(id);
                } else {
                    for (const auto &data : worker->files)
                        worker->started.append(stub->start(data));
                }
                // About half of the ids are aborted, after the last start and before this thread's
                // loop runs, so some uploads may already be done by then.
                if (worker->abortSome) {
                    for (const auto id : worker->started)
                        if (QRandomGenerator::global()->bounded(2) == 0)
                            stub->abort(id);
                }
                // Gives up after 120 s if a result is missing. That is less than the 130 s run()
                // waits, so the thread can still end by itself and the test then fails on its
                // counts.
                QTimer::singleShot(120000, &events, &QEventLoop::quit);
                events.exec();
            }));
        }
        for (auto &thread : threads)
            thread->start();
        // The wait handles the calling thread's events, so a stub living there, such as the
        // forwarder, gets its results meanwhile.
        return QTest::qWaitFor(
            [&] {
                for (auto &thread : threads)
                    if (!thread->isFinished())
                        return false;
                return true;
            },
            130000);
    }

private slots:
    void initTestCase() { QVERIFY(e.start(3)); }
    void init() { e.reset(); }

    void twoStubsOnTwoThreadsAndAForwarder()
    {
        QList<std::shared_ptr<mupl::uploaddata>> first, second;
        for (int i = 0; i < 6; ++i) {
            first.append(e.t.file(QStringLiteral("a%1.bin").arg(i), QByteArray::number(i) + "a"));
            second.append(e.t.file(QStringLiteral("b%1.bin").arg(i), QByteArray::number(i) + "b"));
        }
        auto forwarder = mupl::make_stub();
        // The forwarder starts nothing itself. The flag is set before run(), so that it is in
        // place for the first result.
        forwarder->forward_all = true;
        QHash<mupl::upload_id_t, int> forwarded;
        QObject::connect(forwarder.get(),
                         &mupl::uploadstub::finished,
                         forwarder.get(),
                         [&](std::shared_ptr<mupl::uploadrequest> req, Error) {
                             ++forwarded[req->id];
                         });
        Worker one, two;
        one.files = first;
        two.files = second;
        QVERIFY(run({&one, &two}));
        // 6 + 6 files make 12 distinct ids. The forwarder's results may still be on their way when
        // the workers are done, hence a wait of its own, and 50 ms more for duplicates.
        QVERIFY(QTest::qWaitFor([&] { return forwarded.size() == 12; }, 10000));
        QTest::qWait(50);
        for (Worker *worker : {&one, &two}) {
            QCOMPARE(worker->foreign, 0);
            QCOMPARE(worker->endings.size(), 6);
            for (const auto id : worker->started) {
                QCOMPARE(worker->endings.value(id), 1);
                QCOMPARE(forwarded.value(id), 1);
            }
        }
    }

    void abortsRacingCompletionsEndOnce()
    {
        QList<std::shared_ptr<mupl::uploaddata>> files;
        // Sizes go round from 1 to 7 KiB, for example 2048 bytes for i = 8, so the uploads do not
        // all carry the same amount.
        for (int i = 0; i < 60; ++i)
            files.append(e.t.file(QStringLiteral("race%1.bin").arg(i),
                                  TransferFixture::pattern(1024 * (i % 7 + 1), char(i))));
        Worker worker;
        worker.files = files;
        worker.abortSome = true;
        QVERIFY(run({&worker}));
        QCOMPARE(worker.foreign, 0);
        QCOMPARE(worker.endings.size(), 60);
        // The error is left unchecked, as an aborted upload may end either way; only the single
        // ending is fixed.
        for (const auto id : worker.started)
            QCOMPARE(worker.endings.value(id), 1);
    }

    void startedTogetherEndOnceEach()
    {
        QList<std::shared_ptr<mupl::uploaddata>> files;
        QList<QByteArray> contents;
        for (int i = 0; i < 8; ++i) {
            contents.append(TransferFixture::pattern(512 * (i + 1), char(i)));
            files.append(e.t.file(QStringLiteral("together%1.bin").arg(i), contents.last()));
        }
        // An empty entry keeps contents and files on the same indexes: together3.bin moves to
        // index 4 in both lists.
        contents.insert(3, QByteArray());
        // No paths: it never reaches the engine.
        files.insert(3, std::make_shared<mupl::uploaddata>());
        Worker worker;
        worker.files = files;
        worker.together = true;
        QVERIFY(run({&worker}));
        QCOMPARE(worker.foreign, 0);
        QCOMPARE(worker.started.size(), 9);
        // The invalid request has an id of its own too: 8 files and the empty one give 9 different
        // ids.
        QCOMPARE(QSet<mupl::upload_id_t>(worker.started.cbegin(), worker.started.cend()).size(), 9);
        for (int i = 0; i < worker.started.size(); ++i) {
            const auto id = worker.started.at(i);
            QCOMPARE(worker.endings.value(id), 1);
            QCOMPARE(worker.errors.value(id),
                     i == 3 ? int(Error::InvalidRequest) : int(Error::NoError));
        }
        for (int i = 0; i < files.size(); ++i) {
            if (i != 3)
                QVERIFY2(e.t.store.stored(files.at(i)->remote) == contents.at(i),
                         qPrintable(files.at(i)->remote));
        }
    }
};

QTEST_GUILESS_MAIN(TestStubs)
#include "tst_stubs.moc"

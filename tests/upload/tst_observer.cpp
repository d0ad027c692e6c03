/*
 * Drives an uploadobserver directly, with no engine behind it, and checks what it emits: ids for
 * observed paths, progress updates, and counts kept for one tag and for everything together. The
 * first five tests create their QSignalSpy objects before the first call, since a spy records only
 * what is emitted after it exists. The last one builds an observer on a second thread and checks
 * that its callbacks run there, not on the thread that drives the source.
 */
#include "upload/uploadobserver.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <optional>

using namespace mupl;

class TestObserver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { register_types(); }

    void observationIds()
    {
        uploadobserver source;
        QSignalSpy added(&source, &uploadobserver::added);
        QSignalSpy updated(&source, &uploadobserver::updated);
        source.observe(QStringLiteral("/a"), Queued, 10);
        source.observe(QStringLiteral("/b"), Queued, 20);
        // Observing "/a" again keeps its id 1 and is reported as an update, so three calls give
        // two added signals.
        source.observe(QStringLiteral("/a"), Checksumming, 10);
        QCOMPARE(added.count(), 2);
        QCOMPARE(added.at(0).at(0).toInt(), 1);
        QCOMPARE(added.at(1).at(0).toInt(), 2);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.at(0).at(0).toInt(), 1);
    }

    void progressNeverBackwardsWithinAnAction()
    {
        uploadobserver source;
        QSignalSpy updated(&source, &uploadobserver::updated);
        source.observe(QStringLiteral("/a"), Queued, 100);
        source.update(QStringLiteral("/a"), Uploading, 50, 100);
        // 40 after 50 within Uploading is dropped without a signal, so the count stays at 1.
        source.update(QStringLiteral("/a"), Uploading, 40, 100);
        QCOMPARE(updated.count(), 1);
        source.update(QStringLiteral("/a"), Allocating, 0, 100); // a new action goes down
        QCOMPARE(updated.count(), 2);
        // A path that was never observed gives no update either.
        source.update(QStringLiteral("/never"), Uploading, 1, 2);
        QCOMPARE(updated.count(), 2);
    }

    void twoFilesOfOneTagComplete()
    {
        uploadobserver source;
        QSignalSpy completedTag(&source, &uploadobserver::completed_tag);
        QSignalSpy completed(&source, &uploadobserver::completed);
        QSignalSpy counts(&source, &uploadobserver::counts);
        source.add_total(5, {1, 10});
        source.add_total(5, {1, 20});
        source.count_completed(5, {1, 10});
        QCOMPARE(completedTag.count(), 0);
        // Cleared so that last() below can only return a signal caused by the final
        // count_completed.
        counts.clear();
        source.count_completed(5, {1, 20});
        QCOMPARE(completedTag.count(), 1);
        // Two files of 10 and 20 bytes add up to Count(2, 30), both for the tag and overall.
        QCOMPARE(completedTag.at(0).at(1).value<Count>(), Count(2, 30));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).value<Count>(), Count(2, 30));
        // Once nothing is outstanding, the done and total counts start again from zero.
        QCOMPARE(counts.last().at(0).value<Count>(), Count());
        QCOMPARE(counts.last().at(1).value<Count>(), Count());
    }

    void aFailureLowersTheTotal()
    {
        uploadobserver source;
        QSignalSpy completedTag(&source, &uploadobserver::completed_tag);
        QSignalSpy completed(&source, &uploadobserver::completed);
        QSignalSpy tags(&source, &uploadobserver::tags);
        source.add_total(1, {1, 10});
        source.add_total(1, {1, 20});
        source.count_failed(1, {1, 20});
        QCOMPARE(completedTag.count(), 0);
        // The failed file leaves the total: (2, 30) less (1, 20) is (1, 10). One file is still
        // outstanding, so the tag completes only with the next call.
        QCOMPARE(tags.last().at(2).value<Count>(), Count(1, 10));
        source.count_completed(1, {1, 10});
        QCOMPARE(completedTag.count(), 1);
        QCOMPARE(completed.count(), 1);
    }

    void unknownTagCompletes()
    {
        uploadobserver source;
        QSignalSpy completedTag(&source, &uploadobserver::completed_tag);
        QSignalSpy tags(&source, &uploadobserver::tags);
        source.count_completed(9, {1, 1});
        QCOMPARE(tags.count(), 1);
        // Tag 9 never had a total, so the completed file is not counted, yet the tag still
        // completes, with an empty Count.
        QCOMPARE(tags.at(0).at(1).value<Count>(), Count());
        QCOMPARE(completedTag.count(), 1);
        QCOMPARE(completedTag.at(0).at(1).value<Count>(), Count());
    }

    void callbacksOnTheConsumersThread()
    {
        auto source = std::make_shared<uploadobserver>();
        QThread consumer;
        QObject context;
        context.moveToThread(&consumer);
        consumer.start();
        std::shared_ptr<observer> watcher;
        QThread *tagsThread = nullptr;
        QThread *countsThread = nullptr;
        QThread *completedThread = nullptr;
        // Appended on the consumer's thread, read on this one.
        QMutex seenMutex;
        QList<QPair<Count, Count>> countsSeen;
        // Gives nullopt until the first callback, so the polling comparison below is simply false
        // instead of calling last() on an empty list.
        const auto lastSeen = [&]() -> std::optional<QPair<Count, Count>> {
            QMutexLocker locker(&seenMutex);
            if (countsSeen.isEmpty())
                return std::nullopt;
            return countsSeen.last();
        };
        // Creating the observer inside this call ties it to the consumer's thread. The call
        // blocks, so the callbacks are in place before the source is driven.
        QMetaObject::invokeMethod(
            &context,
            [&] {
                watcher = std::make_shared<observer>(source);
                watcher->on_tags = [&](int, Count, Count) {
                    tagsThread = QThread::currentThread();
                };
                watcher->on_counts = [&](Count done, Count total) {
                    countsThread = QThread::currentThread();
                    QMutexLocker locker(&seenMutex);
                    countsSeen.append({done, total});
                };
                QObject::connect(watcher.get(), &observer::completed, watcher.get(), [&] {
                    completedThread = QThread::currentThread();
                });
            },
            Qt::BlockingQueuedConnection);
        source->add_total(2, {1, 5});
        source->count_completed(2, {1, 5});
        QTRY_VERIFY_WITH_TIMEOUT(completedThread != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(lastSeen() == qMakePair(Count(), Count()), 5000);
        QCOMPARE(tagsThread, &consumer);
        QCOMPARE(countsThread, &consumer);
        QCOMPARE(completedThread, &consumer);
        // The observer is released on its own thread, and an object can only be moved away from
        // the thread it lives on. This must come before quit(), because a blocking call needs a
        // running event loop to return.
        QMetaObject::invokeMethod(
            &context,
            [&] {
                watcher.reset();
                context.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        consumer.quit();
        consumer.wait(5000);
    }
};

QTEST_GUILESS_MAIN(TestObserver)
#include "tst_observer.moc"

#include "enginefixture.h"

// What a backup's completion counts: the files the service stored as new
// versions. A file it held already at its path (a drive back with nothing
// changed, its files posted again) completes the folder's tag without
// counting, so that "Backup complete" names no upload that did not happen.
class TestStoredCount : public QObject
{
    Q_OBJECT

    EngineFixture e;

    // Posts the files under one tag and waits for the tag's completion; the
    // count it announced, or an invalid one (files -1) when none came.
    Count completeTag(mupl::tag_t tag, const QList<std::shared_ptr<mupl::uploaddata>> &files)
    {
        auto watcher = mupl::make_observer();
        watcher->on_added = [](int, QString, mupl::Action, qint64) {
        };
        watcher->on_updated = [](int, mupl::Action, qint64, qint64) {
        };
        watcher->on_removed = [](int) {
        };
        watcher->on_counts = [](Count, Count) {
        };
        watcher->on_tags = [](int, Count, Count) {
        };
        QSignalSpy completed(watcher.get(), &mupl::observer::completed);
        QList<mupl::upload_id_t> ids;
        for (const auto &data : files)
            ids.append(e.stub->start(data->with_tag(tag)));
        if (!e.waitAll(ids) || !QTest::qWaitFor([&] { return !completed.isEmpty(); }, 10000))
            return Count(-1, -1);
        for (const auto id : ids) {
            if (e.error(id) != 0)
                return Count(-1, -1);
        }
        if (completed.size() != 1 || completed.first().at(0).value<mupl::tag_t>() != tag)
            return Count(-1, -1);
        return completed.first().at(1).value<Count>();
    }

private slots:
    void initTestCase() { QVERIFY(e.start()); }

    void onlyStoredFilesCount()
    {
        const QByteArray first = TransferFixture::pattern(40 * 1024, 1);
        const QByteArray second = TransferFixture::pattern(30 * 1024, 2);
        const auto a = e.t.file(QStringLiteral("a.bin"), first);
        const auto b = e.t.file(QStringLiteral("b.bin"), second);
        QCOMPARE(completeTag(7, {a, b}), Count(2, first.size() + second.size()));
        QCOMPARE(e.t.store.stored(a->remote), first);

        // Posted again unchanged: the service holds both, stores nothing.
        const QHash<QString, int> uploads = e.t.store.completedUploads();
        const auto again = e.t.file(QStringLiteral("a.bin"), first);
        const auto againToo = e.t.file(QStringLiteral("b.bin"), second);
        QCOMPARE(completeTag(7, {again, againToo}), Count());
        QCOMPARE(e.t.store.completedUploads(), uploads);

        // One changed, one not: the changed one counts.
        const QByteArray changed = TransferFixture::pattern(20 * 1024, 3);
        const auto edited = e.t.file(QStringLiteral("a.bin"), changed);
        const auto same = e.t.file(QStringLiteral("b.bin"), second);
        QCOMPARE(completeTag(7, {edited, same}), Count(1, changed.size()));
        QCOMPARE(e.t.store.stored(edited->remote), changed);
    }
};

QTEST_MAIN(TestStoredCount)
#include "tst_storedcount.moc"

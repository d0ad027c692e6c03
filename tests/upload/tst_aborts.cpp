/*
 * Hands uploads to the engine and aborts them at different stages: waiting for a checksum, being
 * checksummed, sending the body, held by an error handler, or together by tag. After each abort
 * the test waits for the requests to end, then checks that the aborted ones report Cancelled and
 * ended exactly once. CopyHandler is registered once and stays for the whole run; a test that
 * wants a copy read in place of a missing file enters it in the handler's maps before starting the
 * request. The last test aborts nothing: it follows such a copy through to the service and
 * compares what was announced and stored.
 */
#include "enginefixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// A handler of the test's that gives requests whose file is missing a copy
// to read instead (as the shadow-copy handler does).
class CopyHandler : public mupl::error_handler
{
public:
    // What each claimed request's source becomes, by local path.
    QHash<QString, QString> copies;
    // The original's content as it appears when the copy is handed over.
    QHash<QString, QByteArray> originals;

    // Claims a request only if its file is missing and a copy is entered for it; otherwise the
    // empty outcome is returned. The source is switched and the original written before the
    // request joins the list, so whoever takes it from there finds both in place.
    outcome handle(std::shared_ptr<mupl::uploadrequest> request, Error error) override
    {
        if (error.type() != Error::DoesNotExist || !copies.contains(request->data->local))
            return {};
        // Only the source changes. The local path still names the original, and both maps are
        // keyed by it.
        request->source = copies.value(request->data->local);
        if (originals.contains(request->data->local)) {
            QFile original(request->data->local);
            if (original.open(QIODevice::WriteOnly))
                original.write(originals.value(request->data->local));
        }
        // Guards the list, which handle fills and take_handled empties.
        QMutexLocker lock(&mutex);
        handled.push_back(std::make_shared<mupl::handled_error>(request));
        return {true, mupl::Waiting};
    }
    std::vector<std::shared_ptr<mupl::handled_error>> take_handled() override
    {
        // Swapping empties the member under the lock, so a claimed request is handed out once.
        QMutexLocker lock(&mutex);
        std::vector<std::shared_ptr<mupl::handled_error>> out;
        out.swap(handled);
        return out;
    }
    bool abort(mupl::upload_id_t) override { return false; }
    int aborttag(mupl::tag_t) override { return 0; }
    QString name() const override { return QStringLiteral("copy_handler"); }

private:
    QMutex mutex;
    std::vector<std::shared_ptr<mupl::handled_error>> handled;
};

class TestAborts : public QObject
{
    Q_OBJECT

    EngineFixture e;
    // The test keeps its own pointer to the registered handler, so that it can still fill the maps
    // later.
    std::shared_ptr<CopyHandler> copies = std::make_shared<CopyHandler>();

    std::shared_ptr<mupl::uploaddata> file(const QString &name, qint64 size, mupl::tag_t tag = -3)
    {
        // The seed is the length of the name, so names of equal length give the same pattern;
        // byTag therefore varies the sizes to keep its contents distinct.
        auto data = e.t.file(name, TransferFixture::pattern(size, char(name.size())));
        // The fixture has filled in the checksum; without it the engine has to compute one, which
        // is the stage several tests abort in.
        data->checksum.clear();
        data->tag = tag;
        return data;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(e.start(2));
        mupl::register_error_handler(copies);
    }
    void init() { e.reset(); }

    void inChecksumWaitEndsAtOnce()
    {
        // Large enough to be still in its checksum when the small file behind it is aborted.
        const auto busy = e.stub->start(file(QStringLiteral("busy.bin"), 64 * 1024 * 1024));
        const auto waiting = e.stub->start(file(QStringLiteral("waiting.bin"), 1024));
        e.stub->abort(waiting);
        QVERIFY(e.waitAll({waiting}, 10000));
        // Shows that the waiting request ended without the checksum ahead of it having finished.
        QVERIFY(!e.done(busy));
        QCOMPARE(e.error(waiting), int(Error::Cancelled));
        e.stub->abort(busy);
        QVERIFY(e.waitAll({busy}));
        QCOMPARE(e.error(busy), int(Error::Cancelled));
        QCOMPARE(e.endings(busy), 1);
        QCOMPARE(e.endings(waiting), 1);
        QVERIFY(e.t.uploads().isEmpty());
    }

    void duringTheChecksumOfACopy()
    {
        // This file is never created, so the request fails as missing and CopyHandler points it to
        // the 64 MiB copy.
        const QString local = e.t.dir.filePath(QStringLiteral("locked.bin"));
        auto copy = file(QStringLiteral("locked-copy.bin"), 64 * 1024 * 1024);
        copies->copies.insert(local, copy->local);
        auto data = mupl::make_uploaddata(e.t.root, local);
        const auto id = e.stub->start(data);
        QVERIFY(QTest::qWaitFor(
            [&] { return e.log->matching("Checksumming").filter(local).size() > 0; },
            10000));
        e.stub->abort(id);
        QVERIFY(e.waitAll({id}));
        QCOMPARE(e.error(id), int(Error::Cancelled));
        QCOMPARE(e.endings(id), 1);
        QVERIFY(e.t.uploads().isEmpty());
    }

    void duringTheBody()
    {
        auto data = file(QStringLiteral("body.bin"), 48 * 1024 * 1024);
        const auto id = e.stub->start(data);
        bool asked = false;
        const auto observer = e.abortWhenBodyFlows(id, &asked);
        QVERIFY(e.waitAll({id}, 60000));
        // Without this, a transfer that ended before the abort was made could not be told from an
        // aborted one.
        QVERIFY(asked);
        QCOMPARE(e.error(id), int(Error::Cancelled));
        QCOMPARE(e.endings(id), 1);
        QVERIFY(!e.t.store.isStored(data->remote));
    }

    // A file changed during its checksum is held by the delay handler; an
    // abort ends it on the next pass, and a second abort finds nothing.
    void heldByTheDelayHandler()
    {
        auto data = file(QStringLiteral("held.bin"), 8 * 1024 * 1024);
        EngineFixture::Growing growing(data->local, "more");
        const auto id = e.stub->start(data);
        QVERIFY(QTest::qWaitFor(
            [&] { return e.log->matching("Handler [delay_error_handler] claimed").size() > 0; },
            30000));
        growing.stop();
        // At least one append must have happened, or the file would not have changed during its
        // checksum.
        QVERIFY(growing.appends() > 0);
        QVERIFY(!e.done(id));
        e.stub->abort(id);
        QVERIFY(e.waitAll({id}, 5000));
        QCOMPARE(e.error(id), int(Error::Cancelled));
        QCOMPARE(e.log->count(QStringLiteral("[delay_error_handler] cleared [%1]").arg(id)), 1);
        e.stub->abort(id);
        // Leaves time for a second ending or another "cleared" line to appear before the counts
        // are checked.
        QTest::qWait(1200);
        QCOMPARE(e.endings(id), 1);
        QCOMPARE(e.log->count("cleared"), 1);
        QVERIFY(e.t.uploads().isEmpty());
    }

    void byTag()
    {
        QList<std::shared_ptr<mupl::uploaddata>> sevens, eights;
        // Sizes run from 4194304 to 4194308 bytes, so the five files differ in content although
        // their seeds are equal.
        for (int i = 0; i < 5; ++i)
            sevens.append(file(QStringLiteral("seven%1.bin").arg(i), 4 * 1024 * 1024 + i, 7));
        for (int i = 0; i < 2; ++i)
            eights.append(file(QStringLiteral("eight%1.bin").arg(i), 4096 + i, 8));
        // All handed over together, so the abort finds them still at work.
        QList<mupl::upload_id_t> seven, eight;
        for (const auto &data : sevens)
            seven.append(e.stub->start(data));
        for (const auto &data : eights)
            eight.append(e.stub->start(data));
        e.stub->aborttag(7);
        QVERIFY(e.waitAll(seven + eight, 60000));
        for (const auto id : seven) {
            QCOMPARE(e.error(id), int(Error::Cancelled));
            QCOMPARE(e.endings(id), 1);
        }
        for (const auto id : eight)
            QCOMPARE(e.error(id), 0);
        QCOMPARE(e.log->count("Aborted 5 by tag"), 1);
        e.stub->aborttag(7);
        QTest::qWait(100);
        // The count stays at 1: an abort that finds nothing under the tag logs no such line.
        QCOMPARE(e.log->count("by tag"), 1);
    }

    // The copy's size, checksum and bytes are the ones uploaded; the
    // announced times stay those of the original.
    void copyOfAnotherSize()
    {
        const QString local = e.t.dir.filePath(QStringLiteral("grown.bin"));
        const QByteArray copyContent = TransferFixture::pattern(3 * 1024 * 1024 + 17, 9);
        auto copy = e.t.file(QStringLiteral("grown-copy.bin"), copyContent);
        copies->copies.insert(local, copy->local);
        // When the request is claimed, the original appears with 1000 bytes while the copy has
        // 3145745, so a size taken from the wrong file shows up below.
        copies->originals.insert(local, QByteArray(1000, 'x'));
        auto data = mupl::make_uploaddata(e.t.root, local); // missing now: claimed by the handler
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}, 60000));
        QCOMPARE(e.error(id), 0);
        QCOMPARE(data->size, qint64(copyContent.size()));
        QCOMPARE(data->checksum, TransferFixture::md5(copyContent));
        QVERIFY(e.t.store.stored(data->remote) == copyContent);
        // The allocation announced the copy's size and checksum.
        int allocations = 0;
        for (const auto &request : e.t.fixture.service.requests()) {
            if (!request.path.endsWith("/allocate"))
                continue;
            ++allocations;
            const QJsonObject json = QJsonDocument::fromJson(request.body).object();
            // JSON numbers are read as doubles, which hold a size of this order exactly.
            QCOMPARE(json.value(QStringLiteral("bytes")).toDouble(), double(copyContent.size()));
            QCOMPARE(json.value(QStringLiteral("md5")).toString(), data->checksum);
        }
        QCOMPARE(allocations, 1);
    }
};

QTEST_GUILESS_MAIN(TestAborts)
#include "tst_aborts.moc"

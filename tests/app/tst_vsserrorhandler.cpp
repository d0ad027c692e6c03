/*
 * Drives the shadow-copy error handler with locked-file errors on small files in a temporary
 * directory, while a fake helper answers the copy requests. A test passes an upload to handle(),
 * which claims it at once, and polls take_handled() for the result. On success the request's
 * source names the copy, and ended() gives that copy up for removal. Helper and directory are
 * shared by all the tests, whereas each test builds its own handler.
 */
#include "app/vsserrorhandler.h"
#include "support/fakevsshelper.h"
#include "upload/vssclient.h"
#include "upload/vssprotocol.h"
#include "upload/vssrequester.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Before main: the helper's fixed ports in a network of the test's own where
// it may.
[[maybe_unused]] const bool OwnLoopback = TestSupport::enterOwnLoopback();

} // namespace

using TestSupport::FakeVssHelper;
namespace Protocol = MVss::Protocol;

// The shadow-copy error hook: what it claims, what it hands back and when,
// with the fake helper making the copies.
class TestVssErrorHandler : public QObject
{
    Q_OBJECT

    FakeVssHelper helper{Protocol::FirstPort};
    QTemporaryDir dir;
    // Grows across takeUntil() calls until init() clears it, so the counts are cumulative:
    // copyUnreadableToo() waits for 1 and then for 2.
    std::vector<std::shared_ptr<mupl::handled_error>> taken;

    // Kept apart from the originals in dir, so that copiesGone() can ask for an empty folder while
    // those stay.
    QString copies() const { return dir.filePath(QStringLiteral("copies")); }

    std::shared_ptr<mupl::uploadrequest> upload(const QString &name, mupl::tag_t tag = -3)
    {
        auto data = std::make_shared<mupl::uploaddata>();
        data->local = dir.filePath(name);
        data->tag = tag;
        // A name may contain folders, as tag/0.pst does, and QFile::open() creates none.
        QDir().mkpath(QFileInfo(data->local).path());
        QFile out(data->local);
        if (out.open(QIODevice::WriteOnly))
            out.write("original");
        return std::make_shared<mupl::uploadrequest>(data);
    }

    // Takes from the handler until count entries came (at most timeoutMs).
    bool takeUntil(vss_error_handler &handler, std::size_t count, int timeoutMs = 15000)
    {
        // qWaitFor() keeps this thread's events running between the polls. One poll may bring
        // several entries, so more than count can be there at the end; a test that needs the exact
        // number compares the size itself.
        return QTest::qWaitFor(
            [&] {
                for (auto &entry : handler.take_handled())
                    taken.push_back(entry);
                return taken.size() >= count;
            },
            timeoutMs);
    }

    std::shared_ptr<mupl::handled_error> entryOf(mupl::upload_id_t id) const
    {
        for (const auto &entry : taken)
            if (entry->request->id == id)
                return entry;
        return {};
    }

    bool copiesGone() const
    {
        // Polls, so the removal may still be under way when this is called. Hidden entries count
        // as leftovers, and a folder that was never created counts as empty.
        return QTest::qWaitFor(
            [&] {
                return QDir(copies()).isEmpty(QDir::AllEntries | QDir::Hidden
                                              | QDir::NoDotAndDotDot);
            },
            5000);
    }

    static Error notOpen() { return Error(Error::NotOpen, QStringLiteral("locked")); }

private slots:
    void initTestCase()
    {
        // Set before any handler exists, so that no test runs with the default periods.
        MVss::Periods periods;
        periods.discoveryWait = 300;
        periods.answerWait = 1500;
        periods.retryDelay = 50;
        MVss::setPeriods(periods);
        QVERIFY(dir.isValid());
        QVERIFY(helper.start());
    }
    // Qt Test calls this before every data row as well, so each row starts with nothing taken and
    // a helper that answers with success.
    void init()
    {
        taken.clear();
        helper.clear();
        FakeVssHelper::Script script;
        script.answer = {Protocol::Success};
        helper.setScript(script);
    }

    void outcomes_data()
    {
        QTest::addColumn<QList<QByteArray>>("answer");
        QTest::addColumn<bool>("abortFirst");
        QTest::addColumn<bool>("secondUpload");
        QTest::addColumn<int>("firstError");
        // The -1 in rows without a second upload is never compared, as the check stands inside the
        // secondUpload branch.
        QTest::addColumn<int>("secondError");
        const QList<QByteArray> success{Protocol::Success};
        QTest::newRow("copy made: ok, reading the copy") << success << false << false << 0 << -1;
        QTest::newRow("copy failed: its error")
            << QList<QByteArray>{Protocol::VssFail} << false << false << 3 << -1;
        QTest::newRow("same file while pending: refused with 8, the first goes on")
            << success << false << true << 0 << 8;
        QTest::newRow("aborted while pending: 14, the copy's end changes nothing")
            << success << true << false << 14 << -1;
    }
    void outcomes()
    {
        QFETCH(QList<QByteArray>, answer);
        QFETCH(bool, abortFirst);
        QFETCH(bool, secondUpload);
        QFETCH(int, firstError);
        QFETCH(int, secondError);
        FakeVssHelper::Script script;
        script.answer = answer;
        helper.setScript(script);
        vss_error_handler handler(copies());
        const auto first = upload(QStringLiteral("m.pst"));
        const auto claimed = handler.handle(first, notOpen());
        QVERIFY(claimed.claimed);
        // Waiting means that the result does not come from handle() but later, through
        // take_handled().
        QCOMPARE(int(claimed.action), int(mupl::Waiting));
        std::shared_ptr<mupl::uploadrequest> second;
        if (secondUpload) {
            // A new request around the same upload data, hence the same local path.
            second = std::make_shared<mupl::uploadrequest>(first->data);
            QVERIFY(handler.handle(second, notOpen()).claimed);
            // Refused at once, while the first stays held.
            const auto now = handler.take_handled();
            // Looked at here and not added to taken, so that the size of 1 checked further down
            // counts the first upload alone.
            QCOMPARE(int(now.size()), 1);
            QCOMPARE(now.front()->request, second);
            QCOMPARE(now.front()->error.type(), secondError);
            QVERIFY(!now.front()->ok);
        }
        if (abortFirst) {
            // The first abort finds the upload held, the second no longer does. The aborted upload
            // still comes out of take_handled(), so waiting for one entry works for this row too.
            QVERIFY(handler.abort(first->id));
            QVERIFY(!handler.abort(first->id));
        }
        QVERIFY(takeUntil(handler, 1));
        QCOMPARE(int(taken.size()), 1);
        QCOMPARE(taken.front()->request, first);
        QCOMPARE(taken.front()->error.type(), firstError);
        QCOMPARE(taken.front()->ok, firstError == 0);
        if (firstError == 0) {
            // The added slash rules out a sibling folder whose name merely begins like the copies
            // folder.
            QVERIFY(first->source.startsWith(copies() + QLatin1Char('/')));
            QVERIFY(first->source.endsWith(QStringLiteral("/m.pst")));
            QVERIFY(QFileInfo(first->source).isFile());
            QVERIFY(!handler.abort(first->id)); // nothing held any more
            // The copy has to last until the upload is over. Without this call copiesGone() below
            // would look while the copy is still in use.
            handler.ended(first, Error());
        } else {
            QVERIFY(first->source.isEmpty());
        }
        // Whatever came late added nothing, and no copy is left.
        // (An abort may end the copy before the helper was asked.)
        QVERIFY(QTest::qWaitFor([&] { return abortFirst || !helper.works().isEmpty(); }, 5000));
        // Gives a late completion time to arrive; an empty result taken at once would prove
        // little.
        QTest::qWait(300);
        QVERIFY(handler.take_handled().empty());
        QVERIFY(copiesGone());
    }

    void abortOfAnUploadNotHeld()
    {
        vss_error_handler handler(copies());
        QVERIFY(!handler.abort(12345));
        QVERIFY(handler.take_handled().empty());
    }

    void abortByTag()
    {
        // No answer is set, in place of the success from init(): all four uploads must still be
        // held when aborttag() runs, or its count would not be 3.
        FakeVssHelper::Script silence;
        helper.setScript(silence);
        vss_error_handler handler(copies());
        QList<std::shared_ptr<mupl::uploadrequest>> uploads;
        for (int i = 0; i < 4; ++i) {
            // Uploads 0 to 2 get tag 7 and upload 3 gets tag 8, so one upload has to survive the
            // abort.
            uploads.append(upload(QStringLiteral("tag/%1.pst").arg(i), i < 3 ? 7 : 8));
            QVERIFY(handler.handle(uploads.last(), notOpen()).claimed);
        }
        QCOMPARE(handler.aborttag(7), 3);
        QCOMPARE(handler.aborttag(7), 0);
        const auto entries = handler.take_handled();
        QCOMPARE(int(entries.size()), 3);
        for (const auto &entry : entries) {
            QCOMPARE(entry->error.type(), int(Error::Cancelled));
            QCOMPARE(entry->request->data->tag, 7);
        }
        QVERIFY(handler.take_handled().empty());
        // True only because the upload with tag 8 is still held.
        QVERIFY(handler.abort(uploads.last()->id));
    }

    // A copy whose upload cannot read it either: a fresh copy replaces it.
    void copyUnreadableToo()
    {
        vss_error_handler handler(copies());
        const auto request = upload(QStringLiteral("again.pst"));
        QVERIFY(handler.handle(request, notOpen()).claimed);
        QVERIFY(takeUntil(handler, 1));
        // Stored as a value, because the second copy changes the request's source.
        const QString firstCopy = request->source;
        QVERIFY(QFileInfo(firstCopy).isFile());
        QVERIFY(handler.handle(request, notOpen()).claimed);
        // Checked without waiting: the unreadable copy must be gone by the time handle() returns.
        QVERIFY(!QFileInfo::exists(firstCopy));
        QVERIFY(takeUntil(handler, 2));
        QVERIFY(taken.back()->ok);
        QVERIFY(QFileInfo(request->source).isFile());
        QVERIFY(request->source != firstCopy);
        // Here the upload ends with an error, and its copy must go just as after a success.
        handler.ended(request, Error(Error::Cancelled, QString()));
        QVERIFY(copiesGone());
    }

    // The engine's thread handles and aborts while completions arrive here:
    // every upload comes back exactly once, an aborted one as Cancelled.
    void handleAbortAndCompletionsRace()
    {
        vss_error_handler handler(copies());
        constexpr int Count = 40;
        QList<std::shared_ptr<mupl::uploadrequest>> uploads;
        for (int i = 0; i < Count; ++i)
            uploads.append(upload(QStringLiteral("race/%1.pst").arg(i)));
        // The engine thread alone fills aborted and entries, and this thread reads them only after
        // join(), so they need no lock; done is the one value both use meanwhile.
        std::atomic<bool> done{false};
        QList<mupl::upload_id_t> aborted;
        std::vector<std::shared_ptr<mupl::handled_error>> entries;
        std::thread engine([&] {
            for (int i = 0; i < Count; ++i) {
                handler.handle(uploads.at(i), notOpen());
                // Every third step aborts the upload at half its index: step 0 aborts 0, step 3
                // aborts 1, step 39 aborts 19. Some may have finished by then, so only an abort
                // that returned true is recorded.
                if (i % 3 == 0 && handler.abort(uploads.at(i / 2)->id))
                    aborted.append(uploads.at(i / 2)->id);
                for (auto &entry : handler.take_handled())
                    entries.push_back(entry);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Shorter than the 40 seconds waited below, so the thread ends by itself first and
            // join() is reached; destroying a thread not yet joined would terminate the program.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (int(entries.size()) < Count && std::chrono::steady_clock::now() < until) {
                for (auto &entry : handler.take_handled())
                    entries.push_back(entry);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done = true;
        });
        // Waits with events running, since completions arrive on this thread; join() alone would
        // block them.
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 40000));
        engine.join();
        QCOMPARE(int(entries.size()), Count);
        // Forty entries without a repeated id mean that each upload came back exactly once.
        QSet<mupl::upload_id_t> seen;
        for (const auto &entry : entries) {
            QVERIFY(!seen.contains(entry->request->id));
            seen.insert(entry->request->id);
            if (aborted.contains(entry->request->id))
                QCOMPARE(entry->error.type(), int(Error::Cancelled));
            else
                QVERIFY2(entry->ok, qPrintable(entry->error.toString()));
            handler.ended(entry->request, entry->error);
        }
        // Without one successful abort the Cancelled branch above would have gone untested.
        QVERIFY(!aborted.isEmpty());
        QTest::qWait(300);
        QVERIFY(handler.take_handled().empty());
        QVERIFY(copiesGone());
    }
};

// The waits need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestVssErrorHandler)
#include "tst_vsserrorhandler.moc"

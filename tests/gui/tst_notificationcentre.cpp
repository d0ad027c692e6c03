// The notification centre on its own: like notifications merged and handed
// on once quiet, on a clock the test moves; producers on worker threads; the
// texts and titles a notification is shown with, from the English catalogue.
#include "notifications/notificationcenter.h"
#include "notifications/notificationtranslator.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <thread>

using notifications::notification;
using notifications::notificationcenter;
using Item = std::shared_ptr<notification>;

namespace {

// One post of a sequence, at a time relative to the sequence's start.
struct Post
{
    // Milliseconds after Start, not an absolute time. The posts of a row must be listed in
    // ascending atMs, since merging() walks them once from front to back.
    qint64 atMs = 0;
    int kind = 0;
    int subkind = 0;
    int files = 0;
    // Folder and user reach the notification only when kind is 3; for other kinds only files does,
    // as make() chooses the constructor by kind.
    QString folder;
    QString user;
};

// One handler call expected, with the files it stands for and the window of
// times (relative to the start) it must come in.
struct Call
{
    int kind = 0;
    int subkind = 0;
    int files = 0;
    // Both ends of the window are inclusive. The handler's time depends on which tick finds the
    // notification due, so a window is checked and not one exact time.
    qint64 fromMs = 0;
    qint64 untilMs = 0;
    QString folder;
};

Post files(qint64 atMs, int kind, int subkind, int count)
{
    return Post{atMs, kind, subkind, count, QString(), QString()};
}

Post share(qint64 atMs, int subkind, const QString &folder, const QString &user)
{
    return Post{atMs, 3, subkind, 0, folder, user};
}

// Builds the notification with a handler of its own that does nothing. Bytes are always 100 times
// the files, so a merge that summed files but not bytes would show: 1, 2 and 4 files must give 7
// files and 700 bytes.
Item make(const Post &post)
{
    const auto none = [](Item) {
    };
    if (post.kind == 3)
        return std::make_shared<notification>(post.subkind, post.user, post.folder, none);
    return std::make_shared<notification>(post.subkind,
                                          post.kind,
                                          Count(post.files, post.files * 100),
                                          none);
}

// Zero point of the test's clock. Times in the data rows are offsets from it, and merging()
// subtracts it again from what record() stored.
constexpr qint64 Start = 1700000000000;

} // namespace

// QTest columns and QFETCH carry values as QVariant, which needs these types declared as
// metatypes. The macro has to stand at global scope, after the complete types.
Q_DECLARE_METATYPE(QVector<Post>)
Q_DECLARE_METATYPE(QVector<Call>)

class TestNotificationCentre : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void merging_data();
    void merging();
    void waitsForTheHandler();
    void postsFromThreads();
    void handlerThatPosts();

    void texts_data();
    void texts();
    void titles_data();
    void titles();
    void catalogueHoldsTheEnglishTexts();

private:
    // Stores the pointer, not a copy, together with the test clock's time at the call. Later
    // changes to the notification would therefore show in m_calls. The vector has no lock, so this
    // may run only on the thread that runs the test.
    void record(const Item &item) { m_calls.append({item, m_now.load()}); }

    struct Handed
    {
        Item item;
        qint64 atMs;
    };

    // The one instance is kept for all cases, so its handler, clock and waiting notifications
    // carry over from case to case; init() resets what matters.
    std::shared_ptr<notificationcenter> m_centre = notificationcenter::instance();
    // Atomic because the GUI thread moves the clock while worker threads post, and the centre may
    // ask for the time on either.
    std::atomic<qint64> m_now{Start};
    QVector<Handed> m_calls;
    // A member, because installTranslator() takes no ownership: the translator must live as long
    // as texts are looked up.
    QTranslator m_catalogue;
};

// A failed load ends this method with the path as the message, and QTest then runs none of the
// cases, so no text is compared without its catalogue.
void TestNotificationCentre::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_catalogue.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_catalogue);
    m_centre->setClock([this] { return m_now.load(); });
}

void TestNotificationCentre::init()
{
    // Whatever an earlier case left is handed on to no one.
    m_centre->setHandler([](Item) {});
    // Runs while the handler that does nothing is set; with record() already in place, leftovers
    // would count as calls of the next case. It also comes before the clock goes back to Start, so
    // nothing waits with a time ahead of the clock.
    m_centre->deliver();
    m_centre->setHandler([this](const Item &item) { record(item); });
    m_calls.clear();
    m_now = Start;
}

void TestNotificationCentre::merging_data()
{
    QTest::addColumn<QVector<Post>>("posts");
    QTest::addColumn<qint64>("firstTickMs");
    QTest::addColumn<QVector<Call>>("calls");

    // The three backup reports merge into one, handed on 2 to 3 seconds after
    // the third whatever the phase of the timer.
    const QVector<Post> backups{files(0, 2, 0, 1), files(500, 2, 0, 2), files(1000, 2, 0, 4)};
    // 1 + 2 + 4 files make 7. The window opens at 3000, the last post at 1000 plus 2000 ms of
    // quiet, and leaves another 1100 ms for a tick to come.
    const QVector<Call> seven{{2, 0, 7, 3000, 4100, QString()}};
    for (const qint64 phase : {0, 1, 500, 999})
        QTest::addRow("backup 1, 2, 4 files, ticks at %lld", phase) << backups << phase << seven;

    // Equal kind but different subkind must not merge. Both fall due at the same tick, so this row
    // also fixes the order within one tick.
    QTest::newRow("download and delete apart, in posting order")
        << QVector<Post>{files(0, 0, 0, 3), files(0, 0, 1, 2)} << qint64(1)
        << QVector<Call>{{0, 0, 3, 2000, 3100, QString()}, {0, 1, 2, 2000, 3100, QString()}};
    QTest::newRow("sync upload and download of one subkind apart")
        << QVector<Post>{files(0, 1, 0, 4), files(100, 0, 0, 5)} << qint64(1)
        << QVector<Call>{{1, 0, 4, 2000, 3100, QString()}, {0, 0, 5, 2100, 3200, QString()}};
    // The download of 0 ms is joined by the one of 1500 ms, so its quiet time starts anew and ends
    // at 3500. The delete of 500 ms is due from 2500 and overtakes it.
    QTest::newRow("a like post between: the older waits for it")
        << QVector<Post>{files(0, 0, 0, 1), files(500, 0, 1, 1), files(1500, 0, 0, 1)} << qint64(1)
        << QVector<Call>{{0, 1, 1, 2500, 3600, QString()}, {0, 0, 2, 3500, 4600, QString()}};
    // The second call must show 4 files and the first still 3. Had the later post been added to
    // the notification already handed on, 7 would appear.
    QTest::newRow("a like post after handing on is news of its own")
        << QVector<Post>{files(0, 2, 0, 3), files(5000, 2, 0, 4)} << qint64(1)
        << QVector<Call>{{2, 0, 3, 2000, 3100, QString()}, {2, 0, 4, 7000, 8100, QString()}};
    QTest::newRow("invitations to two folders")
        << QVector<Post>{share(0, 5, "X", "anna"), share(500, 5, "Y", "anna")} << qint64(1)
        << QVector<Call>{{3, 5, 0, 2000, 3100, "X"}, {3, 5, 0, 2500, 3600, "Y"}};
    // A Call holds no user, so the two expected calls differ only in their windows; a wrong merge
    // shows as one call instead of two.
    QTest::newRow("one folder from two users")
        << QVector<Post>{share(0, 2, "X", "anna"), share(500, 2, "X", "bert")} << qint64(1)
        << QVector<Call>{{3, 2, 0, 2000, 3100, "X"}, {3, 2, 0, 2500, 3600, "X"}};
    // Same subkind, folder and user do merge. Only one call comes, and its quiet time counts from
    // the second post: 500 + 2000 = 2500.
    QTest::newRow("two invitations of one folder and user")
        << QVector<Post>{share(0, 5, "X", "anna"), share(500, 5, "X", "anna")} << qint64(1)
        << QVector<Call>{{3, 5, 0, 2500, 3600, "X"}};
    QTest::newRow("joined and left one folder")
        << QVector<Post>{share(0, 6, "X", QString()), share(0, 7, "X", QString())} << qint64(1)
        << QVector<Call>{{3, 6, 0, 2000, 3100, "X"}, {3, 7, 0, 2000, 3100, "X"}};
}

// Plays the posts and the timer's ticks in the order of their times.
void TestNotificationCentre::merging()
{
    QFETCH(QVector<Post>, posts);
    QFETCH(qint64, firstTickMs);
    QFETCH(QVector<Call>, calls);

    QVector<Item> posted;
    // Runs well past the latest window, which ends 3100 ms after the last post, so a call made
    // twice or too late is still seen. A row needs at least one post.
    const qint64 endMs = posts.last().atMs + 6000;
    int next = 0;
    for (qint64 tickMs = firstTickMs; tickMs <= endMs; tickMs += notificationcenter::TickMs) {
        // A post with the same time as a tick goes in before that tick; with the first tick at 0,
        // the post at 0 is already waiting.
        for (; next < posts.size() && posts.at(next).atMs <= tickMs; ++next) {
            // Set to the post's own time first, otherwise it would be posted at the time of the
            // tick before.
            m_now = Start + posts.at(next).atMs;
            posted.append(make(posts.at(next)));
            notifications::post(posted.last());
        }
        m_now = Start + tickMs;
        m_centre->deliverDue();
    }

    // QCOMPARE leaves the method on a mismatch, so the loop below can index m_calls with the
    // positions of calls.
    QCOMPARE(m_calls.size(), calls.size());
    for (int at = 0; at < calls.size(); ++at) {
        const Call &call = calls.at(at);
        const Handed &handed = m_calls.at(at);
        QCOMPARE(handed.item->kind, call.kind);
        QCOMPARE(handed.item->subkind, call.subkind);
        QCOMPARE(handed.item->count.files, call.files);
        QCOMPARE(handed.item->count.bytes, qint64(call.files) * 100);
        QCOMPARE(handed.item->folder, call.folder);
        const qint64 afterMs = handed.atMs - Start;
        QVERIFY2(afterMs >= call.fromMs && afterMs <= call.untilMs,
                 qPrintable(QStringLiteral("call %1 at %2 ms").arg(at).arg(afterMs)));
        // The handler gets a producer's own pointer: the producer sees the sum.
        QVERIFY(posted.contains(handed.item));
    }
    QVERIFY(m_centre->pending().isEmpty());
}

// Before the handler is set, notifications only wait; once it is, the timer
// hands on, at its next tick, everything older than 2000 ms.
void TestNotificationCentre::waitsForTheHandler()
{
    // init() has set a handler, so it must be taken out of play first. The deliverDue() below then
    // leaves both notifications waiting, although they are 10000 ms old.
    m_centre->stop();
    notifications::post(make(files(0, 2, 0, 3)));
    notifications::post(make(share(0, 5, "X", "anna")));
    m_now = Start + 10000;
    m_centre->deliverDue();
    QCOMPARE(m_centre->pending().size(), 2);

    notifications::post(make(files(0, 0, 0, 1)));
    m_centre->setHandler([this](const Item &item) { record(item); });
    // The test's clock stands still at Start + 10000 here. The wait runs the event loop in real
    // time, so that the centre's own timer does the handing on; nothing here calls deliverDue().
    QTRY_COMPARE_WITH_TIMEOUT(m_calls.size(), 2, 10000);
    QCOMPARE(m_calls.at(0).item->kind, 2);
    QCOMPARE(m_calls.at(0).item->count.files, 3);
    QCOMPARE(m_calls.at(1).item->folder, QStringLiteral("X"));
    // The one posted at the handler's setting is not yet due.
    QCOMPARE(m_centre->pending().size(), 1);
    // 2001 ms after the third post, which was made at Start + 10000: just past the limit of 2000.
    m_now = Start + 12001;
    QTRY_COMPARE_WITH_TIMEOUT(m_calls.size(), 3, 10000);
    QCOMPARE(m_calls.at(2).item->kind, 0);
}

// Four producers post while the timer hands on: every file is counted once.
void TestNotificationCentre::postsFromThreads()
{
    constexpr int Threads = 4;
    constexpr int PerThread = 25000;
    // Pairs of kind and subkind, in that order. The notification's constructor takes the subkind
    // first, hence kind[1] before kind[0] below.
    const int kinds[][2] = {{2, 0}, {0, 0}, {0, 1}, {1, 0}};

    // The GUI thread ticks often and moves the clock, besides the centre's
    // own timer.
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [this] {
        // Three ticks move the clock 2100 ms, so a kind falls due after about 15 ms of real time
        // without a like post.
        m_now += 700;
        m_centre->deliverDue();
    });
    ticks.start(5);

    std::atomic<int> running{Threads};
    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined before the method ends.
        producers.emplace_back([&, t] {
            for (int n = 0; n < PerThread; ++n) {
                // Each thread starts at a different pair and goes round all four. 25000 posts are
                // 6250 of each pair per thread, so 25000 of each over the four threads.
                const int *kind = kinds[(n + t) % 4];
                notifications::post(
                    std::make_shared<notification>(kind[1], kind[0], Count(1, 10), [](Item) {}));
            }
            --running;
        });
    }
    // Waits with the event loop running, so that ticks hand on while the producers post. Going
    // straight to join() would block this thread and its ticks.
    QTRY_VERIFY_WITH_TIMEOUT(running == 0, 120000);
    for (std::thread &producer : producers)
        producer.join();
    // The ticks must still run here: without a moving clock, the last notifications would never
    // grow old enough to be handed on.
    QTRY_VERIFY_WITH_TIMEOUT(m_centre->pending().isEmpty(), 10000);
    ticks.stop();

    QMap<int, qint64> filesByKind;
    qint64 bytes = 0;
    for (const Handed &handed : qAsConst(m_calls)) {
        // The key puts kind in the tens and subkind in the units: 20, 0, 1 and 10 for the four
        // pairs.
        filesByKind[handed.item->kind * 10 + handed.item->subkind] += handed.item->count.files;
        bytes += handed.item->count.bytes;
    }
    // How many calls come depends on how posts and ticks interleave, so only the least number is
    // fixed, one per pair. The sums below are exact: 25000 files per pair and 1000000 bytes in
    // all.
    QVERIFY(m_calls.size() >= 4);
    QCOMPARE(filesByKind.value(20), qint64(Threads * PerThread / 4));
    QCOMPARE(filesByKind.value(0), qint64(Threads * PerThread / 4));
    QCOMPARE(filesByKind.value(1), qint64(Threads * PerThread / 4));
    QCOMPARE(filesByKind.value(10), qint64(Threads * PerThread / 4));
    QCOMPARE(bytes, qint64(Threads) * PerThread * 10);
}

// A handler may post: it runs without the centre's lock.
void TestNotificationCentre::handlerThatPosts()
{
    m_centre->setHandler([this](const Item &item) {
        record(item);
        // Only kind 2 posts again, and what it posts is kind 1, so the handler cannot set off an
        // endless chain.
        if (item->kind == 2)
            notifications::post(make(files(0, 1, 0, 1)));
    });
    notifications::post(make(files(0, 2, 0, 2)));
    notifications::post(make(files(0, 0, 0, 3)));
    m_now = Start + 2001;
    m_centre->deliverDue();
    // The notification posted by the handler is new at Start + 2001, so this round hands on just
    // the two older ones and leaves it pending.
    QCOMPARE(m_calls.size(), 2);
    QCOMPARE(m_calls.at(1).item->kind, 0);
    const QVector<Item> waiting = m_centre->pending();
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting.at(0)->kind, 1);
}

void TestNotificationCentre::texts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("subkind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    const struct
    {
        int kind;
        int subkind;
        const char *one;
        const char *many;
    } fileTexts[] = {
        {0, 0, "1 file downloaded.", "5 files downloaded."},
        {0, 1, "1 file deleted.", "5 files deleted."},
        {1, 0, "1 file uploaded.", "5 files uploaded."},
        {2, 0, "1 file was uploaded.", "5 files were uploaded."},
    };
    for (const auto &texts : fileTexts) {
        // Counts 0 and 1 both expect the singular text, with its fixed "1"; 5 expects the plural
        // with the number filled in.
        for (const int count : {0, 1, 5}) {
            QTest::addRow("kind %d subkind %d, %d files", texts.kind, texts.subkind, count)
                << texts.kind << texts.subkind << count
                << QString::fromUtf8(count < 2 ? texts.one : texts.many);
        }
    }
    // Count is 0 in the shared folder rows because texts() does not use it for kind 3. The names
    // anna and X in the expected texts are the ones texts() passes to share().
    QTest::newRow("someone joined") << 3 << 2 << 0 << "anna joined the 'X' folder.";
    QTest::newRow("someone left") << 3 << 3 << 0 << "anna left the 'X' folder.";
    QTest::newRow("unshared") << 3 << 4 << 0 << "The 'X' folder is no longer shared.";
    QTest::newRow("invitation") << 3 << 5 << 0
                                << "anna has invited you to share a folder called 'X'.";
    QTest::newRow("you joined") << 3 << 6 << 0 << "You are now sharing the 'X' folder.";
    QTest::newRow("you left") << 3 << 7 << 0 << "You are no longer sharing the 'X' folder.";
    QTest::newRow("taken from you")
        << 3 << 8 << 0
        << "The 'X' folder is no longer shared with you. Your changes that were not uploaded stay "
           "on this computer, in the 'X (no longer shared)' folder.";
    // Covers both ways to be unknown: a kind outside 0 to 3, and a known kind with a subkind it
    // has no text for, such as 2 for kind 0 or 9 for kind 3.
    const std::initializer_list<std::pair<int, int>> unknowns =
        {{4, 0}, {-1, 0}, {9, 0}, {0, 2}, {1, 1}, {2, 1}, {3, 1}, {3, 9}};
    for (const auto &unknown : unknowns)
        QTest::addRow("kind %d subkind %d", unknown.first, unknown.second)
            << unknown.first << unknown.second << 3 << "Invalid translation";
}

void TestNotificationCentre::texts()
{
    QFETCH(int, kind);
    QFETCH(int, subkind);
    QFETCH(int, count);
    QFETCH(QString, text);

    const Item item =
        make(kind == 3 ? share(0, subkind, "X", "anna") : files(0, kind, subkind, count));
    QCOMPARE(NotificationTranslator::textFor(item), text);
}

void TestNotificationCentre::titles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");

    QTest::newRow("sync changed") << 0 << "Sync folder updated";
    QTest::newRow("sync uploaded") << 1 << "Sync folder updated";
    QTest::newRow("backup") << 2 << "Backup complete";
    QTest::newRow("shared folder") << 3 << "Shared folder";
    QTest::newRow("unknown") << 9 << "Invalid translation";
}

void TestNotificationCentre::titles()
{
    QFETCH(int, kind);
    QFETCH(QString, title);

    // For kind 3, make() still builds a shared folder notification, here with subkind 0 and empty
    // folder and user, so the title has to follow from the kind alone.
    Item item = make(files(0, kind, 0, 1));
    QCOMPARE(NotificationTranslator::titleFor(item), title);
}

// The texts above come from the catalogue, not only from the English the
// translator falls back on.
void TestNotificationCentre::catalogueHoldsTheEnglishTexts()
{
    // The %1 and %2 in the left column are part of the key and are looked up as they stand. In the
    // texts the user, %2, may come before the folder, %1, so the numbers and not the positions
    // decide what goes where.
    const char *const english[][2] = {
        {"syncsync.notification.change.title", "Sync folder updated"},
        {"sync.notification.change.title", "Sync folder updated"},
        {"backup.notification.title", "Backup complete"},
        {"sync.notification.shared.title", "Shared folder"},
        {"sync.notification.downloaded.file", "1 file downloaded."},
        {"sync.notification.downloaded.files.%1", "%1 files downloaded."},
        {"sync.notification.deleted.file", "1 file deleted."},
        {"sync.notification.deleted.files.%1", "%1 files deleted."},
        {"sync.notification.uploaded.file", "1 file uploaded."},
        {"sync.notification.uploaded.files.%1", "%1 files uploaded."},
        {"backup.notification.uploaded.file", "1 file was uploaded."},
        {"backup.notification.uploaded.files.%1", "%1 files were uploaded."},
        {"sync.notification.shared.someonejoinedfolder.folder.%1.user.%2",
         "%2 joined the '%1' folder."},
        {"sync.notification.shared.someoneleftfolder.folder.%1.user.%2",
         "%2 left the '%1' folder."},
        {"sync.notification.shared.unshared.folder.%1", "The '%1' folder is no longer shared."},
        {"sync.notification.shared.receivedinvite.folder.%1.user.%2",
         "%2 has invited you to share a folder called '%1'."},
        {"sync.notification.shared.joinedfolder.folder.%1", "You are now sharing the '%1' folder."},
        {"sync.notification.shared.leftfolder.folder.%1",
         "You are no longer sharing the '%1' folder."},
        {"sync.notification.shared.takenfolder.folder.%1",
         "The '%1' folder is no longer shared with you. Your changes that were not uploaded stay "
         "on this computer, in the '%1 (no longer shared)' folder."},
    };
    // translate() returns the key itself when no entry is found, so a missing text fails the
    // comparison instead of passing unnoticed.
    for (const auto &text : english)
        QCOMPARE(QCoreApplication::translate("NotificationTranslator", text[0]),
                 QString::fromUtf8(text[1]));
}

// Creates a QCoreApplication without a GUI, which is enough for the translator and for the event
// loop that the timers and QTRY waits need.
QTEST_GUILESS_MAIN(TestNotificationCentre)
#include "tst_notificationcentre.moc"

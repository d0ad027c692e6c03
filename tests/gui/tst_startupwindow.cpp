// The start-up overlay: its minimum display times on a clock moved by hand,
// its texts per mode, the percentage, the "resume" link and the panel.
#include "foundation/whitelabel.h"
#include "gui/startupwindow.h"
#include "gui/windowtesting.h"
#include "support/editioninplace.h"
#include "support/logcapture.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <limits>
#include <memory>

namespace {

using TestSupport::EditionInPlace;

QString product()
{
    return WhiteLabel::instance()->productName();
}

// A stand-in for the main window: a window of the given size with some text
// for the veil to darken.
std::unique_ptr<QWidget> mainWindow(QSize size)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *text = new QLabel(QStringLiteral("Backup folders\n\nDocuments  ·  Photos  ·  Music\n\n"
                                           "Uploading 12 files (48.20 MB)"),
                            window.get());
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setStyleSheet(QStringLiteral("background: white; font-size: 18pt; padding: 24px;"));
    layout->addWidget(text);
    // The size has to be set before the start-up window is made, since the callers pass on this
    // window's size as the area to cover.
    window->resize(size);
    window->show();
    return window;
}

QLabel *label(QWidget *window, const char *name)
{
    // The search goes through all levels below the window and gives null when no label has that
    // name.
    return window->findChild<QLabel *>(QLatin1String(name));
}

// Plays a script of requests on a clock moved by hand and writes down what
// the window shows and when, one line per change: "<ms> <cause>: <change>",
// the cause being the request or "timer", the change "title=<text>",
// "percent=<text>", "shown", "hidden" or "gone" (deleted).
//
// The window's timer never runs on real time here: whenever the window
// starts it, the player notes when it is due on the hand-moved clock and
// restarts it with an interval too long to ever run out; once the clock
// reaches the due time, the player fires it. Before each request the
// player sets that same long interval as a mark, so an interval other than
// the mark afterwards means the request (re)started the timer.
class Player
{
public:
    Player()
        : m_parent(mainWindow(QSize(1024, 768)))
    {
        // The clock reads m_now through this player, so the player must stay where it was built.
        // m_now is already 0 at this point, in case the constructor asks for the time.
        m_window = new StartupWindow(m_parent->size(), m_parent.get(), [this] { return m_now; });
        m_timer = m_window->findChild<QTimer *>(QStringLiteral("modeTimer"));
        // The title from construction is the starting point, so only later changes are written
        // down.
        m_title = label(m_window, "label")->text();
    }

    QStringList play(const QStringList &script)
    {
        // The message is returned as the result, so the comparison in the test fails and shows the
        // reason.
        if (!m_timer)
            return {QStringLiteral("no timer named modeTimer")};
        for (const QString &step : script) {
            // "300 progress 425/1000" splits into the time 300 and the request "progress
            // 425/1000".
            const int space = step.indexOf(QLatin1Char(' '));
            const qint64 at = step.left(space).toLongLong();
            // A timer due at or before this time fires first, so at equal times the timer comes
            // before the request.
            runUntil(at);
            if (!m_window)
                return m_seen << QStringLiteral("%1: request to a deleted window").arg(step);
            request(step.mid(space + 1));
            note(step);
        }
        // Ten more seconds let whatever still waits run out. A script ending at 300 ms would
        // otherwise miss its change at 500 ms.
        runUntil(m_now + 10000);
        return m_seen;
    }

    StartupWindow *window() const { return m_window; }

private:
    // About 24.8 days in milliseconds, far beyond the length of a test run, and no interval the
    // window would choose for itself.
    static constexpr int markMs = std::numeric_limits<int>::max();

    void request(const QString &what)
    {
        // On a running timer this restarts the real countdown, but m_due still holds the time on
        // the hand-moved clock.
        m_timer->setInterval(markMs);
        const QStringList words = what.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("mode")) {
            m_window->setMode(words[1].toInt());
        } else if (words[0] == QLatin1String("finish")) {
            m_window->finish();
        } else if (words[0] == QLatin1String("hide")) {
            m_window->hide();
        } else if (words[0] == QLatin1String("progress")) {
            // "425/1000" means 425 bytes done of 1000; both are read as 64-bit numbers.
            const QStringList bytes = words[1].split(QLatin1Char('/'));
            m_window->setProgress(Count(1, bytes[0].toLongLong()), Count(2, bytes[1].toLongLong()));
        } else {
            // This records a failure but does not leave the function; only the test's result is
            // affected.
            QTest::qFail(qPrintable("unknown request " + what), __FILE__, __LINE__);
        }
        // The timer is a child of the window and goes with it, which the guarded pointer shows as
        // null.
        if (!m_timer)
            return;
        // A stopped timer has nothing due, and a new interval counts from now. An interval still
        // equal to the mark means the request left the timer alone, so the earlier due time
        // stands. Mode 3 asked for at 200 ms with 1300 ms left gives 1500.
        if (!m_timer->isActive())
            m_due = -1;
        else if (m_timer->interval() != markMs)
            m_due = m_now + m_timer->interval();
        // The new interval has been noted, so the mark replaces it and real time cannot fire the
        // timer.
        if (m_timer->isActive())
            m_timer->setInterval(markMs);
    }

    // Moves the clock to `at`, firing the timer on the way when it is due.
    void runUntil(qint64 at)
    {
        while (m_window && m_due >= 0 && m_due <= at) {
            // The clock stands at the due time while the timer fires, not at the later target, so
            // the window measures its next waiting period from the right moment.
            m_now = m_due;
            m_due = -1;
            // Stopped before its signal goes out, so the old countdown is over when the window
            // reacts.
            m_timer->stop();
            // QTimer's timeout is a private signal that other classes can't emit, so it is called
            // by name. The direct call lets the window's reaction finish before the note is taken.
            QMetaObject::invokeMethod(m_timer, "timeout", Qt::DirectConnection);
            note(QStringLiteral("%1 timer").arg(m_now));
        }
        m_now = at;
    }

    // What changed since the last note; deletion last, as deleteLater()
    // runs only once control is back in the event loop.
    void note(const QString &cause)
    {
        // Once the window is deleted there are no labels left to read.
        if (m_gone)
            return;
        // A window that has asked for its deletion still exists here, so its last texts and its
        // hiding can be read before the deferred delete is carried out.
        const QString title = label(m_window, "label")->text();
        if (title != m_title)
            m_seen << cause + QStringLiteral(": title=") + title;
        const QString percent = label(m_window, "percent_label")->text();
        if (percent != m_percent)
            m_seen << cause + QStringLiteral(": percent=") + percent;
        // Only the state after the request counts: hiding and showing again within one request
        // would leave no line.
        const bool visible = m_window->isVisible();
        if (visible != m_visible)
            m_seen << cause + (visible ? QStringLiteral(": shown") : QStringLiteral(": hidden"));
        m_title = title;
        m_percent = percent;
        m_visible = visible;
        // The script runs without returning to the event loop, so deferred deletions have to be
        // delivered by hand. The guarded pointer then tells whether the window was among them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!m_window) {
            m_seen << cause + QStringLiteral(": gone");
            m_gone = true;
        }
    }

    std::unique_ptr<QWidget> m_parent;
    // Guarded pointers, because the window can delete itself, and its timer with it, while a
    // script is running.
    QPointer<StartupWindow> m_window;
    QPointer<QTimer> m_timer;
    qint64 m_now = 0;
    // Due time on the hand-moved clock; -1 means that nothing is due.
    qint64 m_due = -1;
    QStringList m_seen;
    QString m_title;
    QString m_percent;
    bool m_visible = false;
    bool m_gone = false;
};

// Applies the modes one after the other, each long after the one before.
void applyModes(StartupWindow *window, qint64 &now, const QList<int> &modes)
{
    for (int mode : modes) {
        // 2000 ms is more than the 1500 ms that the timing rows show for an ordinary mode, so each
        // mode is applied at once and no timer is needed. The caller's clock reads this same
        // variable.
        now += 2000;
        window->setMode(mode);
    }
}

} // namespace

class TestStartupWindow : public QObject
{
    Q_OBJECT

private slots:
    void timing_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("seen");
        const QString maintenance = QStringLiteral("title=Performing maintenance...");
        const QString confirming = QStringLiteral("title=Confirming backup...");
        // The rows below start from these two changes at time 0, and their waiting periods are
        // measured from there.
        const QStringList first{"0 mode 2: " + maintenance, "0 mode 2: shown"};

        QTest::newRow("the first mode is applied at once") << QStringList{"0 mode 2"} << first;
        // The minimum depends on the mode asked for: mode 6 waits until 500 ms after the last
        // change, modes 3 and 4 until 1500 ms.
        QTest::newRow("mode 6 300 ms after a change: closed 200 ms later")
            << QStringList{"0 mode 2", "300 mode 6"}
            << first + QStringList{"500 timer: hidden", "500 timer: gone"};
        QTest::newRow("mode 6 600 ms after a change: closed at once")
            << QStringList{"0 mode 2", "600 mode 6"}
            << first + QStringList{"600 mode 6: hidden", "600 mode 6: gone"};
        // The elapsed time must exceed the minimum to apply a mode directly. At exactly 1500 ms
        // the wait left is 0, so the change comes at the same time but is caused by the timer.
        QTest::newRow("elapsed equal to the minimum: through the timer at once")
            << QStringList{"0 mode 2", "1500 mode 3"}
            << first + QStringList{"1500 timer: " + confirming};
        QTest::newRow("elapsed equal to mode 6's minimum: through the timer at once")
            << QStringList{"0 mode 2", "500 mode 6"}
            << first + QStringList{"500 timer: hidden", "500 timer: gone"};
        QTest::newRow("one past the minimum: at once")
            << QStringList{"0 mode 2", "1501 mode 3"}
            << first + QStringList{"1501 mode 3: " + confirming};
        // Mode 6 replaces the waiting mode 3 and its due time. Its 500 ms count from the change at
        // 0, not from the request at 400.
        QTest::newRow("the last request in a waiting period wins: mode 3 never shown")
            << QStringList{"0 mode 2", "200 mode 3", "400 mode 6"}
            << first + QStringList{"500 timer: hidden", "500 timer: gone"};
        // Mode 3 begins a new period when it is applied at 1500, so mode 4 is due at 1500 + 1500 =
        // 3000, not 1500 ms after its own request.
        QTest::newRow("a waiting mode is shown when its time comes")
            << QStringList{"0 mode 2", "200 mode 3", "1600 mode 4"}
            << first
                   + QStringList{"1500 timer: " + confirming,
                                 "3000 timer: title="
                                     + QStringLiteral("%1 was started as paused").arg(product())};
        // Repeating mode 2 at 1100 does not restart the period. If it did, mode 3 would wait until
        // 2600 instead of being applied at 1600.
        QTest::newRow("the current mode again only shows the window")
            << QStringList{"0 mode 2", "1000 hide", "1100 mode 2", "1600 mode 3"}
            << first
                   + QStringList{"1000 hide: hidden",
                                 "1100 mode 2: shown",
                                 "1600 mode 3: " + confirming};
        QTest::newRow("mode 0 never changes the pending mode")
            << QStringList{"0 mode 2", "200 mode 3", "400 mode 0"}
            << first + QStringList{"1500 timer: " + confirming};
        // Mode 0 does not count as a change; otherwise mode 2 at 100 ms would have to wait.
        QTest::newRow("mode 0 first only shows; the next mode is still applied at once")
            << QStringList{"0 mode 0", "100 mode 2"}
            << QStringList{"0 mode 0: shown", "100 mode 2: " + maintenance};
        // Mode 7 takes effect silently at 1600, so mode 3 becomes due at 1600 + 1500 = 3100.
        QTest::newRow("modes above 6 change no text but count as a change")
            << QStringList{"0 mode 2", "1600 mode 7", "1700 mode 3"}
            << first + QStringList{"3100 timer: " + confirming};
        QTest::newRow("finish 400 ms after a change: closed 600 ms later")
            << QStringList{"0 mode 2", "400 finish"}
            << first + QStringList{"1000 timer: hidden", "1000 timer: gone"};
        // Finishing has a minimum of 1000 ms, and here equality is enough to close at once, unlike
        // a mode change at exactly its minimum.
        QTest::newRow("finish 1000 ms after a change: closed at once")
            << QStringList{"0 mode 2", "1000 finish"}
            << first + QStringList{"1000 finish: hidden", "1000 finish: gone"};
        QTest::newRow("finish 1200 ms after a change: closed at once")
            << QStringList{"0 mode 2", "1200 finish"}
            << first + QStringList{"1200 finish: hidden", "1200 finish: gone"};
        QTest::newRow("a zero total leaves a waiting mode waiting")
            << QStringList{"0 mode 2", "200 mode 3", "300 progress 0/0"}
            << first + QStringList{"1500 timer: " + confirming};
        // Both lines carry the same cause and time; the title comes first because the player
        // compares it first.
        QTest::newRow("a non-zero total applies a waiting mode at once")
            << QStringList{"0 mode 2", "200 mode 3", "300 progress 425/1000"}
            << first
                   + QStringList{"300 progress 425/1000: " + confirming,
                                 "300 progress 425/1000: percent=42.50%"};
        // No percentage is noted although 1/2 would give 50.00%, because applying mode 6 closes
        // the window first.
        QTest::newRow("progress applies a waiting mode 6: closed at once")
            << QStringList{"0 mode 2", "300 mode 6", "400 progress 1/2"}
            << first + QStringList{"400 progress 1/2: hidden", "400 progress 1/2: gone"};
    }
    // Requests with their times, and what the window shows and when.
    void timing()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, seen);
        Player player;
        QCOMPARE(player.play(script), seen);
    }

    // The timer runs on its own on the real clock: mode 6 right after a
    // change closes the window about 500 ms later.
    void realClock()
    {
        const auto parent = mainWindow(QSize(1024, 768));
        // Without a clock argument the window measures time by itself.
        QPointer<StartupWindow> window = new StartupWindow(parent->size(), parent.get());
        window->setMode(2);
        QCOMPARE(label(window, "label")->text(), QStringLiteral("Performing maintenance..."));
        window->setMode(6);
        // Still visible straight after the request, so mode 6 is waiting and was not applied
        // directly.
        QVERIFY(window->isVisible());
        // The wait ends as soon as the window is gone; the long limit only leaves room for a slow
        // machine.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    }

    void texts_data()
    {
        QTest::addColumn<QList<int>>("modes");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The hour is named in the untranslated source text, while the English catalogue replaces
        // it with "a long time". The two groups of rows therefore expect different messages for
        // the same mode.
        const QString upToAnHour =
            QStringLiteral("This may take up to an hour depending on the size of your backup");
        const QString longTime =
            QStringLiteral("This may take a long time depending on the size of your backup");
        const QString resume =
            QStringLiteral("Backup will not continue until you <a href=\"#\"> resume </a>");

        // An empty list means that no mode is set, so the row checks what the constructor alone
        // shows.
        QTest::newRow("0, at construction") << QList<int>{} << false << "Launching %1"
                                            << "";
        QTest::newRow("0 asked for") << QList<int>{0} << false << "Launching %1"
                                     << "";
        QTest::newRow("1") << QList<int>{1} << false << "Patching client"
                           << "This may take some time depending on the size of your backup";
        QTest::newRow("2") << QList<int>{2} << false << "Performing maintenance..." << upToAnHour;
        QTest::newRow("3") << QList<int>{3} << false << "Confirming backup..." << upToAnHour;
        QTest::newRow("4") << QList<int>{4} << false << "%1 was started as paused" << resume;
        // Mode 5 changes the title only, so another mode goes first to leave a message that must
        // survive.
        QTest::newRow("5 keeps the message of 2")
            << QList<int>{2, 5} << false << "Downloading new version of %1. please wait"
            << upToAnHour;
        QTest::newRow("5 keeps the link of 4")
            << QList<int>{4, 5} << false << "Downloading new version of %1. please wait" << resume;
        QTest::newRow("7 keeps both texts of 3")
            << QList<int>{3, 7} << false << "Confirming backup..." << upToAnHour;
        QTest::newRow("English 0") << QList<int>{} << true << "Launching %1"
                                   << "";
        QTest::newRow("English 1")
            << QList<int>{1} << true << "Upgrading application..."
            << "This may take some time depending on the size of your backup";
        QTest::newRow("English 2")
            << QList<int>{2} << true << "Performing maintenance..." << longTime;
        QTest::newRow("English 3") << QList<int>{3} << true << "Confirming backup..." << longTime;
        QTest::newRow("English 4")
            << QList<int>{4} << true << "%1 was started in paused mode" << resume;
        QTest::newRow("English 5 keeps the message of 3")
            << QList<int>{3, 5} << true << "Downloading the latest version of %1. Please wait..."
            << longTime;
    }
    void texts()
    {
        QFETCH(QList<int>, modes);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QTranslator catalogue; // leaves the application when destroyed
        // The catalogue has to be in place before the window is built, because the constructor
        // already sets the first title.
        if (english) {
            QVERIFY(catalogue.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
            QVERIFY(QCoreApplication::installTranslator(&catalogue));
        }
        const auto parent = mainWindow(QSize(1024, 768));
        qint64 now = 0;
        auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
        applyModes(window, now, modes);
        // The name is filled in only where there is a place for it, as arg() on a text without
        // "%1" prints a warning.
        QCOMPARE(label(window, "label")->text(),
                 title.contains(QLatin1String("%1")) ? title.arg(product()) : title);
        QCOMPARE(label(window, "label_2")->text(), message);
        QCOMPARE(label(window, "percent_label")->text(), QString());
    }

    // The edition's product name fills "%1".
    void productName()
    {
        // Set up before the window is made, since the constructor already puts the product name
        // into its title.
        const EditionInPlace edition(QStringLiteral("Example Vault"));
        const auto parent = mainWindow(QSize(1024, 768));
        qint64 now = 0;
        auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
        QCOMPARE(label(window, "label")->text(), QStringLiteral("Launching Example Vault"));
        applyModes(window, now, {4});
        QCOMPARE(label(window, "label")->text(),
                 QStringLiteral("Example Vault was started as paused"));
        applyModes(window, now, {5});
        QCOMPARE(label(window, "label")->text(),
                 QStringLiteral("Downloading new version of Example Vault. please wait"));
    }

    void progress_data()
    {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("shown");
        QTest::newRow("42.5 %") << qint64(425) << qint64(1000) << "42.50%";
        QTest::newRow("a third, rounded down") << qint64(1) << qint64(3) << "33.33%";
        // 66.666... becomes 66.67, while the third above becomes 33.33: the value is rounded, not
        // cut off.
        QTest::newRow("two thirds, rounded up") << qint64(2) << qint64(3) << "66.67%";
        // Zero bytes of a real total still show a figure, unlike a total of zero, which leaves the
        // label empty.
        QTest::newRow("nothing yet") << qint64(0) << qint64(7) << "0.00%";
        QTest::newRow("all") << qint64(7) << qint64(7) << "100.00%";
        // 6 GiB does not fit into 32 bits. The products start from a qint64, so the test's own
        // arithmetic does not overflow either.
        QTest::newRow("beyond 4 GiB")
            << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << "50.00%";
        QTest::newRow("zero total: nothing") << qint64(5) << qint64(0) << "";
        QTest::newRow("negative total: nothing") << qint64(5) << qint64(-10) << "";
    }
    // The percentage of bytes with two decimals; a waiting mode is forced
    // through with a log line.
    void progress()
    {
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(QString, shown);
        TestSupport::LogCapture log;
        const auto parent = mainWindow(QSize(1024, 768));
        qint64 now = 0;
        auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
        window->setMode(2);
        // Only 100 ms after mode 2, so mode 3 has to wait and the progress report finds a mode it
        // can force through.
        now += 100;
        window->setMode(3);
        window->setProgress(Count(1, completed), Count(1, total));
        QCOMPARE(label(window, "percent_label")->text(), shown);
        // An empty expectation stands for a total that is zero or negative: such a report must
        // leave the waiting mode waiting and log nothing.
        if (shown.isEmpty()) {
            QCOMPARE(label(window, "label")->text(), QStringLiteral("Performing maintenance..."));
            QCOMPARE(log.count(QStringLiteral("Forced mode change")), 0);
            return;
        }
        QCOMPARE(label(window, "label")->text(), QStringLiteral("Confirming backup..."));
        QCOMPARE(log.matching(QStringLiteral("Forced mode change")),
                 QStringList{"TRACE SUW - Forced mode change Maintenance >> Confirm"});
        QCOMPARE(label(window, "percent_label")->font(), QFont());
        // Nothing waits now: the next report logs nothing.
        window->setProgress(Count(1, completed), Count(1, total));
        // The count covers both reports, so it stays at 1 when the second one adds no line.
        QCOMPARE(log.count(QStringLiteral("Forced mode change")), 1);
    }

    // "resume" in the paused message emits resumed() once; in mode 5, whose
    // message keeps the link, the same click emits nothing.
    void resumeLink()
    {
        const auto parent = mainWindow(QSize(1024, 768));
        qint64 now = 0;
        auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
        QSignalSpy resumed(window, &StartupWindow::resumed);
        applyModes(window, now, {4});
        QLabel *message = label(window, "label_2");
        // The helper gives back the point where the click reached the link, or a null point if
        // none did.
        const QPoint link = WindowTesting::clickLink(message);
        QVERIFY2(!link.isNull(), "no click reached the link");
        QCOMPARE(resumed.count(), 1);

        applyModes(window, now, {5});
        QVERIFY(message->text().contains(QStringLiteral("<a href")));
        // Listening to the label itself proves that the second click did reach the link. The
        // unchanged count of resumed() is then the window's decision and not a missed click.
        QSignalSpy activated(message, &QLabel::linkActivated);
        QVERIFY(!WindowTesting::clickLink(message).isNull());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(resumed.count(), 1);
    }

    void panel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QRect>("panel");
        // Centred: (1024 - 640) / 2 = 192 and (768 - 400) / 2 = 184.
        QTest::newRow("1024×768") << QSize(1024, 768) << "" << QRect(192, 184, 640, 400);
        QTest::newRow("800×600") << QSize(800, 600) << "" << QRect(80, 100, 640, 400);
        // Sixty wide letters must not stretch the panel: the rectangle is the same as for the
        // normal name.
        QTest::newRow("800×600, 60-character product name")
            << QSize(800, 600) << QString(60, QLatin1Char('W')) << QRect(80, 100, 640, 400);
    }
    // The window covers its parent; the panel is 640×400 in the middle, and
    // its texts stay inside it.
    void panel()
    {
        QFETCH(QSize, size);
        QFETCH(QString, productName);
        QFETCH(QRect, panel);
        // Held by pointer because only some rows replace the name, and declared before the parent
        // so that it outlives the window using it.
        std::unique_ptr<EditionInPlace> edition;
        if (!productName.isEmpty())
            edition = std::make_unique<EditionInPlace>(productName);
        const auto parent = mainWindow(size);
        qint64 now = 0;
        auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
        // Mode 5 has the product name in a long title, which puts the most strain on the width.
        applyModes(window, now, {5});
        QVERIFY(QTest::qWaitForWindowExposed(parent.get()));
        QCOMPARE(window->geometry(), QRect(QPoint(0, 0), size));
        QWidget *frame = window->findChild<QWidget *>(QStringLiteral("mainFrame"));
        // The frame's corner is converted to the window's coordinates, and the comparison is
        // retried because the layout may settle after the window is exposed.
        QTRY_COMPARE(QRect(frame->mapTo(window, QPoint(0, 0)), frame->size()), panel);
        // A label's geometry is relative to its parent, so it is compared with the frame's own
        // rectangle starting at 0, 0 and not with the panel's place in the window.
        for (const char *name : {"label", "label_2", "percent_label"})
            QVERIFY2(frame->rect().contains(label(window, name)->geometry()), name);
    }

    // Pictures for a person to look at: modes 1 to 5 with a percentage, and
    // a long product name.
    void screenshots()
    {
        // The lambda returns a bool because QVERIFY leaves a function with a plain return; the
        // caller does the verifying.
        const auto shoot = [](const QList<int> &modes, const QString &name) {
            const auto parent = mainWindow(QSize(1024, 768));
            qint64 now = 0;
            auto *window = new StartupWindow(parent->size(), parent.get(), [&now] { return now; });
            applyModes(window, now, modes);
            window->setProgress(Count(3, 425), Count(9, 1000));
            return QTest::qWaitForWindowExposed(parent.get())
                   && WindowTesting::saveScreenshot(parent.get(), name);
        };
        for (int mode = 1; mode <= 5; ++mode) {
            // Mode 5 leaves the message alone, so mode 2 goes first to give the picture one.
            const QList<int> modes = mode == 5 ? QList<int>{2, 5} : QList<int>{mode};
            QVERIFY(shoot(modes, QStringLiteral("startupwindow-mode%1").arg(mode)));
        }
        // Made after the loop, so the pictures above keep the usual product name.
        const EditionInPlace edition(
            QStringLiteral("Northern Lights Family Photo and Document Archive Backup Pro"));
        QCOMPARE(product().size(), 60);
        // These two modes have the product name in their titles, where its length shows.
        for (int mode : {4, 5})
            QVERIFY(shoot({mode}, QStringLiteral("startupwindow-mode%1-long-name").arg(mode)));
    }
};

// Supplies main() with a QApplication, which the widgets need. The generated file is included
// after it because the test class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestStartupWindow)
#include "tst_startupwindow.moc"

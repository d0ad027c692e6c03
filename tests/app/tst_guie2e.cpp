// A new user's whole road with a display, as a person takes it: the real
// program, set-up helper and standalone test service, on a virtual X display
// (Xvfb) of the test's own with a window manager, a compositor and a
// notification area (trayer, which takes the program's tray icon), driven by
// typed keys and mouse clicks (xdotool).
// Sign in through the helper's window (a wrong password first, told and asked
// again), wait for the backup of a folder with accented names and the sync of
// a dozen files, open the main window (Escape leaves it open), Browse the
// device, open a folder, restore one file to another folder and once more to
// a third (each with one click on Start right after typing the folder) and
// compare its bytes, with no line on the terminal so far, open its details,
// add that folder to the backup, see the error box of a folder that cannot
// be listed painted, quit; delete the synced files while the program is
// stopped, then start the service and the program again, as a second
// tools/run does: the program keeps its sign-in, asks whether the missing
// files go at the service, and while its box is up the tray's menu opens,
// lists the question once and answers it ("Download again", by the keys),
// a notice follows and the files come back; the backup goes on. Each step
// leaves a screenshot in guie2e-screens/ beside the test's output.
#include "programrun.h"
#include "standaloneservice.h"
#include "support/privatebus.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>

using ProgramTest::Home;
using ProgramTest::Run;
using ProgramTest::StandaloneService;

namespace {

// Bounds, not expectations: a sanitizer build on a busy machine.
constexpr int WindowMs = 60000;
constexpr int BackupMs = 180000;

// Where the main window's controls are, in its own coordinates (its size
// is fixed at 745 x 550 on the first show).
const QPoint BackupTab(158, 35);
const QPoint BrowseTab(243, 35);
const QPoint AddFolder(40, 515);
const QPoint StartDownload(682, 516);
const QPoint RestoreLocation(329, 283);
const QPoint RestoreStart(319, 440);
const QPoint DetailsClose(612, 385);
// The list's rows, from the top; "résumé.txt" in its folder.
QPoint rowAt(int row)
{
    return QPoint(120, 173 + row * 44);
}
constexpr int ResumeRow = 3;

QString screensDir()
{
    return QDir::currentPath() + QStringLiteral("/guie2e-screens");
}

// The tree of the backed-up folder: accented names (composed), nested, one
// file larger than an upload's first piece.
QMap<QString, QByteArray> treeContents()
{
    QByteArray large;
    for (int i = 0; i < 40000; ++i)
        large += QByteArray::number(i * 7919 % 104729) + ' ';
    return {{QString::fromUtf8("caf\u00e9 cr\u00e8me.txt"),
             "un caf\xc3\xa9, s'il vous pla\xc3\xaet\n"},
            {QString::fromUtf8("\u00c9t\u00e9 2026/r\u00e9sum\u00e9.txt"),
             "r\xc3\xa9sum\xc3\xa9\n"},
            {QString::fromUtf8("\u00c9t\u00e9 2026/na\u00efve \u00dcbung.bin"), large},
            {QString::fromUtf8("\u00c9t\u00e9 2026/Stra\u00dfe/\u00f8re.txt"), "\xc3\xb8re\n"}};
}

bool writeTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        QFile file(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)
            || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool sameTree(const QString &root, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(root + QLatin1Char('/') + it.key());
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != it.value())
            return false;
    }
    return true;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(200);
    }
    return true;
}

// The share of the image's pixels that are not black: a window a program
// never painted stays black under a compositor.
double paintedShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            painted += qGray(image.pixel(x, y)) > 24 ? 1 : 0;
    }
    return double(painted) / (qint64(image.width()) * image.height());
}

// A dozen files for the sync folder: enough for the engine to ask before
// it deletes them all at the service.
QMap<QString, QByteArray> syncContents()
{
    QMap<QString, QByteArray> files;
    for (int i = 1; i <= 12; ++i)
        files.insert(QStringLiteral("Trip %1.txt").arg(i, 2, 10, QLatin1Char('0')),
                     "day " + QByteArray::number(i) + " of the trip\n");
    return files;
}

// The files below root with this name.
QStringList filesNamed(const QString &root, const QString &name)
{
    QStringList found;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() == name)
            found << path;
    }
    return found;
}

} // namespace

class GuiE2eTest : public QObject
{
    Q_OBJECT

public:
    explicit GuiE2eTest(QString display)
        : m_display(std::move(display))
    {}

private slots:
    void initTestCase();
    void newUsersRoad();

private:
    // xdotool with the arguments; its standard output, trimmed. Null when it
    // failed.
    QString xdo(const QStringList &arguments);
    // The middle of the notification area, where the program's icon is the
    // only one; null when the area shows no window.
    QPoint trayIcon();
    // Opens the tray's menu with a click on its icon and waits for the
    // program's line of what the menu showed (a log line after `from`);
    // the entries it lists, empty when the menu did not open.
    QStringList openTrayMenu(int from);
    // The id of the visible window with exactly this title; empty when none
    // shows within ms.
    QString waitForWindow(const QString &title, int ms = WindowMs);
    bool windowGone(const QString &title, int ms = WindowMs);
    // The program's visible windows, but for its icon in the notification
    // area and the balloons beside it (less than 100 pixels high).
    QStringList programWindows();
    QRect geometryOf(const QString &window);
    // The program's visible window (the main window); empty when none shows.
    QString programWindow(int ms = WindowMs);
    // A visible window of the program other than `other`; empty when none
    // shows within ms.
    QString otherProgramWindow(const QString &other, int ms = WindowMs);
    // A screenshot, and the window's own pixels painted: under the
    // compositor a window never painted stays black.
    void expectPainted(const QString &window, const QString &step);
    void typeText(const QString &text);
    void key(const QString &keys);
    // A click (or a double click) at x, y of the window.
    void click(const QString &window, int x, int y, bool twice = false);
    // The whole screen into the screens folder, numbered in order; the image.
    QImage screenshot(const QString &step);
    void startProgram();
    // Restores the selected file into folder: Start Download, the folder
    // typed, one click on Start at once; the restored file's path.
    QString restoreTo(const QString &main, const QString &folder, const QString &name);
    // Ends the program as the session's end does (SIGTERM): in order.
    void quitProgram();
    // Types into the helper's window and presses Enter; the user too unless
    // the window kept it from a refused try.
    bool signInThroughTheWindow(const QString &password, bool firstSetUp, bool userToo);

    QString m_display;
    QTemporaryDir m_serviceDir;
    StandaloneService m_service;
    std::unique_ptr<Home> m_home;
    std::unique_ptr<Run> m_run;
    int m_shots = 0;
};

void GuiE2eTest::initTestCase()
{
    for (const char *name : {"MIVRA_PROGRAM", "MIVRA_TEST_SERVICE", "MIVRA_DEV_SETUP_PROGRAM"})
        QVERIFY2(QFileInfo(QString::fromLocal8Bit(qgetenv(name))).isExecutable(), name);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (tools/packages)");
    QDir(screensDir()).removeRecursively();
    QVERIFY(QDir().mkpath(screensDir()));
    QVERIFY(m_serviceDir.isValid());
    QVERIFY(m_service.start(m_serviceDir.path()));
    // The program finds the notification area only once it is there.
    QVERIFY2(waitFor([&] { return !trayIcon().isNull(); }, WindowMs),
             "the notification area (trayer) shows no window");
}

QPoint GuiE2eTest::trayIcon()
{
    const QString area = xdo({QStringLiteral("search"),
                              QStringLiteral("--onlyvisible"),
                              QStringLiteral("--class"),
                              QStringLiteral("trayer")})
                             .section(QLatin1Char('\n'), 0, 0);
    const QRect geometry = area.isEmpty() ? QRect() : geometryOf(area);
    return geometry.isEmpty() ? QPoint() : geometry.center();
}

QStringList GuiE2eTest::openTrayMenu(int from)
{
    const QPoint icon = trayIcon();
    if (icon.isNull())
        return QStringList();
    xdo({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y())});
    QTest::qWait(150);
    xdo({QStringLiteral("click"), QStringLiteral("3")});
    static const QByteArray shown = "Menu shown: ";
    QByteArray line;
    waitFor(
        [&] {
            const QByteArray log = m_home->log().mid(from);
            const int at = log.indexOf(shown);
            if (at < 0)
                return false;
            const int end = log.indexOf('\n', at);
            if (end < 0)
                return false;
            line = log.mid(at + shown.size(), end - at - shown.size());
            return true;
        },
        WindowMs);
    // The pointer off the menu, which may have opened under it: no entry is
    // active, and the first Down takes the first entry.
    xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("600")});
    QTest::qWait(300);
    return line.isEmpty() ? QStringList() : QString::fromUtf8(line).split(QStringLiteral(" | "));
}

QString GuiE2eTest::xdo(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QString();
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return out.isNull() ? QStringLiteral("") : out;
}

QString GuiE2eTest::waitForWindow(const QString &title, int ms)
{
    QString id;
    waitFor(
        [&] {
            const QString found =
                xdo({QStringLiteral("search"),
                     QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"),
                     QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
            id = found.section(QLatin1Char('\n'), 0, 0);
            return !id.isEmpty();
        },
        ms);
    return id;
}

bool GuiE2eTest::windowGone(const QString &title, int ms)
{
    return waitFor(
        [&] {
            return xdo({QStringLiteral("search"),
                        QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"),
                        QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
                .isEmpty();
        },
        ms);
}

QStringList GuiE2eTest::programWindows()
{
    const QStringList found = xdo({QStringLiteral("search"),
                                   QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--pid"),
                                   QString::number(m_run->process().processId()),
                                   QStringLiteral("--name"),
                                   QStringLiteral(".")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList windows;
    for (const QString &window : found) {
        if (geometryOf(window).height() >= 100)
            windows << window;
    }
    return windows;
}

QRect GuiE2eTest::geometryOf(const QString &window)
{
    // "X=.. Y=.. WIDTH=.. HEIGHT=.." lines.
    const QStringList lines =
        xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .split(QLatin1Char('\n'));
    QHash<QString, int> values;
    for (const QString &line : lines)
        values.insert(line.section(QLatin1Char('='), 0, 0),
                      line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")),
                 values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")),
                 values.value(QStringLiteral("HEIGHT")));
}

QString GuiE2eTest::programWindow(int ms)
{
    QString id;
    waitFor(
        [&] {
            id = programWindows().value(0);
            return !id.isEmpty();
        },
        ms);
    return id;
}

QString GuiE2eTest::otherProgramWindow(const QString &other, int ms)
{
    QString id;
    waitFor(
        [&] {
            id.clear();
            for (const QString &window : programWindows()) {
                if (window != other)
                    id = window;
            }
            return !id.isEmpty();
        },
        ms);
    return id;
}

void GuiE2eTest::expectPainted(const QString &window, const QString &step)
{
    screenshot(window.isEmpty() ? step + QStringLiteral("-missing") : step);
    QVERIFY2(!window.isEmpty(), qPrintable(step));
    // The window's own pixels, as the compositor holds them.
    const QImage own =
        QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    QVERIFY2(own.width() > 20 && own.height() > 20, qPrintable(step));
    const double painted = paintedShare(own);
    QVERIFY2(painted > 0.9, qPrintable(QStringLiteral("%1: %2 painted").arg(step).arg(painted)));
}

void GuiE2eTest::typeText(const QString &text)
{
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

void GuiE2eTest::key(const QString &keys)
{
    xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), keys});
}

void GuiE2eTest::click(const QString &window, int x, int y, bool twice)
{
    xdo({QStringLiteral("mousemove"),
         QStringLiteral("--window"),
         window,
         QString::number(x),
         QString::number(y)});
    QTest::qWait(150);
    QStringList arguments{QStringLiteral("click")};
    if (twice)
        arguments << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay")
                  << QStringLiteral("120");
    xdo(arguments << QStringLiteral("1"));
}

QImage GuiE2eTest::screenshot(const QString &step)
{
    // What the last input asked for is drawn first.
    QTest::qWait(500);
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString file = QStringLiteral("%1/%2-%3.png")
                             .arg(screensDir())
                             .arg(++m_shots, 2, 10, QLatin1Char('0'))
                             .arg(step);
    image.save(file);
    std::fprintf(stderr, "screenshot: %s\n", qPrintable(file));
    return image;
}

void GuiE2eTest::quitProgram()
{
    m_run->signal(SIGTERM);
    QVERIFY(m_run->finish());
    QCOMPARE(m_run->process().exitStatus(), QProcess::NormalExit);
    if (m_run->process().exitCode() != 0)
        std::fprintf(stderr,
                     "--- the program's standard error, last part ---\n%s\n---\n",
                     m_run->standardError().right(8000).constData());
    QCOMPARE(m_run->process().exitCode(), 0);
}

void GuiE2eTest::startProgram()
{
    m_run = std::make_unique<Run>(*m_home);
}

QString GuiE2eTest::restoreTo(const QString &main, const QString &folder, const QString &name)
{
    click(main, StartDownload.x(), StartDownload.y());
    screenshot(QStringLiteral("restore-asked"));
    click(main, RestoreLocation.x(), RestoreLocation.y());
    key(QStringLiteral("ctrl+a"));
    typeText(folder);
    // Clicked before the typed folder's own check: the click checks it.
    screenshot(QStringLiteral("restore-location"));
    click(main, RestoreStart.x(), RestoreStart.y());
    screenshot(QStringLiteral("restore-started"));
    QStringList found;
    if (!waitFor([&] { return !(found = filesNamed(folder, name)).isEmpty(); }, WindowMs)) {
        screenshot(QStringLiteral("nothing-restored"));
        std::fprintf(stderr,
                     "--- the program's log, last part ---\n%s\n---\n",
                     m_home->log().right(6000).constData());
        return QString();
    }
    screenshot(QStringLiteral("restored"));
    return found.size() == 1 ? found.first() : QString();
}

bool GuiE2eTest::signInThroughTheWindow(const QString &password, bool firstSetUp, bool userToo)
{
    const QString window = waitForWindow(QStringLiteral("Sign in to the test service"));
    if (window.isEmpty())
        return false;
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    if (userToo) {
        // The user first, then the password.
        typeText(m_service.user);
        key(QStringLiteral("Tab"));
    }
    typeText(password);
    if (firstSetUp) {
        // The device's name replaces the one offered.
        key(QStringLiteral("Tab"));
        key(QStringLiteral("ctrl+a"));
        typeText(QStringLiteral("road-box"));
    }
    screenshot(firstSetUp ? QStringLiteral("signin-typed") : QStringLiteral("signin-again-typed"));
    key(QStringLiteral("Return"));
    return true;
}

void GuiE2eTest::newUsersRoad()
{
    m_home = std::make_unique<Home>();
    m_service.serve(*m_home);
    m_home->setVariable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_home->setVariable(QStringLiteral("DISPLAY"), m_display);
    // No session bus: the icon goes to the notification area on the display
    // (a status-notifier watcher on a bus of the machine's would take it).
    m_home->setVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    {
        // The helper's lines reach the program's log at TRACE.
        QSettings settings(m_home->settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
    }
    const QString documents = m_home->path() + QStringLiteral("/Documents");
    const QMap<QString, QByteArray> tree = treeContents();
    QVERIFY(writeTree(documents, tree));
    const QString restored = m_home->path() + QStringLiteral("/Restored");
    QVERIFY(QDir().mkpath(restored));
    const QString restoredAgain = m_home->path() + QStringLiteral("/Restored again");
    QVERIFY(QDir().mkpath(restoredAgain));

    // 1. The first start: the helper's window; a wrong password is told and
    // asked again; the right one sets the device up.
    startProgram();
    QVERIFY(signInThroughTheWindow(QStringLiteral("not-the-password"), true, true));
    const QString signIn = waitForWindow(QStringLiteral("Sign in to the test service"));
    QVERIFY2(!signIn.isEmpty(), "the helper's window went after a wrong password");
    QVERIFY(waitFor([&] { return m_run->process().state() == QProcess::Running; }, 1000));
    QTest::qWait(2000);
    screenshot(QStringLiteral("wrong-password-told"));
    QCOMPARE(m_run->process().state(), QProcess::Running);
    QVERIFY(signInThroughTheWindow(m_service.password, false, false));
    QVERIFY2(windowGone(QStringLiteral("Sign in to the test service")),
             "the helper's window stayed");
    QVERIFY(m_home->log().contains("Signed in as alice"));
    QVERIFY(!m_home->log().contains("crashed"));

    // 2. The backup of the folder with accented names, and a dozen files
    // put in the sync folder synced.
    const QString stored =
        m_service.folder(QStringLiteral("road-box"), QStringLiteral("Documents"));
    QVERIFY2(waitFor([&] { return sameTree(stored, tree); }, BackupMs),
             "the backup did not store every file");
    screenshot(QStringLiteral("backed-up"));
    const QString syncFolder = QSettings(m_home->settingsFile(), QSettings::IniFormat)
                                   .value(QStringLiteral("sync/local/location"))
                                   .toString();
    QVERIFY2(QFileInfo(syncFolder).isDir(), qPrintable(syncFolder));
    const QMap<QString, QByteArray> trip = syncContents();
    QVERIFY(writeTree(syncFolder, trip));
    const QString synced = m_service.folder(m_service.user, QStringLiteral("Mivra/Sync"));
    QVERIFY2(waitFor([&] { return sameTree(synced, trip); }, BackupMs),
             "the sync folder's files did not reach the service");

    // 3. The main window: a second start asks the running program to show it.
    {
        Run second(*m_home);
        QVERIFY(second.finish());
    }
    const QString main = programWindow();
    QVERIFY2(!main.isEmpty(), "no main window");
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main});
    screenshot(QStringLiteral("main-window"));
    // Escape closes lists and boxes, never the main window.
    key(QStringLiteral("Escape"));
    screenshot(QStringLiteral("main-window-after-escape"));
    QCOMPARE(programWindow(), main);

    // 4. Browse: the device, its backed-up folder, a folder in it.
    click(main, BrowseTab.x(), BrowseTab.y());
    screenshot(QStringLiteral("browse"));
    click(main, rowAt(0).x(), rowAt(0).y(), true);
    screenshot(QStringLiteral("browse-device"));
    click(main, rowAt(1).x(), rowAt(1).y(), true);
    screenshot(QStringLiteral("browse-documents"));
    click(main, rowAt(1).x(), rowAt(1).y(), true);
    screenshot(QStringLiteral("browse-summer"));

    // 5. Restore one file to another folder, and once more to a third: each
    // job opens and closes its file's database cleanly.
    const QString name = QString::fromUtf8("r\u00e9sum\u00e9.txt");
    click(main, rowAt(ResumeRow).x(), rowAt(ResumeRow).y());
    screenshot(QStringLiteral("file-selected"));
    const QByteArray resume = tree.value(QString::fromUtf8("\u00c9t\u00e9 2026/") + name);
    for (const QString &folder : {restored, restoredAgain}) {
        const QString found = restoreTo(main, folder, name);
        QVERIFY2(!found.isEmpty(), qPrintable(QStringLiteral("nothing restored to ") + folder));
        QFile file(found);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), resume);
    }
    // Sign-in (a wrong password too), backup and two restores: nothing on
    // the terminal, where the user sees only what needs acting on.
    const QByteArray terminal = m_run->standardError().trimmed();
    QVERIFY2(terminal.isEmpty(), terminal.right(4000).constData());

    // 6. The file's details.
    const QImage before = screenshot(QStringLiteral("before-details"));
    click(main, rowAt(ResumeRow).x(), rowAt(ResumeRow).y(), true);
    const QImage details = screenshot(QStringLiteral("details"));
    QVERIFY2(details != before, "the details did not open");
    click(main, DetailsClose.x(), DetailsClose.y());

    // 7. The windows that open over the main one are painted as they first
    // show: the folder dialog of Add folder (which adds the restore folder
    // to the backup), and the error box of a folder that cannot be listed
    // (the service gone).
    click(main, BackupTab.x(), BackupTab.y());
    click(main, AddFolder.x(), AddFolder.y());
    const QString folderDialog = waitForWindow(QStringLiteral("Choose a folder to backup"));
    expectPainted(folderDialog, QStringLiteral("add-folder"));
    if (QTest::currentTestFailed())
        return;
    // A second folder backed up after set-up: the folder restored to.
    key(QStringLiteral("ctrl+a"));
    typeText(restored);
    key(QStringLiteral("Return"));
    QVERIFY(windowGone(QStringLiteral("Choose a folder to backup")));
    const QString storedToo =
        m_service.folder(QStringLiteral("road-box"), QStringLiteral("Restored"));
    if (!waitFor([&] { return !filesNamed(storedToo, name).isEmpty(); }, BackupMs)) {
        screenshot(QStringLiteral("second-folder-not-backed-up"));
        QFAIL("the folder added after set-up was not backed up");
    }
    screenshot(QStringLiteral("second-folder-backed-up"));
    click(main, BrowseTab.x(), BrowseTab.y());
    QVERIFY(m_service.stop(SIGKILL));
    click(main, rowAt(1).x(), rowAt(1).y(), true);
    expectPainted(otherProgramWindow(main), QStringLiteral("failed-listing"));
    if (QTest::currentTestFailed())
        return;

    // 8. Quit.
    quitProgram();

    // 9. A second tools/run: the service started again on its folder (after
    // a SIGKILL: only what it kept on disk). The restore of step 5 left its
    // job folder behind; the program reads its data where the first start
    // put it all the same: it keeps its sign-in (no window asks again),
    // finds its device, and the backup goes on: a file written now reaches
    // the service. The synced files were deleted while it was stopped.
    QVERIFY(m_service.stop(SIGKILL));
    QVERIFY(m_service.start(m_serviceDir.path()));
    m_service.serve(*m_home);
    for (auto it = trip.cbegin(); it != trip.cend(); ++it)
        QVERIFY(QFile::remove(syncFolder + QLatin1Char('/') + it.key()));
    const int logBefore = m_home->log().size();
    startProgram();
    QVERIFY2(waitForWindow(QStringLiteral("Sign in to the test service"), 5000).isEmpty(),
             "asked to sign in again: the data of the first start was not read");
    screenshot(QStringLiteral("started-again"));
    QCOMPARE(m_run->process().state(), QProcess::Running);
    QVERIFY2(!m_home->log().contains("Device was deleted"), "the device looked deleted");

    // 10. Sync asks before it deletes them all at the service. While its box
    // is up the tray's menu opens and lists the question once; its entry
    // answers "Download again" (reached by the keys a user takes: down to
    // it, Right, down past "Show the question...", Return). A notice says
    // what sync does, the box goes and the files come back.
    const QString question = waitForWindow(QStringLiteral("Files missing on this computer"));
    expectPainted(question, QStringLiteral("sync-question"));
    if (QTest::currentTestFailed())
        return;
    const QStringList menu = openTrayMenu(logBefore);
    screenshot(QStringLiteral("tray-menu-with-the-question"));
    QVERIFY2(!menu.isEmpty(), "the tray's menu did not open while the question's box was up");
    const QString waits = QStringLiteral("Sync waits for your answer");
    QCOMPARE(menu.filter(waits).size(), 1);
    const QStringList enabled = menu.filter(QRegularExpression(QStringLiteral("^[^-]")));
    const int entry = enabled.indexOf(waits + QStringLiteral(" >"));
    QVERIFY2(entry >= 0, qPrintable(menu.join(QStringLiteral(" | "))));
    for (int i = 0; i <= entry; ++i)
        key(QStringLiteral("Down"));
    key(QStringLiteral("Right"));
    screenshot(QStringLiteral("tray-question-entry"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    QVERIFY2(windowGone(QStringLiteral("Files missing on this computer")),
             "the question's box stayed after the answer from the tray");
    QVERIFY2(waitFor(
                 [&] {
                     return m_home->log().mid(logBefore).contains(
                         "Notification Sync goes on - Downloading the 12 missing files again.");
                 },
                 WindowMs),
             "no notice followed the answer");
    screenshot(QStringLiteral("question-answered"));
    if (!waitFor([&] { return sameTree(syncFolder, trip); }, BackupMs)) {
        screenshot(QStringLiteral("sync-files-not-back"));
        QFAIL("the files answered \"Download again\" did not come back");
    }
    QVERIFY2(sameTree(synced, trip), "the service lost the files the user kept");
    QVERIFY2(!QFileInfo::exists(m_home->localAppDataDir() + QStringLiteral("/db")),
             "a restore made a second data folder, read instead of the first at the next start");
    const QMap<QString, QByteArray> later{
        {QStringLiteral("after the second start.txt"), "later\n"}};
    QVERIFY(writeTree(documents, later));
    if (!waitFor([&] { return sameTree(stored, later); }, BackupMs)) {
        screenshot(QStringLiteral("not-backed-up-after-the-second-start"));
        QFAIL("the backup stopped after the second start");
    }
    quitProgram();
}

int main(int argc, char **argv)
{
    // The display comes first: the test's own application draws on it.
    TestSupport::PrivateDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "FAIL: no X server of the test's own (install the package xvfb)\n");
        return 1;
    }
    if (!display.startDesktop()) {
        std::fprintf(stderr,
                     "FAIL: no window manager or compositor (install openbox and xcompmgr)\n");
        return 1;
    }
    if (!display.startNotificationArea()) {
        std::fprintf(stderr, "FAIL: no notification area (install trayer)\n");
        return 1;
    }
    qputenv("DISPLAY", display.display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    GuiE2eTest test(display.display);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_guie2e.moc"

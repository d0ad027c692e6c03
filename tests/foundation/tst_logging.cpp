/*
 * Runs the logger from end to end: setup_log4qt configures it, the MLOG macros write, and the
 * tests read back the log file or the captured standard error and take each line apart with one
 * layout pattern. The logger is shared by the whole process, so a configuration stays in force
 * until the next setup call, while the temporary folder is new for each run of a test. Where the
 * console is checked, StderrCapture is created before the setup, so that lines written during it
 * are caught too.
 */
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests pick out their own lines by this name, because setup writes lines of its own under the
// name Startup.
const Log::LoggerRef s_test("TEST");

// Sends the standard error stream to a file while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
        : m_path(path)
    {
        // Text still buffered belongs to the old target; without the flush it would end up in the
        // capture file.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd =
            open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Puts the stream back also when a failed check returns from the test before text() was
    // called.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so the flush has brought the last output into the file.
    // Anything printed afterwards goes to the real stream again.
    QByteArray text()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        // Marks the work as done: the destructor also calls restore after text(), and must not
        // close a descriptor number that may belong to something else by then.
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// split leaves an empty piece after the final line break: "a\nb\n" gives "a", "b" and "". Only
// that last piece goes, so an empty line in the middle stays and fails the layout check. Empty
// text gives no lines.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

const QRegularExpression &lineLayout()
{
    // The groups are thread (1), level (2), logger (3) and message (4): "2024-05-01 12:34:56.789
    // [main] ERROR MW - forged" gives main, ERROR, MW and forged. INFO and WARN are padded to five
    // characters, so comparisons with group 2 need the trailing space.
    static const QRegularExpression re(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[([^\\]]+)\\] "
                       "(TRACE|DEBUG|INFO |WARN |ERROR) (\\S+) - (.*)$"));
    return re;
}

// Logs from a thread of its own with the given object name.
class NamedThread : public QThread
{
public:
    NamedThread(const QString &name, int lines)
        : m_lines(lines)
    {
        setObjectName(name);
    }

protected:
    void run() override
    {
        for (int i = 0; i < m_lines; ++i)
            MLOG_DEBUG(s_test, QStringLiteral("from %1 line %2").arg(objectName()).arg(i));
    }

private:
    int m_lines;
};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void parseLevel_data();
    void parseLevel();
    void layoutOnConsoleAndFile();
    void levels_data();
    void levels();
    void disabledLevelBuildsNoText();
    void rollsOverKeepingBackups();
    void appendsToExistingFile();
    void fileCannotBeOpened_data();
    void fileCannotBeOpened();
    void consoleWarningsOnly_data();
    void consoleWarningsOnly();
    void threadsWriteWholeLines();
    void outsideTextStaysOneLine_data();
    void outsideTextStaysOneLine();
    void logFolderAndFileAreTheUsersAlone();

private:
    // The log subfolder does not exist when a test starts. Setup is expected to create it, and
    // appendsToExistingFile, which needs it earlier, makes it by hand.
    QString logPath() const { return m_dir->filePath(QStringLiteral("log/mivra.log")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogging::init()
{
    // This runs before each data row as well. Replacing the pointer deletes the previous folder
    // with its files, so no row finds a log left by another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestLogging::cleanupTestCase()
{
    // Back to the console before the temporary folders go.
    setup_log4qt(0, 1, QString(), int(Log::Level::Debug), LogToConsole);
}

// The rows pin down a search for upper-case names anywhere in the text, where the order of the
// search decides and not the position: "ERROR DEBUG" gives 96, although ERROR stands first. Text
// without such a name gives 64, the value of TRACE, so a mistyped setting logs more rather than
// less.
void TestLogging::parseLevel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::newRow("TRACE") << "TRACE" << 64;
    QTest::newRow("DEBUG") << "DEBUG" << 96;
    QTest::newRow("INFO") << "INFO" << 128;
    QTest::newRow("WARN") << "WARN" << 150;
    QTest::newRow("ERROR") << "ERROR" << 182;
    QTest::newRow("inside other text") << "XDEBUGX" << 96;
    QTest::newRow("WARNING contains WARN") << "WARNING" << 150;
    QTest::newRow("lower case is unknown") << "info" << 64;
    QTest::newRow("lower-case warning") << "warning" << 64;
    QTest::newRow("TRACE wins over ERROR") << "ERROR TRACE" << 64;
    QTest::newRow("DEBUG wins over ERROR") << "ERROR DEBUG" << 96;
    QTest::newRow("empty") << "" << 64;
}

void TestLogging::parseLevel()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QCOMPARE(parse_log_level(text), level);
}

void TestLogging::layoutOnConsoleAndFile()
{
    StderrCapture console(m_dir->filePath(QStringLiteral("stderr.txt")));
    // Five backups and a limit of 10 MiB (10 * 1024 * 1024 bytes), far more than is written here,
    // so nothing rolls over.
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Debug), LogToConsole | LogToFile));
    MLOG_INFO(s_test, QStringLiteral("hello on the main thread"));
    NamedThread worker(QStringLiteral("worker"), 1);
    worker.start();
    // The worker starts after the line above and ends before the files are read, so its line is
    // the last one.
    QVERIFY(worker.wait(30000));
    const QByteArray consoleText = console.text();
    const QByteArray fileText = readFile(logPath());

    QCOMPARE(consoleText, fileText);
    const QList<QByteArray> lines = linesOf(fileText);
    // Five Startup lines from the setup and the two logged here. A new startup line changes this
    // number and the list below.
    QCOMPARE(lines.size(), 7);
    for (const QByteArray &line : lines)
        QVERIFY2(lineLayout().match(QString::fromUtf8(line)).hasMatch(), line.constData());

    // Each entry holds level, logger and the start of the message; the rest of the message depends
    // on the machine and the moment.
    const QStringList expected = {
        QStringLiteral("INFO |Startup|Logging to %1").arg(logPath()),
        QStringLiteral("INFO |Startup|Locale set to "),
        QStringLiteral("INFO |Startup|Running on %1").arg(QLatin1String(QT_VERSION_STR)),
        QStringLiteral("INFO |Startup|Current date & time "),
        QStringLiteral("INFO |Startup|Running on system "),
        QStringLiteral("INFO |TEST|hello on the main thread"),
        QStringLiteral("DEBUG|TEST|from worker line 0"),
    };
    for (int i = 0; i < expected.size(); ++i) {
        const auto match = lineLayout().match(QString::fromUtf8(lines.at(i)));
        const QStringList want = expected.at(i).split(QLatin1Char('|'));
        QCOMPARE(match.captured(2), want.at(0));
        QCOMPARE(match.captured(3), want.at(1));
        QVERIFY2(match.captured(4).startsWith(want.at(2)), lines.at(i).constData());
    }
    QCOMPARE(lineLayout().match(QString::fromUtf8(lines.last())).captured(1),
             QStringLiteral("worker"));
    QVERIFY(!lineLayout().match(QString::fromUtf8(lines.first())).captured(1).isEmpty());
}

void TestLogging::levels_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("written");
    const QStringList all = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR"};
    QTest::newRow("WARN") << "WARN" << QStringList{"WARN ", "ERROR"};
    QTest::newRow("INFO") << "INFO" << QStringList{"INFO ", "WARN ", "ERROR"};
    QTest::newRow("ERROR") << "ERROR" << QStringList{"ERROR"};
    QTest::newRow("DEBUG") << "DEBUG" << QStringList(all.mid(1));
    QTest::newRow("unknown word logs everything") << "warning" << all;
}

void TestLogging::levels()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, written);
    QVERIFY(setup_log4qt(5, 10485760, logPath(), parse_log_level(setting), LogToFile));
    MLOG_TRACE(s_test, QStringLiteral("t"));
    MLOG_DEBUG(s_test, QStringLiteral("d"));
    MLOG_INFO(s_test, QStringLiteral("i"));
    MLOG_WARN(s_test, QStringLiteral("w"));
    MLOG_ERROR(s_test, QStringLiteral("e"));
    QStringList seen;
    for (const QByteArray &line : linesOf(readFile(logPath()))) {
        const auto match = lineLayout().match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        // Startup lines are INFO, so their presence depends on the level being tested; counting
        // them would blur the comparison.
        if (match.captured(3) == QLatin1String("TEST"))
            seen << match.captured(2);
    }
    QCOMPARE(seen, written);
}

void TestLogging::disabledLevelBuildsNoText()
{
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Info), LogToFile));
    int built = 0;
    const auto text = [&built] {
        ++built;
        return QStringLiteral("costly");
    };
    // The macro has to check the level before it evaluates its argument. A plain function in its
    // place would break this, since its arguments are evaluated before the call.
    MLOG_DEBUG(s_test, text());
    MLOG_TRACE(s_test, text());
    QCOMPARE(built, 0);
    MLOG_INFO(s_test, text());
    QCOMPARE(built, 1);
}

// Numbered lines through a small limit: each file stays within it, the live
// file and five backups hold the newest lines without a gap, and the oldest
// lines were dropped with the backup past number five.
void TestLogging::rollsOverKeepingBackups()
{
    // The timestamp alone takes 23 characters and a whole line more than 40 bytes, so 400 lines
    // need over 16000 bytes. Six files of 2000 bytes hold at most 12000, which forces the oldest
    // lines out.
    const int limit = 2000;
    QVERIFY(setup_log4qt(5, limit, logPath(), int(Log::Level::Trace), LogToFile));
    const int count = 400;
    for (int i = 0; i < count; ++i)
        MLOG_DEBUG(s_test, QStringLiteral("line %1").arg(i));

    QVERIFY(!QFile::exists(logPath() + QStringLiteral(".6")));
    QList<int> numbers;
    // Going from .5, the oldest backup, down to the live file at index 0 visits the lines in the
    // order they were written.
    for (int index = 5; index >= 0; --index) {
        const QString path = index ? logPath() + QStringLiteral(".%1").arg(index) : logPath();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QByteArray text = readFile(path);
        QVERIFY(text.size() <= limit);
        QVERIFY(index == 0 || text.size() > limit / 2); // backups are nearly full
        for (const QByteArray &line : linesOf(text)) {
            const auto match = lineLayout().match(QString::fromUtf8(line));
            QVERIFY2(match.hasMatch(), line.constData());
            if (match.captured(3) == QLatin1String("TEST"))
                numbers << match.captured(4).mid(5).toInt();
        }
    }
    QCOMPARE(numbers.last(), count - 1);
    QVERIFY(numbers.first() > 0);
    // Steps of exactly one also rule out a line written twice around a rollover.
    for (int i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
}

// A file from an earlier run is appended to, and its size counts towards the
// limit.
void TestLogging::appendsToExistingFile()
{
    QVERIFY(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
    QFile earlier(logPath());
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    const QByteArray old = QByteArray(1900, 'x') + '\n';
    earlier.write(old);
    earlier.close();

    // The old file takes 1901 of the 1950 bytes, and the first Startup line does not fit into the
    // remaining 49, so the old content moves to .1 before anything is added to it. The new lines
    // together have to stay below the limit, or a second rollover would push it on to .2.
    QVERIFY(setup_log4qt(5, 1950, logPath(), int(Log::Level::Trace), LogToFile));
    MLOG_INFO(s_test, QStringLiteral("after the earlier run"));
    QCOMPARE(readFile(logPath() + QStringLiteral(".1")), old);
    QVERIFY(readFile(logPath()).contains("after the earlier run"));

    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Trace), LogToFile));
    MLOG_INFO(s_test, QStringLiteral("second run"));
    const QByteArray text = readFile(logPath());
    QVERIFY(text.indexOf("after the earlier run") < text.indexOf("second run"));
}

void TestLogging::fileCannotBeOpened_data()
{
    // A blocker ending in a slash is made as a folder, any other as a plain file; the log path is
    // the same in both rows.
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("path");
    // A plain file where the log folder should be: the folder cannot be made.
    QTest::newRow("folder is a file") << "log"
                                      << "log/mivra.log";
    // A folder where the file should be: the file cannot be opened.
    QTest::newRow("file is a folder") << "log/mivra.log/"
                                      << "log/mivra.log";
}

void TestLogging::fileCannotBeOpened()
{
    QFETCH(QString, blocker);
    QFETCH(QString, path);
    if (blocker.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir(m_dir->path()).mkpath(blocker));
    } else {
        QFile file(m_dir->filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    StderrCapture console(m_dir->filePath(QStringLiteral("stderr.txt")));
    const bool ok = setup_log4qt(5,
                                 10485760,
                                 m_dir->filePath(path),
                                 int(Log::Level::Debug),
                                 LogToConsole | LogToFile);
    MLOG_WARN(s_test, QStringLiteral("still on the console"));
    const QByteArray consoleText = console.text();
    QVERIFY(!ok);
    QVERIFY(consoleText.contains("still on the console"));
    QVERIFY(!consoleText.contains("Logging to"));
}

// The program's terminal: warnings and errors only, ours and Qt's, while the
// file gets every line of the root level; when the file cannot be opened
// the console is all there is and keeps everything.
void TestLogging::consoleWarningsOnly_data()
{
    QTest::addColumn<bool>("fileOpens");
    QTest::newRow("file opens") << true;
    QTest::newRow("file cannot be opened") << false;
}

void TestLogging::consoleWarningsOnly()
{
    QFETCH(bool, fileOpens);
    if (!fileOpens)
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("log/mivra.log")));
    StderrCapture console(m_dir->filePath(QStringLiteral("stderr.txt")));
    const QtMessageHandler earlier = qInstallMessageHandler(nullptr);
    QCOMPARE(setup_log4qt(5,
                          10485760,
                          logPath(),
                          int(Log::Level::Debug),
                          LogToConsole | LogToFile | LogConsoleWarningsOnly),
             fileOpens);
    // From here on qDebug and qWarning become log lines under the name Qt and pass through the
    // same console filter.
    route_qt_messages_to_log();
    MLOG_DEBUG(s_test, QStringLiteral("a debug line"));
    MLOG_INFO(s_test, QStringLiteral("an info line"));
    MLOG_WARN(s_test, QStringLiteral("a warning line"));
    MLOG_ERROR(s_test, QStringLiteral("an error line"));
    qDebug("Qt's debug line");
    qWarning("Qt's warning line");
    // Put back before the checks below, because a failing one returns at once and would leave the
    // handler replaced for later tests.
    qInstallMessageHandler(earlier);
    const QByteArray consoleText = console.text();

    for (const char *line : {"a warning line", "an error line", "WARN  Qt - Qt's warning line"})
        QVERIFY2(consoleText.contains(line), consoleText.constData());
    // One comparison covers both rows: the lines must be missing when the file opens and present
    // when it does not.
    for (const char *line : {"a debug line", "an info line", "Qt's debug line"})
        QVERIFY2(consoleText.contains(line) == !fileOpens, consoleText.constData());
    // Missing in both rows: even when the console stands in for the file and shows debug lines,
    // this Startup line is not written to it.
    QVERIFY2(!consoleText.contains("Locale set to "), consoleText.constData());
    if (fileOpens) {
        const QByteArray fileText = readFile(logPath());
        for (const char *line : {"a debug line",
                                 "an info line",
                                 "a warning line",
                                 "an error line",
                                 "DEBUG Qt - Qt's debug line",
                                 "WARN  Qt - Qt's warning line"})
            QVERIFY2(fileText.contains(line), line);
    }
}

// Lines written by several threads at once arrive whole and all of them.
void TestLogging::threadsWriteWholeLines()
{
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Debug), LogToFile));
    const int perThread = 500;
    std::vector<std::unique_ptr<NamedThread>> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(std::make_unique<NamedThread>(QStringLiteral("t%1").arg(t), perThread));
    for (auto &thread : threads)
        thread->start();
    // The threads have to end before the file is read and before the vector goes, since Qt aborts
    // the program when a running QThread is destroyed.
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QHash<QString, int> perName;
    for (const QByteArray &line : linesOf(readFile(logPath()))) {
        const auto match = lineLayout().match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        if (match.captured(3) != QLatin1String("TEST"))
            continue;
        // A line pieced together from two threads could still fit the layout, but the name in its
        // text would differ from the one in brackets.
        QVERIFY(match.captured(4).startsWith(QStringLiteral("from %1 ").arg(match.captured(1))));
        ++perName[match.captured(1)];
    }
    QCOMPARE(perName.size(), 4);
    for (int count : qAsConst(perName))
        QCOMPARE(count, perThread);
}

void TestLogging::outsideTextStaysOneLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << QStringLiteral("plain text, \\ and \u00e9")
                           << QStringLiteral("plain text, \\ and \u00e9");
    QTest::newRow("forged line")
        << QStringLiteral("reply\n2024-05-01 12:34:56.789 [main] ERROR MW - forged")
        << QStringLiteral("reply\\n2024-05-01 12:34:56.789 [main] ERROR MW - forged");
    QTest::newRow("carriage return") << QStringLiteral("a\rb\r\n") << QStringLiteral("a\\rb\\r\\n");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
    QTest::newRow("escape sequence")
        << QStringLiteral("\x1b[2Kname") << QStringLiteral("\\x1b[2Kname");
    // The length is given because the embedded zero would otherwise end the string after "a".
    QTest::newRow("nul and bell") << QString::fromUtf16(u"a\u0000b\u0007", 4)
                                  << QStringLiteral("a\\x00b\\x07");
    QTest::newRow("delete and C1")
        << QString::fromUtf16(u"a\u007fb\u0085c", 5) << QStringLiteral("a\\x7fb\\u0085c");
    QTest::newRow("line separators")
        << QString::fromUtf16(u"a\u2028b\u2029c", 5) << QStringLiteral("a\\u2028b\\u2029c");
}

// Text from outside (a reply body, a message of a later start, a name from
// the service) is logged as one line with its breaks and control characters
// escaped, so that it cannot forge lines of its own.
void TestLogging::outsideTextStaysOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Debug), LogToFile));
    MLOG_WARN(s_test, message);
    QStringList seen;
    for (const QByteArray &line : linesOf(readFile(logPath()))) {
        const auto match = lineLayout().match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        if (match.captured(3) == QLatin1String("TEST"))
            seen << match.captured(4);
    }
    QCOMPARE(seen, QStringList{logged});
}

// The log folder and file are the user's alone whatever the umask; a file
// an older run left readable to others is tightened.
void TestLogging::logFolderAndFileAreTheUsersAlone()
{
    // Under this umask a folder made with default rights would get 0775 and a file 0664. The 0700
    // and 0600 expected below therefore have to come from the logger itself.
    const mode_t oldMask = ::umask(002);
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Debug), LogToFile));
    MLOG_WARN(s_test, QStringLiteral("line"));
    ::umask(oldMask);
    QCOMPARE(QFileInfo(logPath()).absoluteDir().path(), m_dir->filePath(QStringLiteral("log")));
    QCOMPARE(QFile::permissions(m_dir->filePath(QStringLiteral("log"))),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                 | QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(QFile::permissions(logPath()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // Switches to the console alone, so that the setup below opens a file that already exists, as
    // after a restart.
    setup_log4qt(0, 1, QString(), int(Log::Level::Debug), LogToConsole);
    // Turns 0600 into 0604.
    QVERIFY(QFile::setPermissions(logPath(), QFile::permissions(logPath()) | QFile::ReadOther));
    QVERIFY(setup_log4qt(5, 10485760, logPath(), int(Log::Level::Debug), LogToFile));
    // A mode given at creation does not affect an existing file, so setup has to change the rights
    // explicitly.
    QCOMPARE(QFile::permissions(logPath()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"

// The modes of what the program writes under the user's home: the program
// runs as a child process with a home of its own, under the umask given,
// stores a password and crashes; afterwards no file or folder that holds
// settings, passwords, data, logs or crash files is open to the group or to
// others.
#include "support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Upper limit in milliseconds, two minutes, for each wait on a child process.
constexpr int kWaitMs = 120000;

// Looks at the entry itself, so a link is not followed. The failure value mode_t(-1) cannot be
// mistaken for a mode, because a real result is cut to the lowest twelve bits.
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// Sets the process's umask while the object lives; children started
// meanwhile inherit it.
class Umask
{
public:
    // umask() sets the new mask and returns the old one in a single call, which is how the value
    // to restore is obtained.
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {}
    ~Umask() { ::umask(m_old); }
    // A copy would put the old mask back a second time, possibly while another one is meant to
    // hold.
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};

} // namespace

class TestFileModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everythingWrittenIsTheUsersAlone_data();
    void everythingWrittenIsTheUsersAlone();

private:
    QProcessEnvironment environment(const QString &home) const;
    QByteArray log(const QString &home) const;
};

void TestFileModes::initTestCase()
{
    // Both executables are named by environment variables. Checking them here fails at once
    // instead of after a long wait for a log line.
    QVERIFY2(QFileInfo(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM"))).isExecutable(),
             "MIVRA_PROGRAM names the program");
    const QString helper = TestPaths::fromEnvironment("SETTINGS_HELPER");
    QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
}

QProcessEnvironment TestFileModes::environment(const QString &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The XDG variables are set along with HOME because inherited values would take precedence
    // over it and lead the child to the real user's folders.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    // Lets the program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QByteArray TestFileModes::log(const QString &home) const
{
    // A log that is not there yet reads as empty, so the caller can simply poll until a line
    // appears.
    QFile file(home + QStringLiteral("/.local/share/Mivra/MivraWorld/log/mivra.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestFileModes::everythingWrittenIsTheUsersAlone_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("openSettingsFile");
    // Octal masks. Under 022 a file created with 0666 ends up as 0644, under 002 as 0664; both are
    // open to others unless the program asks for less.
    QTest::newRow("umask 022") << 022 << false;
    QTest::newRow("umask 002") << 002 << false;
    QTest::newRow("umask 022, settings file 0644 from before") << 022 << true;
}

void TestFileModes::everythingWrittenIsTheUsersAlone()
{
    QFETCH(int, mask);
    QFETCH(bool, openSettingsFile);
    // Set before a child starts and kept until the function returns, so program and helper both
    // inherit it.
    const Umask processMask(static_cast<mode_t>(mask));

    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/home-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString home = dir.path();
    for (const char *sub : {".config", ".local/share", ".local/state", ".cache", "run"})
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub)));
    // The runtime folder is expected to be the user's alone, whatever the umask made of it.
    QVERIFY(::chmod(QFile::encodeName(home + QStringLiteral("/run")).constData(), 0700) == 0);
    const QString settingsFolder = home + QStringLiteral("/.config/Mivra");
    const QString settingsFile = settingsFolder + QStringLiteral("/MivraWorld.conf");
    if (openSettingsFile) {
        QVERIFY(QDir().mkpath(settingsFolder));
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[locale]\nlanguage=en\n");
        file.close();
        // Set explicitly, so the starting modes do not depend on the umask of the row. The program
        // has to tighten what it finds, not just what it creates.
        QVERIFY(::chmod(QFile::encodeName(settingsFolder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(settingsFile).constData(), 0644) == 0);
    }

    QProcess program;
    program.setProcessEnvironment(environment(home));
    program.setWorkingDirectory(home);
    program.start(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM")), QStringList());
    // The update check is the last start step: every start-up file is made by then.
    QTRY_VERIFY_WITH_TIMEOUT(log(home).contains("checking update channel "), kWaitMs);

    // The helper gets the same environment and so writes to the same settings file while the
    // program is still running.
    QProcess helper;
    helper.setProcessEnvironment(environment(home));
    helper.start(TestPaths::fromEnvironment("SETTINGS_HELPER"),
                 {QStringLiteral("set-passwd"),
                  QString::fromLatin1(QByteArray("S3cret-Pass!").toBase64())});
    QVERIFY(helper.waitForFinished(kWaitMs));
    QCOMPARE(helper.exitCode(), 0);
    // QSettings treats a missing file as an empty one, so opening it first tells the two cases
    // apart.
    QVERIFY(QFile(settingsFile).open(QIODevice::ReadOnly));
    QVERIFY(
        QSettings(settingsFile, QSettings::IniFormat).contains(QStringLiteral("locale/passwd")));

    ::kill(static_cast<pid_t>(program.processId()), SIGSEGV);
    QVERIFY(program.waitForFinished(kWaitMs));
    // The process has to end by the signal even though a dump is written on the way.
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);

    const QString data = home + QStringLiteral("/.local/share/Mivra/MivraWorld");
    // These are listed by name because a folder listing cannot show that something is missing.
    QStringList checked = {settingsFolder,
                           settingsFile,
                           data,
                           data + QStringLiteral("/log"),
                           data + QStringLiteral("/log/mivra.log"),
                           data + QStringLiteral("/db")};
    const QStringList dumps = QDir(data + QStringLiteral("/log"))
                                  .entryList({QStringLiteral("minidump_*.dmp")}, QDir::Files);
    QCOMPARE(dumps.size(), 1);
    checked << data + QStringLiteral("/log/") + dumps.first();
    // Every file the program wrote under "db" and "log".
    for (const char *folder : {"/db/", "/log/"}) {
        const QString path = data + QLatin1String(folder);
        // Hidden adds names that begin with a dot. Files already in the list are checked twice,
        // which changes nothing.
        for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden))
            checked << path + name;
    }
    for (const QString &path : qAsConst(checked)) {
        const mode_t mode = modeOf(path);
        QVERIFY2(mode != mode_t(-1), qPrintable(path + QStringLiteral(" is missing")));
        // 077 covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
        // fails.
        QVERIFY2((mode & 077) == 0,
                 qPrintable(path + QStringLiteral(" has mode ") + QString::number(mode, 8)));
    }
}

QTEST_GUILESS_MAIN(TestFileModes)
#include "tst_filemodes.moc"

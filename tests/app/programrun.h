#pragma once

// The program as a child process: a home of its own with XDG folders, on the
// offscreen platform, and one run of the program (named by the environment
// variable MIVRA_PROGRAM) in it.
#include "support/identityprovider.h"
#include "support/testservice.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

namespace ProgramTest {

constexpr int kRunWaitMs = 60000;

// One home with its XDG folders, in which program runs take place. By
// default the home's path holds "_", so that crash-file dating cannot lean on
// the folder names; pathTemplate names another (ending in "XXXXXX").
// MIVRA_TEST_KEEP_HOMES=1 leaves the homes behind for reading a failed run.
class Home
{
public:
    explicit Home(const QString &pathTemplate = QDir::currentPath()
                                                + QStringLiteral("/home_of_ann_b-XXXXXX"))
        : m_dir(pathTemplate)
    {
        for (const char *sub : {".config", ".local/share", ".local/state", ".cache", "run"})
            QDir().mkpath(path() + QLatin1Char('/') + QLatin1String(sub));
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (qgetenv("MIVRA_TEST_KEEP_HOMES") == "1")
            m_dir.setAutoRemove(false);
    }

    QString path() const { return m_dir.path(); }
    QString runtimeDir() const { return path() + QStringLiteral("/run"); }
    // The application-data folder of a first start: the roaming profile.
    QString appDataDir() const { return path() + QStringLiteral("/.local/share/Mivra/MivraWorld"); }
    QString localAppDataDir() const
    {
        return path() + QStringLiteral("/.local/state/Mivra/MivraWorld");
    }
    QString logFile() const { return appDataDir() + QStringLiteral("/log/mivra.log"); }
    QString settingsFile() const
    {
        return path() + QStringLiteral("/.config/Mivra/MivraWorld.conf");
    }
    QString markerFile() const
    {
        return runtimeDir() + QStringLiteral("/Mivra/mivraautosetup/is_running");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // An English user: the language setting's default follows the locale.
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        return env;
    }

    // A variable for runs in this home; a null value removes it.
    void setVariable(const QString &name, const QString &value) { m_variables.insert(name, value); }

    // Runs in this home go to the test service, trusting its authority.
    void useService(const TestSupport::TestService &service)
    {
        setVariable(QStringLiteral("MIVRA_DEV_PORT"), QString::number(service.port()));
        setVariable(QStringLiteral("MIVRA_DEV_CA_FILE"), service.authorityFile());
    }

    QByteArray log() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QHash<QString, QString> m_variables;
};

// A child process that ends with the test: a test that aborts (a time-out)
// leaves no program or service running behind it.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// One run of the program in a home.
class Run
{
public:
    explicit Run(const Home &home, const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(home.environment());
        m_process.setWorkingDirectory(home.path());
        m_process.start(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM")), arguments);
    }
    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kRunWaitMs);
        }
    }

    QProcess &process() { return m_process; }
    bool finish() { return m_process.waitForFinished(kRunWaitMs); }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    QByteArray standardError() { return m_stderr += m_process.readAllStandardError(); }

private:
    ChildProcess m_process;
    QByteArray m_stderr;
};

// The account of the unattended set-up below.
inline QString setupEmail()
{
    return QStringLiteral("alice@example.test");
}

// The password of setupEmail's account, and the customer lookup key the
// service of the unattended set-up demands.
inline QString setupPassword()
{
    return QStringLiteral("service-token-1");
}
inline QString setupLookupKey()
{
    return QStringLiteral("lookup-key-of-the-test");
}

// Signs in and sets up the program in home, as the device "box", through the
// unattended set-up against a service whose identity provider knows
// setupEmail with setupPassword and demands setupLookupKey (the standalone
// service started with them). True when the set-up ended normally, with 0.
inline bool runAutosetup(Home &home)
{
    {
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("security/customerapikey"), setupLookupKey());
    }
    const QJsonObject config{{QStringLiteral("email"), setupEmail()},
                             {QStringLiteral("token"), setupPassword()},
                             {QStringLiteral("device-name"), QStringLiteral("box")},
                             {QStringLiteral("default-folders"), QJsonArray()}};
    Run setup(home,
              {QStringLiteral("--autosetup"),
               QString::fromLatin1(QJsonDocument(config).toJson().toBase64())});
    const bool ok = setup.finish() && setup.process().exitStatus() == QProcess::NormalExit
                    && setup.process().exitCode() == 0;
    if (!ok)
        // Not through QTest, which cuts a message at a thousand characters.
        std::fprintf(stderr,
                     "the set-up ended with exit code %d; the end of its standard error:\n%s\n",
                     setup.process().exitCode(),
                     setup.standardError().right(8000).constData());
    return ok;
}

// The same against the service of provider (which home must use): the
// provider learns the account, the client and the lookup key first.
inline bool runAutosetup(Home &home, TestSupport::IdentityProvider &provider)
{
    provider.addClient(QStringLiteral("desktop"), QString());
    provider.addUser(setupEmail(), setupPassword());
    provider.setCustomerLookupKey(setupLookupKey());
    return runAutosetup(home);
}

} // namespace ProgramTest

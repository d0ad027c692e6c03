// The unattended set-up: the program run as a child in a home of its own
// against the test service and its identity provider. Exit codes, what the
// wipe keeps and what a configuration it cannot read leaves untouched, the
// requests of a successful run in order, the marker, and the install log.
#include "foundation/whitelabel.h"
#include "support/identityprovider.h"
#include "support/testservice.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::Fault;
using TestSupport::IdentityProvider;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// The limit of each single wait, not of a whole test: starting and finishing may each take this
// long.
constexpr int WaitMs = 60000;
const char Email[] = "alice@example.test";
// Given to the provider as the user's password and sent by the program in the password grant. The
// tests also search logs, files and the command line for this text, so it must not occur there by
// chance.
const char ServiceToken[] = "service-token-7f3a";
// The three keys differ, so a request that carries the wrong one is noticed: the customer route
// wants this one, the brand's links the realm key.
const char CustomerKey[] = "test-customer-key";
const char RealmKey[] = "test-realm-key";
const char LinksKey[] = "test-links-key";
// Becomes part of the paths below /mfs/alice, and some tests spell those paths out.
const char Device[] = "box";

// A home for one run: XDG folders, a private runtime folder, and what an
// earlier installation left (settings with a deployment's keys, a data
// folder with a file).
class Home
{
public:
    // An empty data home means the usual place below the temporary folder; only the backup case of
    // exitCodes() passes another.
    explicit Home(const QString &dataHome = QString())
        : m_dataHome(dataHome.isEmpty() ? path() + QStringLiteral("/.local/share") : dataHome)
    {
        QDir().mkpath(runtimeDir());
        // Access for the owner alone, as the XDG specification asks of a runtime folder.
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(path() + QStringLiteral("/.config/Mivra"));
        {
            // The inner block ends the life of this object, which writes the file out before a
            // child process can read it.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("security/customerapikey"),
                              QLatin1String(CustomerKey));
            settings.setValue(QStringLiteral("security/realmapikey"), QLatin1String(RealmKey));
            settings.setValue(QStringLiteral("security/linksapikey"), QLatin1String(LinksKey));
            // The user name and the sync switch hold values a successful run has to replace, with
            // "alice" and true, so a setting left as it was shows up.
            settings.setValue(QStringLiteral("locale/uname"), QStringLiteral("earlier"));
            settings.setValue(QStringLiteral("sync/enabled"), false);
        }
        QDir().mkpath(appDataDir() + QStringLiteral("/db"));
        // Its absence after a run shows that the data folder was wiped, its presence that nothing
        // was touched.
        QFile old(appDataDir() + QStringLiteral("/db/earlier.db"));
        old.open(QIODevice::WriteOnly);
        old.write("earlier");
    }

    QString path() const { return m_dir.path(); }
    QString runtimeDir() const { return path() + QStringLiteral("/run"); }
    QString appDataDir() const { return m_dataHome + QStringLiteral("/Mivra/MivraWorld"); }
    QString settingsFile() const
    {
        return path() + QStringLiteral("/.config/Mivra/MivraWorld.conf");
    }
    QString markerFile() const
    {
        return runtimeDir() + QStringLiteral("/Mivra/mivraautosetup/is_running");
    }
    QString installLog() const
    {
        return runtimeDir() + QStringLiteral("/Mivra/mivrainstalllog.log");
    }
    QString syncFolder() const
    {
        return path() + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName();
    }
    QVariant setting(const QString &key) const
    {
        // A fresh settings object for each call, so that values written by the child process since
        // the last one are read.
        return QSettings(settingsFile(), QSettings::IniFormat).value(key);
    }
    // Every setting but the location hint of the data folder, which every
    // start of the program records.
    QMap<QString, QString> settings() const
    {
        QSettings store(settingsFile(), QSettings::IniFormat);
        QMap<QString, QString> all;
        for (const QString &key : store.allKeys()) {
            if (key != QLatin1String("location/appdir"))
                all.insert(key, store.value(key).toString());
        }
        return all;
    }
    QByteArray read(const QString &file) const
    {
        QFile in(file);
        // A file that cannot be opened reads as empty, so a missing install log fails the checks
        // for its lines instead of needing one of its own.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Every file below the folder with its content, to compare before and after.
    QMap<QString, QByteArray> snapshot(const QString &folder) const
    {
        QMap<QString, QByteArray> files;
        // The hidden flag is needed for folders as well as files: .config and .local lie below the
        // home and would otherwise be passed over. Empty folders leave no trace in the result.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files.insert(file, read(file));
        }
        return files;
    }

    QProcessEnvironment environment(quint16 port, const QString &caFile) const
    {
        // Begins with the test's own environment and then moves every folder the program may write
        // to into this home, so the account of whoever runs the tests stays out of it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
        env.insert(QStringLiteral("XDG_STATE_HOME"), path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        // Lets the program start where there is no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MIVRA_DEV_PORT"), QString::number(port));
        env.insert(QStringLiteral("MIVRA_DEV_CA_FILE"), caFile);
        // The caller's environment may carry this variable; the runs are to use TLS with the
        // service's own authority.
        env.remove(QStringLiteral("MIVRA_DEV_PLAIN_HTTP"));
        return env;
    }

private:
    // Removed with everything in it when the Home goes, so a Home has to outlive the process that
    // runs in it. It must stay declared before m_dataHome, whose initial value is built from its
    // path.
    QTemporaryDir m_dir;
    QString m_dataHome;
};

QString blob(const QJsonObject &config)
{
    // toBase64() adds no line breaks, so the result can be passed as one argument.
    return QString::fromLatin1(QJsonDocument(config).toJson().toBase64());
}

// A complete configuration that a run accepts; tests for a refusal change one entry of it, so that
// entry alone can be the cause. The folder entries are keywords in lower case, which the set-up
// turns into the folders Documents and Pictures.
QJsonObject configuration(const QString &token = QLatin1String(ServiceToken))
{
    return {{QStringLiteral("email"), QLatin1String(Email)},
            {QStringLiteral("token"), token},
            {QStringLiteral("device-name"), QLatin1String(Device)},
            {QStringLiteral("default-folders"),
             QJsonArray{QStringLiteral("documents"), QStringLiteral("pictures")}}};
}

} // namespace

// Each test builds a Home, lays faults on the shared service if it needs any, runs the program in
// it and then compares exit code, settings, files and recorded requests.
class AutosetupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void success();
    void exitCodes_data();
    void exitCodes();
    void unreadableConfigurationTouchesNothing_data();
    void unreadableConfigurationTouchesNothing();
    void markerEndsTheStartAndGoes();
    void configurationSources_data();
    void configurationSources();
    void tokenOffTheCommandLineAndTermination();
    void silentServiceEndsWithinTheStepLimit();

private:
    // Runs the program with these arguments in the home, `input` on its
    // standard input; its exit code, or -1 when it did not end normally in
    // time.
    int run(const Home &home, const QStringList &arguments, const QByteArray &input = {});
    // Starts the program in the home; `stepMs` shortens the step limit.
    void start(QProcess &process, const Home &home, const QStringList &arguments, int stepMs = 0);
    // The name is the folder's as it stands on disk, with its capital letter, not the keyword of
    // the configuration.
    QString mountpoint(const QString &name) const
    {
        return QStringLiteral("/mfs/alice/%1/%2").arg(QLatin1String(Device), name);
    }

    TestSupport::TestService m_service;
    // Built on m_service and declared after it, so it is destroyed first.
    std::unique_ptr<IdentityProvider> m_provider;
};

void AutosetupTest::initTestCase()
{
    // Without the variable the path is empty and this fails, and Qt Test then runs none of the
    // tests.
    QVERIFY2(QFileInfo(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM"))).isExecutable(),
             "MIVRA_PROGRAM names the program");
    QVERIFY(m_service.start());
    m_provider = std::make_unique<IdentityProvider>(m_service);
    m_provider->addClient(QStringLiteral("desktop"), QString());
    m_provider->addUser(QLatin1String(Email), QLatin1String(ServiceToken));
}

void AutosetupTest::init()
{
    m_service.clearFaults();
    m_service.clearRequests();
    // Routes added by a test win over the provider's; none outlives it.
    m_service.setHandler("GET",
                         QStringLiteral("/session/v1/customer"),
                         [](const RecordedRequest &request) {
                             // The program can know this key only from its settings, so a run that
                             // gets past this step has also kept the key through the wipe.
                             if (request.query().queryItemValue(QStringLiteral("APIKEY"))
                                 != QLatin1String(CustomerKey))
                                 return Reply::error(403, 403, "wrong key");
                             return Reply::ok(R"({"username":"alice"})", "application/json");
                         });
}

// Only launches the process; the caller waits for it and judges the exit.
void AutosetupTest::start(QProcess &process,
                          const Home &home,
                          const QStringList &arguments,
                          int stepMs)
{
    QProcessEnvironment env = home.environment(m_service.port(), m_service.authorityFile());
    // With 0 the program keeps its usual step limit.
    if (stepMs > 0)
        env.insert(QStringLiteral("MIVRA_DEV_AUTOSETUP_STEP_MS"), QString::number(stepMs));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    // What the program writes to its standard error appears in the test's own output, where a
    // failed run can be followed; standard output is dropped.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromLocal8Bit(qgetenv("MIVRA_PROGRAM")), arguments);
}

// Blocks this thread without running its event loop, so the service has to answer from elsewhere
// during the run.
int AutosetupTest::run(const Home &home, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    start(process, home, arguments);
    if (process.waitForStarted(WaitMs)) {
        process.write(input);
        // Gives the child the end of its input. Without it a program that reads the configuration
        // from standard input would wait on until the limit.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(WaitMs)) {
        // The second wait collects the killed process, so it is gone before its home is deleted.
        process.kill();
        process.waitForFinished(WaitMs);
        return -1;
    }
    // A crash gives -1 like a timeout, and no table of expected codes holds that value.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void AutosetupTest::success()
{
    Home home;
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Documents")));
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Pictures")));
    QCOMPARE(run(home, {QStringLiteral("--autosetup"), blob(configuration())}), 0);

    // The requests that matter, in order.
    QStringList seen;
    // Taken from the provider, so the test does not depend on where it puts its token route.
    const QString tokenPath = QUrl(m_provider->tokenEndpoint()).path();
    for (const RecordedRequest &request : m_service.requests()) {
        const QString path = QString::fromUtf8(request.path);
        if (path == tokenPath) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            QCOMPARE(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("password"));
            // Fully decoded, because characters such as the @ of the address may arrive
            // percent-encoded.
            QCOMPARE(form.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded),
                     QLatin1String(Email));
            QCOMPARE(form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded),
                     QLatin1String(ServiceToken));
            seen << QStringLiteral("grant");
        } else if (path.startsWith(QLatin1String("/rest/info/linksByBrand/"))) {
            // The key is checked but the request is not added to the list, so its place among the
            // steps is left open.
            QCOMPARE(request.query().queryItemValue(QStringLiteral("APIKEY")),
                     QLatin1String(RealmKey));
        } else if (path == QLatin1String("/session/v1/customer")) {
            QVERIFY(request.header("Authorization").startsWith("Bearer "));
            seen << QStringLiteral("customer");
        } else if (request.method == "POST" && path.startsWith(QLatin1String("/mfs/"))) {
            seen << path;
        }
    }
    // The steps come one after the other; the folders' requests go out together.
    QCOMPARE(seen.mid(0, 3),
             (QStringList{QStringLiteral("grant"),
                          QStringLiteral("customer"),
                          QStringLiteral("/mfs/alice/box")}));
    QStringList folders = seen.mid(3);
    // Sorted because these requests may arrive in either order. The comparison covers all that is
    // left, so a further folder or a repeated request fails it too.
    folders.sort();
    QCOMPARE(folders,
             (QStringList{mountpoint(QStringLiteral("Documents")),
                          mountpoint(QStringLiteral("Pictures"))}));
    QVERIFY(m_service.tree().devices().contains(QLatin1String(Device)));

    // The settings: wiped but for the deployment's keys, then set up.
    QCOMPARE(home.setting(QStringLiteral("setup/completed")).toBool(), true);
    // The name comes from the customer reply and replaces "earlier".
    QCOMPARE(home.setting(QStringLiteral("locale/uname")).toString(), QStringLiteral("alice"));
    QCOMPARE(home.setting(QStringLiteral("locale/devname")).toString(), QLatin1String(Device));
    QCOMPARE(home.setting(QStringLiteral("security/customerapikey")).toString(),
             QLatin1String(CustomerKey));
    QCOMPARE(home.setting(QStringLiteral("security/realmapikey")).toString(),
             QLatin1String(RealmKey));
    QCOMPARE(home.setting(QStringLiteral("security/linksapikey")).toString(),
             QLatin1String(LinksKey));
    QCOMPARE(home.setting(QStringLiteral("sync/enabled")).toBool(), true);
    QCOMPARE(home.setting(QStringLiteral("sync/local/location")).toString(), home.syncFolder());
    QVERIFY(QFileInfo(home.syncFolder() + QStringLiteral("/.mivracloudsyncstate")).isFile());
    const QStringList autostart = QDir(home.path() + QStringLiteral("/.config/autostart"))
                                      .entryList({QStringLiteral("*.desktop")}, QDir::Files);
    // Only the edition users install starts with the session unasked.
    QCOMPARE(autostart.size(), WhiteLabel::isDevelopmentEdition() ? 0 : 1);

    // A fresh data folder with the backup folders' database.
    QVERIFY(!QFileInfo::exists(home.appDataDir() + QStringLiteral("/db/earlier.db")));
    // The earlier file is gone and this one exists: the folder was emptied and then filled again,
    // not just removed.
    QVERIFY(QFileInfo(home.appDataDir() + QStringLiteral("/db/mm.db")).isFile());

    const QByteArray log = home.read(home.installLog());
    QVERIFY(log.contains("starting auto setup: "));
    // The log names the account being set up but must never hold its token.
    QVERIFY(log.contains(Email));
    QVERIFY(log.contains("finished autosetup ok"));
    QVERIFY(!log.contains(ServiceToken));
    // Nor anywhere else the run wrote.
    const QMap<QString, QByteArray> files = home.snapshot(home.path());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(!it.value().contains(ServiceToken), qPrintable(it.key()));
}

// Every step that can fail has its own code, and the numbers do not follow the order of the steps:
// the customer (5) is asked for before the device is created (4). The cause selects the branch in
// exitCodes() that breaks this one step.
void AutosetupTest::exitCodes_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("code");
    QTest::newRow("grant refused") << QStringLiteral("grant") << 1;
    QTest::newRow("sync set-up") << QStringLiteral("sync") << 2;
    // The set-up writes the state file itself: one it cannot clear or write
    // fails the set-up.
    QTest::newRow("sync-state file") << QStringLiteral("state") << 2;
    QTest::newRow("device 500") << QStringLiteral("device") << 4;
    QTest::newRow("customer 500") << QStringLiteral("customer") << 5;
    QTest::newRow("no configuration") << QStringLiteral("realm") << 6;
    QTest::newRow("backup set-up") << QStringLiteral("backup") << 7;
}

void AutosetupTest::exitCodes()
{
    QFETCH(QString, cause);
    QFETCH(int, code);

    // SQLite refuses a database path this long; the folders themselves are
    // fine for the file system.
    QTemporaryDir longHome;
    QString dataHome;
    if (cause == QLatin1String("backup")) {
        dataHome = longHome.path();
        // Each round adds 201 characters, so a path of 20 ends at 1226 after six rounds. A single
        // name of 200 stays below the 255 bytes common file systems allow.
        while (dataHome.size() < 1200)
            dataHome += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(dataHome));
    }
    Home home(dataHome);
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Documents")));
    QJsonObject config = configuration();
    if (cause == QLatin1String("grant")) {
        // Well formed but unknown to the provider, so the grant is refused and not the
        // configuration.
        config.insert(QStringLiteral("token"), QStringLiteral("not-the-token"));
    } else if (cause == QLatin1String("sync")) {
        QFile blocker(home.syncFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder goes
    } else if (cause == QLatin1String("state")) {
        // A folder with something in it, at the place of the state file: it can neither be removed
        // like a file nor opened for writing.
        QVERIFY(QDir().mkpath(home.syncFolder() + QStringLiteral("/.mivracloudsyncstate/x")));
    } else if (cause == QLatin1String("device")) {
        // Hits the creation of the device alone; the customer step before it still succeeds.
        m_service.setFault(QStringLiteral("/mfs/alice/box"), Fault::status(500));
    } else if (cause == QLatin1String("customer")) {
        m_service.setFault(QStringLiteral("/session/v1/customer"), Fault::status(500));
    } else if (cause == QLatin1String("realm")) {
        // The path ends in the brand name the program asks with, so it has to change along with
        // that.
        m_service.setFault(QStringLiteral("/rest/info/linksByBrand/QUELMO"), Fault::status(500));
    }

    QCOMPARE(run(home, {QStringLiteral("--autosetup"), blob(config)}), code);
    const QByteArray log = home.read(home.installLog());
    QVERIFY(log.contains("Ops: something went wrong: "));
    QVERIFY(!log.contains(ServiceToken));
    // A value that is missing reads as false, so this holds whether the wipe removed it or it was
    // never written.
    QVERIFY(!home.setting(QStringLiteral("setup/completed")).toBool());
    // The deployment's keys survive a failed run too.
    QCOMPARE(home.setting(QStringLiteral("security/customerapikey")).toString(),
             QLatin1String(CustomerKey));
}

void AutosetupTest::unreadableConfigurationTouchesNothing_data()
{
    QTest::addColumn<QString>("argument");
    // A line the install log must hold.
    QTest::addColumn<QString>("line");
    // Valid Base64 and valid JSON, but not an object; the next row fails one stage earlier, in the
    // parser.
    QTest::newRow("JSON array") << QString::fromLatin1(QByteArray("[]").toBase64()) << QString();
    QTest::newRow("not JSON") << QString::fromLatin1(QByteArray("no json here").toBase64())
                              << QString();
    // Folders the set-up does not know are refused, not left out in silence.
    const QString accepted = QStringLiteral("accepted are documents, pictures, desktop");
    // Swaps only the folder list in an otherwise accepted configuration, so the refusal can have
    // no other cause.
    const auto folders = [](const QJsonArray &entries) {
        QJsonObject config = configuration();
        config.insert(QStringLiteral("default-folders"), entries);
        return blob(config);
    };
    // Keywords are compared with their case, and one good entry does not save the list: the second
    // is named in the log and the whole run is refused.
    QTest::newRow("capital letter")
        << folders({QStringLiteral("documents"), QStringLiteral("Documents")})
        << QStringLiteral("Unknown entry \"Documents\" in default-folders: ") + accepted;
    QTest::newRow("outside the table")
        << folders({QStringLiteral("music")})
        << QStringLiteral("Unknown entry \"music\" in default-folders: ") + accepted;
    QTest::newRow("a path") << folders({QStringLiteral("/home/anna/Music")})
                            << QStringLiteral("Unknown entry \"/home/anna/Music\" in "
                                              "default-folders: ")
                                   + accepted;
}

void AutosetupTest::unreadableConfigurationTouchesNothing()
{
    QFETCH(QString, argument);
    QFETCH(QString, line);
    Home home;
    const QMap<QString, QString> settings = home.settings();
    // The five values the Home wrote. Without this check, settings that could not be read would
    // compare as equal, empty with empty.
    QCOMPARE(settings.size(), 5);
    const QMap<QString, QByteArray> data = home.snapshot(home.appDataDir());
    QVERIFY(!data.isEmpty());

    // 8 stands for a configuration that was not accepted, whatever the reason; the log line tells
    // the cases apart.
    QCOMPARE(run(home, {QStringLiteral("--autosetup"), argument}), 8);
    if (!line.isEmpty())
        QVERIFY2(home.read(home.installLog()).contains(line.toUtf8()), qPrintable(line));
    QCOMPARE(home.settings(), settings);
    QCOMPARE(home.snapshot(home.appDataDir()), data);
    // The refusal comes before the first request, so not even a token has been asked for.
    QCOMPARE(m_service.requestCount(), 0);
}

void AutosetupTest::markerEndsTheStartAndGoes()
{
    Home home;
    // The program's own folder below the runtime folder does not exist yet in a fresh home.
    QVERIFY(QDir().mkpath(QFileInfo(home.markerFile()).path()));
    QFile marker(home.markerFile());
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QByteArray settings = home.read(home.settingsFile());

    // A marker found at the start counts as a normal end, so the code is 0 although nothing was
    // set up.
    QCOMPARE(run(home, {QStringLiteral("--autosetup"), blob(configuration())}), 0);
    // The run takes the marker away, so it stops one start and not those after it.
    QVERIFY(!QFileInfo::exists(home.markerFile()));
    // Compares the raw bytes, which includes the location hint that settings() leaves out: the
    // program ended before it would have recorded even that.
    QCOMPARE(home.read(home.settingsFile()), settings); // nothing at all ran
    QCOMPARE(m_service.requestCount(), 0);
}

// Code 0 means that the source was read and the whole set-up ran; 8 that it was turned down before
// anything changed.
void AutosetupTest::configurationSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("code");
    QTest::newRow("standard input") << QStringLiteral("stdin") << 0;
    QTest::newRow("0600 file") << QStringLiteral("0600") << 0;
    QTest::newRow("0644 file") << QStringLiteral("0644") << 8;
    QTest::newRow("link to a 0600 file") << QStringLiteral("link") << 8;
    QTest::newRow("missing file") << QStringLiteral("missing") << 8;
    QTest::newRow("empty standard input") << QStringLiteral("empty") << 8;
}

// The configuration from standard input ("-") or from a file of the user's
// own ("@FILE", mode 0600 only, never through a link); a refused source
// changes nothing.
void AutosetupTest::configurationSources()
{
    QFETCH(QString, source);
    QFETCH(int, code);
    Home home;
    // Only one of the two configured folders is made here. The rows that expect 0 therefore also
    // show that a missing Pictures folder does not fail the run.
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Documents")));
    const QMap<QString, QString> settings = home.settings();
    // Ends in a line break, as text from an editor or a shell does, and the accepted rows show
    // that the program copes with it.
    const QByteArray text = blob(configuration()).toLatin1() + '\n';
    const QString file = home.path() + QStringLiteral("/setup.conf");
    const QString link = home.path() + QStringLiteral("/setup.link");
    if (source != QLatin1String("stdin") && source != QLatin1String("empty")
        && source != QLatin1String("missing")) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        const bool open = source == QLatin1String("0644");
        // Set after writing, so the mode does not depend on the umask of whoever runs the test.
        QVERIFY(out.setPermissions(open ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                              | QFile::ReadOther
                                        : QFile::ReadOwner | QFile::WriteOwner));
        // Made in all three of these cases but used by one. The file behind it has mode 0600
        // there, so the link itself is the only ground for the refusal.
        QVERIFY(QFile::link(file, link));
    }
    // The default serves both rows for standard input; the others put "@" and a path in its place.
    // The missing file gets the same path as the good one, but was never written.
    QStringList arguments{QStringLiteral("--autosetup"), QStringLiteral("-")};
    if (source == QLatin1String("link"))
        arguments[1] = QLatin1Char('@') + link;
    else if (source != QLatin1String("stdin") && source != QLatin1String("empty"))
        arguments[1] = QLatin1Char('@') + file;
    // For the empty row run() closes the channel without a byte, and the program sees the end of
    // its input at once.
    const QByteArray input = source == QLatin1String("stdin") ? text : QByteArray();

    QCOMPARE(run(home, arguments, input), code);
    if (code == 0) {
        QCOMPARE(home.setting(QStringLiteral("setup/completed")).toBool(), true);
        QCOMPARE(home.setting(QStringLiteral("locale/uname")).toString(), QStringLiteral("alice"));
        return;
    }
    QCOMPARE(home.settings(), settings);
    QCOMPARE(m_service.requestCount(), 0);
}

// While the set-up runs, its command line no longer shows the configuration;
// SIGTERM ends it with the running step's code and a line in its log.
void AutosetupTest::tokenOffTheCommandLineAndTermination()
{
    Home home;
    const QString realm = QStringLiteral("/rest/info/linksByBrand/QUELMO");
    // Holds the program in this step, alive and waiting, for as long as the test needs to look at
    // it.
    m_service.setFault(realm, Fault::stallAfterHeaders());
    const QString config = blob(configuration());
    QProcess process;
    start(process, home, {QStringLiteral("--autosetup"), config});
    QVERIFY(process.waitForStarted(WaitMs));
    // The request shows that the program has taken in its arguments; looked at earlier, the
    // command line could still hold them.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const RecordedRequest &request : m_service.requests()) {
                if (request.path == realm.toUtf8())
                    return true;
            }
            return false;
        }(),
        WaitMs);
    // The Linux view of another process's arguments, separated by zero bytes; a search in a
    // QByteArray runs across those.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    // The option is still there, so it was the configuration that was taken out and not the whole
    // line that failed to be read.
    QVERIFY(shown.contains("--autosetup"));
    // Looked for in both forms, as the encoded argument and as the plain token.
    QVERIFY(!shown.contains(config.toLatin1()));
    QVERIFY(!shown.contains(ServiceToken));

    // Sends SIGTERM on Unix. The service goes on stalling until the process has ended, so the
    // signal alone can be what ends it.
    process.terminate();
    QVERIFY(process.waitForFinished(15000));
    m_service.releaseStalls();
    // A process killed by the signal would report a crash here; a normal exit means that the
    // program handled it and left by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The code of the stalled step, the same one a 500 on this path gives in exitCodes().
    QCOMPARE(process.exitCode(), 6);
    const QByteArray log = home.read(home.installLog());
    QVERIFY(log.contains("Stopped by a termination signal"));
    QVERIFY(!home.setting(QStringLiteral("setup/completed")).toBool());
}

// A service that never answers a step ends the set-up with that step's code
// once the step's limit has passed.
void AutosetupTest::silentServiceEndsWithinTheStepLimit()
{
    Home home;
    // Headers without an end of the body: the connection stays open and brings no error, so only
    // the program's own limit can end the step.
    m_service.setFault(QStringLiteral("/session/v1/customer"), Fault::stallAfterHeaders());
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    // Shortens the limit of a step to three seconds, so the test does not have to sit through the
    // usual one.
    start(process, home, {QStringLiteral("--autosetup"), blob(configuration())}, 3000);
    QVERIFY(process.waitForFinished(WaitMs));
    m_service.releaseStalls();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The customer step's code, as for a 500 there: the code names the step, not the kind of
    // failure.
    QCOMPARE(process.exitCode(), 5);
    // The time covers the start of the program and the earlier steps too, so the bound is ten
    // times the step limit, yet well under the minute at which the wait itself gives up.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // The line quotes the limit, which shows that the shortened value was in force.
    QVERIFY(home.read(home.installLog()).contains("the step took longer than 3000 ms"));
}

QTEST_MAIN(AutosetupTest)
#include "tst_autosetup.moc"

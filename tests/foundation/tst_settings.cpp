// The settings store itself: derived values, stored passwords across
// processes, signals and locking, start with the system, the client id and
// the private temporary directory.

#include "foundation/platform/autostart.h"
#include "foundation/platform/registry.h"
#include "foundation/rsacrypt.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "support/testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

namespace {

QString storedValue(const QString &key)
{
    return QSettings().value(key).toString();
}

void storeRaw(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

// Runs the helper process on the same settings file; its printed result.
QString runHelper(const QStringList &args)
{
    QProcess helper;
    helper.start(TestPaths::fromEnvironment("SETTINGS_HELPER"), args);
    if (!helper.waitForFinished(60000) || helper.exitCode() != 0) {
        qWarning() << "helper failed" << helper.readAllStandardError();
        return QStringLiteral("<helper failed>");
    }
    return QString::fromUtf8(QByteArray::fromBase64(helper.readAllStandardOutput().trimmed()));
}

int permissions(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mode & 0777;
}

// A fresh key pair in the stored forms: public PEM, private PEM under the
// pass phrase, and the pass phrase in Base64.
RsaCrypt::Keys generateKeys(const QByteArray &passPhrase)
{
    RsaCrypt::Keys keys;
    EVP_PKEY *key = EVP_RSA_gen(2048);
    BIO *pub = BIO_new(BIO_s_mem());
    BIO *priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    PEM_write_bio_PrivateKey(priv,
                             key,
                             EVP_aes_256_cbc(),
                             reinterpret_cast<const unsigned char *>(passPhrase.constData()),
                             passPhrase.size(),
                             nullptr,
                             nullptr);
    char *data = nullptr;
    long size = BIO_get_mem_data(pub, &data);
    keys.publicKey = QByteArray(data, int(size));
    size = BIO_get_mem_data(priv, &data);
    keys.privateKey = QByteArray(data, int(size));
    keys.passPhrase = passPhrase.toBase64();
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return keys;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void locationHintIsDecidedOnce();
    void firstInstanceFromManyThreads();
    void serverUrl_data();
    void serverUrl();
    void hostIsTheEditions();

    void passwordAcrossProcesses();
    void valuesWrittenByAnotherProcess();
    void tooLongPasswordKeepsTheOldOne();
    void corruptedPasswordReadsEmpty_data();
    void corruptedPasswordReadsEmpty();
    void clearPasswdForgetsTheCache();
    void keysComeFromTheSettings();

    void startupModeNames_data();
    void startupModeNames();
    void startupModeSignalsEveryTime();
    void shouldLogSignalsOnChangeOnly();
    void validateSetup_data();
    void validateSetup();
    void tokens();
    void hiddenSwitches();

    void directSlotMayCallGetters();
    void concurrentReadsAndWrites();

    void runAtStartUp();
    void clientId();
    void tempDir();
};

void TestSettings::initTestCase()
{
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
}

void TestSettings::init()
{
    QVERIFY(Registry::removeKey(Registry::applicationKey()));
    MWSettings::instance()->clearPasswd();
}

void TestSettings::locationHintIsDecidedOnce()
{
    MWSettings *settings = MWSettings::instance();
    // A fresh home has no local database folder: the roaming profile.
    QCOMPARE(settings->appDirLocationHint(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("location/appdir")).toInt(), 1);
    settings->setAppDirLocationHint(AppDataLocationType::Local);
    QCOMPARE(QSettings().value(QStringLiteral("location/appdir")).toInt(), 2);
    QCOMPARE(settings->appDirLocationHint(), 1);
}

void TestSettings::firstInstanceFromManyThreads()
{
    QCOMPARE(runHelper({QStringLiteral("first-instance")}), QStringLiteral("same"));
}

void TestSettings::serverUrl_data()
{
    const QString host = WhiteLabel::instance()->fileApiHost();
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("ctxp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << QString() << 0 << QString()
                              << QStringLiteral("https://%1/mfs").arg(host);
    QTest::newRow("http on 80") << QStringLiteral("http") << 80 << QString()
                                << QStringLiteral("http://%1/mfs").arg(host);
    QTest::newRow("http on 443") << QStringLiteral("http") << 443 << QString()
                                 << QStringLiteral("http://%1:443/mfs").arg(host);
    QTest::newRow("https on 8443") << QStringLiteral("https") << 8443 << QString()
                                   << QStringLiteral("https://%1:8443/mfs").arg(host);
    QTest::newRow("https on 80") << QStringLiteral("https") << 80 << QStringLiteral("/api")
                                 << QStringLiteral("https://%1:80/api").arg(host);
}

void TestSettings::serverUrl()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, ctxp);
    QFETCH(QString, expected);
    MWSettings *settings = MWSettings::instance();
    if (!protocol.isEmpty())
        settings->setProtocol(protocol);
    if (port)
        settings->setPort(port);
    if (!ctxp.isEmpty())
        settings->setCtxp(ctxp);
    QCOMPARE(settings->serverUrl(), expected);
}

void TestSettings::hostIsTheEditions()
{
    MWSettings *settings = MWSettings::instance();
    settings->setHost(QStringLiteral("elsewhere.example"));
    QCOMPARE(settings->host(), WhiteLabel::instance()->fileApiHost());
    QVERIFY(!settings->serverUrl().contains(QLatin1String("elsewhere")));
}

// A password stored by one process is read by another; the file never holds
// it in clear, and storing the same text twice gives different blocks.
void TestSettings::passwordAcrossProcesses()
{
    const QString password = QStringLiteral("CorrectHorse-æøå-\u2713");
    QCOMPARE(runHelper(
                 {QStringLiteral("set-passwd"), QString::fromLatin1(password.toUtf8().toBase64())}),
             QString());
    const QString first = storedValue(QStringLiteral("locale/passwd"));
    QCOMPARE(first.size(), 344);

    QFile file(QSettings().fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("CorrectHorse"));
    file.close();

    QCOMPARE(runHelper({QStringLiteral("passwd")}), password);
    QCOMPARE(MWSettings::instance()->passwd(), password);

    QCOMPARE(runHelper(
                 {QStringLiteral("set-passwd"), QString::fromLatin1(password.toUtf8().toBase64())}),
             QString());
    const QString second = storedValue(QStringLiteral("locale/passwd"));
    QCOMPARE(second.size(), 344);
    QVERIFY(first != second);
    QCOMPARE(runHelper({QStringLiteral("passwd")}), password);
}

// A value another process writes is read by the next getter, also when the
// file keeps its size and the writes fall within one second.
void TestSettings::valuesWrittenByAnotherProcess()
{
    MWSettings *settings = MWSettings::instance();
    settings->setUploadRate(1024);
    QCOMPARE(settings->uploadRate(), 1024);
    for (const int rate : {4096, 8192, 2048}) {
        QCOMPARE(runHelper({QStringLiteral("set-upload-rate"), QString::number(rate)}), QString());
        QCOMPARE(settings->uploadRate(), rate);
    }
    // And the process's own writes at once.
    settings->setUploadRate(512);
    QCOMPARE(settings->uploadRate(), 512);
}

// One block holds at most 245 bytes: 244 bytes of text and the terminator.
// A longer password is refused and the stored one stays.
void TestSettings::tooLongPasswordKeepsTheOldOne()
{
    MWSettings *settings = MWSettings::instance();
    const QString fits(244, QLatin1Char('a'));
    settings->setPasswd(fits);
    const QString stored = storedValue(QStringLiteral("locale/passwd"));
    QCOMPARE(stored.size(), 344);
    settings->clearPasswd();
    storeRaw(QStringLiteral("locale/passwd"), stored);
    QCOMPARE(settings->passwd(), fits);

    QSignalSpy userInfo(settings, &MWSettings::userInfoChanged);
    QTest::ignoreMessage(QtCriticalMsg, "Message too long 246 256");
    settings->setPasswd(QString(245, QLatin1Char('b')));
    QCOMPARE(storedValue(QStringLiteral("locale/passwd")), stored);
    QCOMPARE(settings->passwd(), fits);
    QCOMPARE(userInfo.count(), 0);

    QTest::ignoreMessage(QtCriticalMsg, "Message too long 301 256");
    settings->setCredentials(QStringLiteral("newuser"), QString(300, QLatin1Char('c')));
    QCOMPARE(storedValue(QStringLiteral("locale/passwd")), stored);
    QCOMPARE(settings->uname(), QString());
    QCOMPARE(userInfo.count(), 0);

    settings->setProxyPass(QStringLiteral("short"));
    const QString proxyStored = storedValue(QStringLiteral("network/proxypasswd"));
    QTest::ignoreMessage(QtCriticalMsg, "Message too long 301 256");
    settings->setProxyPass(QString(300, QLatin1Char('d')));
    QCOMPARE(storedValue(QStringLiteral("network/proxypasswd")), proxyStored);
    QCOMPARE(settings->proxyPass(), QStringLiteral("short"));
}

void TestSettings::corruptedPasswordReadsEmpty_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("not base64") << QStringLiteral("this is *not* base64!");
    QTest::newRow("short block") << QStringLiteral("AAAA");
    QTest::newRow("block of zeros") << QString::fromLatin1(QByteArray(256, '\0').toBase64());
    QTest::newRow("block above the modulus")
        << QString::fromLatin1(QByteArray(256, '\xff').toBase64());
    QTest::newRow("block too long") << QString::fromLatin1(QByteArray(300, 'x').toBase64());
}

void TestSettings::corruptedPasswordReadsEmpty()
{
    QFETCH(QString, stored);
    storeRaw(QStringLiteral("locale/passwd"), stored);
    storeRaw(QStringLiteral("network/proxypasswd"), stored);
    QCOMPARE(MWSettings::instance()->passwd(), QString());
    QCOMPARE(MWSettings::instance()->proxyPass(), QString());
}

void TestSettings::clearPasswdForgetsTheCache()
{
    MWSettings *settings = MWSettings::instance();
    settings->setPasswd(QStringLiteral("remembered"));
    QCOMPARE(settings->passwd(), QStringLiteral("remembered"));
    settings->clearPasswd();
    QVERIFY(!QSettings().contains(QStringLiteral("locale/passwd")));
    QCOMPARE(settings->passwd(), QString());
    QCOMPARE(runHelper({QStringLiteral("passwd")}), QString());
}

// The key pair and pass phrase come from the settings, with the built-in
// pair as the default.
void TestSettings::keysComeFromTheSettings()
{
    MWSettings *settings = MWSettings::instance();
    const RsaCrypt::Keys builtIn = settings->rsaKeys();
    QCOMPARE(builtIn.publicKey, RsaCrypt::builtInPublicKey());
    QCOMPARE(builtIn.privateKey, RsaCrypt::builtInPrivateKey());
    QCOMPARE(builtIn.passPhrase, RsaCrypt::builtInPassPhrase());

    const RsaCrypt::Keys own = generateKeys(QByteArrayLiteral("our own phrase"));
    storeRaw(QStringLiteral("security/publickey"), QString::fromLatin1(own.publicKey));
    storeRaw(QStringLiteral("security/privatekey"), QString::fromLatin1(own.privateKey));
    storeRaw(QStringLiteral("security/passphrase"), QString::fromLatin1(own.passPhrase));

    settings->setProxyPass(QStringLiteral("via own keys"));
    const QByteArray block =
        QByteArray::fromBase64(storedValue(QStringLiteral("network/proxypasswd")).toLatin1());
    QCOMPARE(RsaCrypt(own).decrypt(block), QByteArray("via own keys"));
    QCOMPARE(RsaCrypt().decrypt(block), QByteArray());
    QCOMPARE(settings->proxyPass(), QStringLiteral("via own keys"));

    storeRaw(QStringLiteral("security/passphrase"), QStringLiteral("d3Jvbmc=")); // "wrong"
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA private key PEM");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA private key");
    QCOMPARE(settings->proxyPass(), QString());
}

void TestSettings::startupModeNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << QStringLiteral("Connecting");
    QTest::newRow("1") << 1 << QStringLiteral("Invalid startupmode : 1");
    QTest::newRow("2") << 2 << QStringLiteral("Maintenance");
    QTest::newRow("3") << 3 << QStringLiteral("Confirm");
    QTest::newRow("4") << 4 << QStringLiteral("Paused");
    QTest::newRow("5") << 5 << QStringLiteral("Invalid startupmode : 5");
    QTest::newRow("6") << 6 << QStringLiteral("Done");
    QTest::newRow("17") << 17 << QStringLiteral("Invalid startupmode : 17");
}

void TestSettings::startupModeNames()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QCOMPARE(startup_mode_name(static_cast<StartupMode>(mode)), name);
}

void TestSettings::startupModeSignalsEveryTime()
{
    MWSettings *settings = MWSettings::instance();
    QSignalSpy spy(settings, &MWSettings::startupModeChanged);
    settings->setStartupMode(StartupMode::Paused);
    settings->setStartupMode(StartupMode::Paused);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<StartupMode>(), StartupMode::Paused);
    QCOMPARE(settings->startupMode(), StartupMode::Paused);

    // The mode travels through queued connections as "StartupMode".
    StartupMode received = StartupMode::Connecting;
    QObject receiver;
    connect(
        settings,
        &MWSettings::startupModeChanged,
        &receiver,
        [&received](StartupMode mode) { received = mode; },
        Qt::QueuedConnection);
    settings->setStartupMode(StartupMode::Done);
    QTRY_COMPARE_WITH_TIMEOUT(received, StartupMode::Done, 10000);
    QCOMPARE(QMetaType::type("StartupMode"), qMetaTypeId<StartupMode>());
}

void TestSettings::shouldLogSignalsOnChangeOnly()
{
    MWSettings *settings = MWSettings::instance();
    QSignalSpy spy(settings, &MWSettings::shouldLogChanged);
    settings->setShouldlog(true);
    settings->setShouldlog(true);
    settings->setShouldlog(false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestSettings::validateSetup_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("completedAfter");
    QTest::newRow("three letters") << true << QStringLiteral("ABC") << false;
    QTest::newRow("no user") << true << QString() << false;
    QTest::newRow("four letters") << true << QStringLiteral("abcd") << true;
    QTest::newRow("not completed") << false << QStringLiteral("ab") << false;
}

void TestSettings::validateSetup()
{
    QFETCH(bool, completed);
    QFETCH(QString, user);
    QFETCH(bool, completedAfter);
    storeRaw(QStringLiteral("setup/completed"), completed);
    storeRaw(QStringLiteral("locale/uname"), user);
    MWSettings *settings = MWSettings::instance();
    QSignalSpy changed(settings, &MWSettings::settingsChanged);
    QVERIFY(settings->validateSetup());
    QCOMPARE(settings->isSetupCompleted(), completedAfter);
    QCOMPARE(changed.count(), completed && !completedAfter ? 1 : 0);
}

void TestSettings::tokens()
{
    MWSettings *settings = MWSettings::instance();
    QCOMPARE(settings->token(QStringLiteral("session_renamed")), QByteArray());
    settings->setToken(QStringLiteral("session_renamed"), "true");
    settings->setToken(QStringLiteral("0a1b"), QByteArray("\0\xff", 2));
    QCOMPARE(settings->token(QStringLiteral("session_renamed")), QByteArray("true"));
    QCOMPARE(settings->token(QStringLiteral("0a1b")), QByteArray("\0\xff", 2));
    settings->setLanguage(QStringLiteral("nb"));
    settings->clearTokens();
    QCOMPARE(settings->token(QStringLiteral("session_renamed")), QByteArray());
    QVERIFY(QSettings().childGroups().contains(QStringLiteral("locale")));
    QVERIFY(!QSettings().childGroups().contains(QStringLiteral("jth")));
}

// The hidden switches live directly under the organisation key and are set
// outside the program.
void TestSettings::hiddenSwitches()
{
    MWSettings *settings = MWSettings::instance();
    const QString organization = Registry::organizationKey();
    QVERIFY(Registry::removeKey(organization));
    QCOMPARE(settings->updatesAllowed(), true);
    QCOMPARE(settings->setupWizardSwitch(), false);

    QVERIFY(Registry::setValue(organization,
                               QStringLiteral("QrWtZbNcJyHsKmVfGeUi"),
                               QStringLiteral("false")));
    QVERIFY(
        Registry::setValue(organization, QStringLiteral("bQ4nZx8LcVw5TmJq9GdHe2KsNa6UyPr"), true));
    QCOMPARE(settings->updatesAllowed(), false);
    QCOMPARE(settings->setupWizardSwitch(), true);
    QVERIFY(Registry::filePath(organization).endsWith(QLatin1String("/Mivra.conf")));
    QVERIFY(Registry::removeKey(organization));
}

// Setters release the settings mutex before they emit: a slot connected
// directly may call any getter, from any thread.
void TestSettings::directSlotMayCallGetters()
{
    MWSettings *settings = MWSettings::instance();
    QStringList seen;
    QObject context;
    auto readBack = [&seen, settings] {
        seen << settings->uname() + QLatin1Char('|') + settings->passwd() + QLatin1Char('|')
                    + QString::number(settings->maxUploads()) + QLatin1Char('|')
                    + settings->serverUrl();
    };
    connect(settings, &MWSettings::settingsChanged, &context, readBack, Qt::DirectConnection);
    connect(settings, &MWSettings::userInfoChanged, &context, readBack, Qt::DirectConnection);
    connect(settings, &MWSettings::maxUploadsChanged, &context, readBack, Qt::DirectConnection);
    connect(settings, &MWSettings::capacityChanged, &context, readBack, Qt::DirectConnection);

    settings->setUname(QStringLiteral("Direct"));
    settings->setPasswd(QStringLiteral("pw"));
    settings->setCredentials(QStringLiteral("both"), QStringLiteral("pw2"));
    settings->setMaxUploads(3);
    std::unique_ptr<QThread> worker(QThread::create([settings] {
        settings->setCapacity(qMakePair(10.0, 5.0));
        settings->setupIncomplete();
    }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QCOMPARE(seen.size(), 9);
    QCOMPARE(seen.last().section(QLatin1Char('|'), 0, 2), QStringLiteral("both|pw2|3"));
}

// Eight threads of mixed reads and writes finish, and each thread's own
// values survive.
void TestSettings::concurrentReadsAndWrites()
{
    MWSettings *settings = MWSettings::instance();
    constexpr int Threads = 8;
    constexpr int Rounds = 60;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([settings, t] {
            const QString tokenName = QStringLiteral("thread%1").arg(t);
            for (int i = 0; i < Rounds; ++i) {
                settings->setMaxUploads(t * 1000 + i);
                settings->maxUploads();
                settings->setToken(tokenName, QByteArray::number(i));
                settings->token(tokenName);
                settings->setUname(QStringLiteral("user%1").arg(t));
                settings->serverUrl();
                settings->isPaused();
                settings->setCapacity(qMakePair(double(t), double(i)));
                if (i % 20 == 0) {
                    settings->setPasswd(QStringLiteral("pw%1").arg(t));
                    settings->passwd();
                    settings->clientId();
                }
            }
        }));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(120000));

    QCOMPARE(settings->maxUploads() % 1000, Rounds - 1);
    for (int t = 0; t < Threads; ++t)
        QCOMPARE(settings->token(QStringLiteral("thread%1").arg(t)),
                 QByteArray::number(Rounds - 1));
    QVERIFY(settings->uname().startsWith(QLatin1String("user")));
    QVERIFY(settings->passwd().startsWith(QLatin1String("pw")));
}

void TestSettings::runAtStartUp()
{
    MWSettings *settings = MWSettings::instance();
    const QString entry = Autostart::entryPath(WhiteLabel::instance()->runValueName());
    QCOMPARE(entry,
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/Mivra.desktop"));
    QCOMPARE(settings->isRunAtStartUp(), false);

    QSignalSpy changed(settings, &MWSettings::settingsChanged);
    settings->setRunAtStartUp(true);
    QCOMPARE(changed.count(), 1);
    QVERIFY(QFile::exists(entry));
    QCOMPARE(Autostart::program(WhiteLabel::instance()->runValueName()),
             QCoreApplication::applicationFilePath());
    QCOMPARE(settings->isRunAtStartUp(), true);
    QCOMPARE(QSettings().value(QStringLiteral("runatstartup")).toBool(), true);

    settings->setRunAtStartUp(false);
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(settings->isRunAtStartUp(), false);
    QCOMPARE(QSettings().value(QStringLiteral("runatstartup")).toBool(), false);

    // An entry that starts a program of another folder does not count.
    QVERIFY(Autostart::write(WhiteLabel::instance()->runValueName(),
                             QStringLiteral("x"),
                             QCoreApplication::applicationDirPath() + QStringLiteral("x/prog"))
                .type()
            == Error::NoError);
    QCOMPARE(settings->isRunAtStartUp(), false);
    settings->setRunAtStartUp(false);
}

void TestSettings::clientId()
{
    QCOMPARE(client_id_from_serial(1234567890u),
             QStringLiteral("234567890") + QString(19, QLatin1Char('s')));
    QCOMPARE(client_id_from_serial(7u), QString(28, QLatin1Char('s')));
    QCOMPARE(client_id_from_serial(4294967295u),
             QStringLiteral("294967295") + QString(19, QLatin1Char('s')));

    if (!QFileInfo(QStringLiteral("/etc/machine-id")).isReadable())
        QSKIP("this machine has no /etc/machine-id");
    const QString id = MWSettings::instance()->clientId();
    QCOMPARE(id.size(), 28);
    QVERIFY(id.endsWith(QLatin1Char('s')));
    QCOMPARE(MWSettings::instance()->clientId(), id);
    QCOMPARE(runHelper({QStringLiteral("client-id")}), id);
}

// The temporary directory is private to the user: the runtime directory when
// it is usable, else the user's cache folder; never a shared folder.
void TestSettings::tempDir()
{
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QString cacheDir = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Mivra/tmp");

    const QString runtime = QString::fromLocal8Bit(savedRuntime) + QStringLiteral("/Mivra");
    QCOMPARE(temp_dir(), runtime);
    QCOMPARE(permissions(runtime), 0700);

    // A folder that others may write to is never used.
    qputenv("XDG_RUNTIME_DIR", "/tmp");
    QCOMPARE(temp_dir(), cacheDir);
    QCOMPARE(permissions(cacheDir), 0700);

    // A symbolic link planted where the folder belongs is not followed.
    const QString fakeRuntime = QDir::homePath() + QStringLiteral("/fake-run");
    QVERIFY(QDir().mkpath(fakeRuntime + QStringLiteral("/elsewhere")));
    QVERIFY(QFile::link(fakeRuntime + QStringLiteral("/elsewhere"),
                        fakeRuntime + QStringLiteral("/Mivra")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fakeRuntime));
    QCOMPARE(temp_dir(), cacheDir);

    // Loose permissions on our own folder are tightened.
    QVERIFY(QFile::setPermissions(cacheDir,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther));
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(temp_dir(), cacheDir);
    QCOMPARE(permissions(cacheDir), 0700);

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

// The unattended set-up's storage: the data folder's reset, and values kept
// twice (setting and file) whose file copy counts only after set-up.
#include "auth/setupstorage.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

class SetupStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resetOfMissingAndExistingFolder();
    void copiesAlternateOnlyAfterSetup();
    void writeWithoutDbKeepsSettingsCopy();
    void authstoreRoundTrip();
    void storedCopiesArePrivate();

private:
    static void writeFile(const QString &path, const QByteArray &bytes);
};

void SetupStorageTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("mivratest"));
    QCoreApplication::setApplicationName(QStringLiteral("setupstorage"));
    QVERIFY(!autosetup_app_data_dir().isEmpty());
}

void SetupStorageTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void SetupStorageTest::resetOfMissingAndExistingFolder()
{
    const QString dir = autosetup_app_data_dir();
    QDir(dir).removeRecursively();
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("reset appdatadir: ") + dir));
    QVERIFY(autosetup_reset_app_data_dir());
    QVERIFY(QDir(dir + QStringLiteral("/log")).exists());
    QVERIFY(QDir(dir + QStringLiteral("/db")).exists());

    writeFile(dir + QStringLiteral("/db/stale"), "old");
    QVERIFY(autosetup_reset_app_data_dir());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/db/stale")));
    QVERIFY(QDir(dir + QStringLiteral("/db")).exists());
}

void SetupStorageTest::copiesAlternateOnlyAfterSetup()
{
    MWSettings *settings = MWSettings::instance();
    QVERIFY(autosetup_setup_app_data_dir());
    const QString name = QStringLiteral("differing");
    autosetup_write_value(name, "settings");
    writeFile(autosetup_app_data_dir() + QStringLiteral("/db/") + name, "file");

    settings->setupIncomplete();
    QCOMPARE(autosetup_read_value(name), QByteArray("settings"));
    QCOMPARE(autosetup_read_value(name), QByteArray("settings"));

    settings->setupCompleted();
    QCOMPARE(autosetup_read_value(name), QByteArray("settings"));
    QCOMPARE(autosetup_read_value(name), QByteArray("file"));
    QCOMPARE(autosetup_read_value(name), QByteArray("settings"));

    autosetup_write_value(name, "same");
    QCOMPARE(autosetup_read_value(name), QByteArray("same"));
    QCOMPARE(autosetup_read_value(name), QByteArray("same"));
    settings->setupIncomplete();
}

void SetupStorageTest::writeWithoutDbKeepsSettingsCopy()
{
    QVERIFY(autosetup_setup_app_data_dir());
    const QString db = autosetup_app_data_dir() + QStringLiteral("/db");
    QVERIFY(QDir(db).removeRecursively());
    autosetup_write_value(QStringLiteral("nodb"), "kept");
    QCOMPARE(MWSettings::instance()->token(QStringLiteral("nodb")), QByteArray("kept"));
    QVERIFY(!QFile::exists(db + QStringLiteral("/nodb")));
}

void SetupStorageTest::authstoreRoundTrip()
{
    QVERIFY(autosetup_reset_app_data_dir());
    const std::shared_ptr<authstore> store = make_authstore();
    store->set(QStringLiteral("mauth.registration"), "secret value");
    QCOMPARE(store->get(QStringLiteral("mauth.registration")), QByteArray("secret value"));
    const QString name = authstore::keystore::name(QStringLiteral("mauth.registration"));
    QFile file(autosetup_app_data_dir() + QStringLiteral("/db/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(!onDisk.isEmpty());
    QVERIFY(!onDisk.contains("secret value"));
    QCOMPARE(MWSettings::instance()->token(name), onDisk);
}

void SetupStorageTest::storedCopiesArePrivate()
{
    // Whatever the umask, nobody else may read the stored credentials.
    const mode_t previous = ::umask(022);
    const QString dir = autosetup_app_data_dir();
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(autosetup_reset_app_data_dir());
    autosetup_write_value(QStringLiteral("private"), "enciphered");
    ::umask(previous);

    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString &path : {dir,
                                dir + QStringLiteral("/db"),
                                dir + QStringLiteral("/log"),
                                dir + QStringLiteral("/db/private")}) {
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(SetupStorageTest)
#include "tst_setupstorage.moc"

// The unattended set-up's storage: the data folder's reset, and values kept
// once, in their file (the table of loads is in the app's token storage test).
#include "auth/setupstorage.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

// Runs the storage functions against a real data folder on disk and checks the outcome both
// through those functions and by looking at the files themselves. The folder and the MWSettings
// singleton outlive a single test, so each test first brings the folder into the state it needs
// and keeps to a value name of its own. Values are written to and read from the folder's "db"
// subfolder, and the settings are asked only to show that they hold no second copy.
class SetupStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resetOfMissingAndExistingFolder();
    void fileIsTheOneCopy();
    void writeWithoutDbMakesIt();
    void authstoreRoundTrip();
    void storedCopiesArePrivate();

private:
    static void writeFile(const QString &path, const QByteArray &bytes);
};

void SetupStorageTest::initTestCase()
{
    // Qt forms per-application paths from these two names, so they are set before the first
    // question for the folder. The tests below delete that folder recursively.
    QCoreApplication::setOrganizationName(QStringLiteral("mivratest"));
    QCoreApplication::setApplicationName(QStringLiteral("setupstorage"));
    QVERIFY(!autosetup_app_data_dir().isEmpty());
}

void SetupStorageTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed QVERIFY leaves only this helper: the test is marked as failed, but its caller
    // carries on. The file is closed, and so flushed, when it goes out of scope, so the caller may
    // read it at once.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void SetupStorageTest::resetOfMissingAndExistingFolder()
{
    const QString dir = autosetup_app_data_dir();
    QDir(dir).removeRecursively();
    // The text has to match exactly, and the test fails if the message never comes. One call
    // covers one message, so it speaks for the first reset only.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("reset appdatadir: ") + dir));
    QVERIFY(autosetup_reset_app_data_dir());
    QVERIFY(QDir(dir + QStringLiteral("/log")).exists());
    QVERIFY(QDir(dir + QStringLiteral("/db")).exists());

    // The leftover file tells a reset that empties the folder from one that merely makes sure the
    // subfolders exist.
    writeFile(dir + QStringLiteral("/db/stale"), "old");
    QVERIFY(autosetup_reset_app_data_dir());
    QVERIFY(!QFile::exists(dir + QStringLiteral("/db/stale")));
    QVERIFY(QDir(dir + QStringLiteral("/db")).exists());
}

void SetupStorageTest::fileIsTheOneCopy()
{
    MWSettings *settings = MWSettings::instance();
    QVERIFY(autosetup_setup_app_data_dir());
    const QString name = QStringLiteral("differing");
    // The two places get different values, so the reads below show which of them was used.
    settings->setToken(name, "settings");
    writeFile(autosetup_app_data_dir() + QStringLiteral("/db/") + name, "file");

    // Before and after set-up alike, the file holds the value.
    settings->setupIncomplete();
    QCOMPARE(autosetup_read_value(name), QByteArray("file"));
    settings->setupCompleted();
    QCOMPARE(autosetup_read_value(name), QByteArray("file"));
    // The settings were given "settings" above, yet hold nothing now: the stale copy is dropped,
    // not just passed over.
    QCOMPARE(settings->token(name), QByteArray());

    autosetup_write_value(name, "same");
    QCOMPARE(autosetup_read_value(name), QByteArray("same"));
    // The second read shows that reading does not use up the value.
    QCOMPARE(autosetup_read_value(name), QByteArray("same"));
    // The singleton is shared by the whole process, so its state is put back for the tests that
    // follow.
    settings->setupIncomplete();
}

void SetupStorageTest::writeWithoutDbMakesIt()
{
    QVERIFY(autosetup_setup_app_data_dir());
    const QString db = autosetup_app_data_dir() + QStringLiteral("/db");
    // Only "db" goes and the data folder stays, so the write has to make the subfolder itself.
    QVERIFY(QDir(db).removeRecursively());
    autosetup_write_value(QStringLiteral("nodb"), "kept");
    QCOMPARE(MWSettings::instance()->token(QStringLiteral("nodb")), QByteArray());
    QCOMPARE(autosetup_read_value(QStringLiteral("nodb")), QByteArray("kept"));
    QVERIFY(QFile::exists(db + QStringLiteral("/nodb")));
}

void SetupStorageTest::authstoreRoundTrip()
{
    QVERIFY(autosetup_reset_app_data_dir());
    const std::shared_ptr<authstore> store = make_authstore();
    store->set(QStringLiteral("mauth.registration"), "secret value");
    QCOMPARE(store->get(QStringLiteral("mauth.registration")), QByteArray("secret value"));
    // The file is not looked up under the plain key but under the name that keystore::name()
    // derives from it.
    const QString name = authstore::keystore::name(QStringLiteral("mauth.registration"));
    QFile file(autosetup_app_data_dir() + QStringLiteral("/db/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    QVERIFY(!onDisk.isEmpty());
    // get() gave the value back in plain form, so this shows that set() changed it on its way to
    // the disk.
    QVERIFY(!onDisk.contains("secret value"));
    QCOMPARE(MWSettings::instance()->token(name), QByteArray());
}

void SetupStorageTest::storedCopiesArePrivate()
{
    // Whatever the umask, nobody else may read the stored credentials.
    const mode_t previous = ::umask(022);
    // With a umask of 022 new folders commonly come out as 755 and files as 644, so modes left to
    // the default would fail below. The folder is removed first so that everything in it is
    // created under this umask.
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
        // Existence is checked first because a missing path shows no permission bits and could
        // pass the next line.
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY2(!(QFileInfo(path).permissions() & others), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(SetupStorageTest)
#include "tst_setupstorage.moc"

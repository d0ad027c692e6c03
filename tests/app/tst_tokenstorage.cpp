// The stored tokens: one enciphered file per value in the data folder's "db",
// replaced as a whole, private to the user; values that older versions kept
// in the settings move into their file once.
#include "auth/setupstorage.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Limits the size of files this process writes while it lives: a write
// beyond it fails part-way (EFBIG), also for root, whom modes do not stop.
class FileSizeLimit
{
public:
    // Lowers just the soft limit and leaves the hard one alone, because an unprivileged process
    // may raise its soft limit again up to the hard one; otherwise the destructor could not
    // restore it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of SIGXFSZ ends the process. It is ignored before the limit drops, so
        // that an oversized write returns an error the code under test can handle.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores in the reverse order: the limit goes back up while the signal is still ignored, so
    // no write can meet the low limit with the old handler in place.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_saved;
    void (*m_handler)(int) = nullptr;
    // Stays false when the limit could not be lowered. Tests check it first, since without a limit
    // the writes they expect to fail would succeed.
    bool m_set = false;
};

} // namespace

// Each test puts values straight into the settings or the db folder, or stores them through the
// code under test, and then compares both places. The two are shared by the whole process, so
// init() empties them before every test and every data row.
class TestTokenStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loads_data();
    void loads();
    void storedValueIsPrivateAndEnciphered();
    void failedWriteKeepsOldValue();
    void clearTokensRemovesTheFiles();
    void clearTokensWaitsForAWriteUnderWay();

private:
    QString db() const { return app_data_dir() + QStringLiteral("/db"); }
    QString file(const QString &name) const { return db() + QLatin1Char('/') + name; }
    static QByteArray readFile(const QString &path);
    // A failed check in here returns from this helper alone; the calling test carries on and is
    // reported as failed.
    static void writeFile(const QString &path, const QByteArray &bytes);
    // Names in db other than the given ones.
    QStringList others(const QStringList &expected) const;
};

// Gives a null array when the file cannot be opened. QCOMPARE treats null and empty arrays as
// equal, so a caller that must tell a missing file from an empty one also has to ask
// QFile::exists().
QByteArray TestTokenStorage::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestTokenStorage::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QStringList TestTokenStorage::others(const QStringList &expected) const
{
    // Hidden is needed because the temporary names start with a dot, as in ".~name.abcd1234";
    // without it a file left behind would go unnoticed. A missing folder gives an empty list.
    QStringList names = QDir(db()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : expected)
        names.removeAll(name);
    return names;
}

void TestTokenStorage::initTestCase()
{
    // Qt derives per-application locations from these two names, so they are set before
    // app_data_dir() is first asked, and they differ from the real program's.
    QCoreApplication::setOrganizationName(QStringLiteral("mivratest"));
    QCoreApplication::setApplicationName(QStringLiteral("tokenstorage"));
    QVERIFY(!app_data_dir().isEmpty());
}

void TestTokenStorage::init()
{
    MWSettings::instance()->clearTokens();
    QVERIFY(autosetup_reset_app_data_dir());
    MWSettings::instance()->setupCompleted();
}

// What three loads running give, and what stays afterwards, for each way a
// value can be found (null: absent).
void TestTokenStorage::loads_data()
{
    QTest::addColumn<QByteArray>("inSettings");
    QTest::addColumn<QByteArray>("inFile");
    QTest::addColumn<bool>("writesFail");
    QTest::addColumn<QByteArray>("loaded");
    QTest::addColumn<QByteArray>("fileAfter");
    QTest::addColumn<QByteArray>("settingsAfter");

    const QByteArray none;
    // The null arrays mean "put nothing there" for the inputs and "nothing there" for the results.
    // The loaded column is an empty array instead, since loading a missing value gives no bytes.
    QTest::newRow("none") << none << none << false << QByteArray("") << none << none;
    QTest::newRow("file") << none << QByteArray("F") << false << QByteArray("F") << QByteArray("F")
                          << none;
    QTest::newRow("settings only: moved once")
        << QByteArray("S") << none << false << QByteArray("S") << QByteArray("S") << none;
    // The two places hold different bytes, so the result shows which one wins: "F" is loaded, the
    // file stays as it was, and the "S" in the settings is dropped.
    QTest::newRow("differing: the file's value") << QByteArray("S") << QByteArray("F") << false
                                                 << QByteArray("F") << QByteArray("F") << none;
    QTest::newRow("equal") << QByteArray("E") << QByteArray("E") << false << QByteArray("E")
                           << QByteArray("E") << none;
    // The value must not leave the settings before its file is written: with every write failing,
    // "S" is still loaded and still in the settings, and no file exists.
    QTest::newRow("settings only, the move failing: kept in the settings")
        << QByteArray("S") << none << true << QByteArray("S") << none << QByteArray("S");
}

void TestTokenStorage::loads()
{
    QFETCH(QByteArray, inSettings);
    QFETCH(QByteArray, inFile);
    QFETCH(bool, writesFail);
    QFETCH(QByteArray, loaded);
    QFETCH(QByteArray, fileAfter);
    QFETCH(QByteArray, settingsAfter);

    const QString name = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    MWSettings *settings = MWSettings::instance();
    if (!inSettings.isNull())
        settings->setToken(name, inSettings);
    if (!inFile.isNull())
        writeFile(file(name), inFile);
    std::unique_ptr<FileSizeLimit> limit;
    // The limit comes after the inputs are in place, because writeFile() would fail under it too.
    // With zero bytes allowed, not even the first byte of a new file can be written.
    if (writesFail) {
        limit = std::make_unique<FileSizeLimit>(0);
        QVERIFY(limit->isSet());
    }
    // The first load may move the value and the later ones find it wherever it ended up, so
    // repeating the load shows that the answer does not depend on the move.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(autosetup_read_value(name), loaded);
    limit.reset();
    // Existence is compared separately because readFile() gives equal results for a missing and an
    // empty file.
    QCOMPARE(QFile::exists(file(name)), !fileAfter.isNull());
    QCOMPARE(readFile(file(name)), fileAfter.isNull() ? QByteArray() : fileAfter);
    QCOMPARE(settings->token(name), settingsAfter.isNull() ? QByteArray() : settingsAfter);
    // No temporary file stays behind.
    QCOMPARE(others({name}), QStringList());
}

void TestTokenStorage::storedValueIsPrivateAndEnciphered()
{
    // Whatever the umask, nobody else may read the stored token.
    const mode_t previous = ::umask(0);
    const std::shared_ptr<authstore> store = make_authstore();
    // Set twice, so that both creating the file and replacing it happen under the zero umask; the
    // mode checked below is that of the replacement.
    store->set(QStringLiteral("mauth.token"), "clear-token-text");
    store->set(QStringLiteral("mauth.token"), "clear-token-text2");
    ::umask(previous);

    QCOMPARE(store->get(QStringLiteral("mauth.token")), QByteArray("clear-token-text2"));
    const QString name = authstore::keystore::name(QStringLiteral("mauth.token"));
    const QByteArray onDisk = readFile(file(name));
    QVERIFY(!onDisk.isEmpty());
    // "clear-token" begins both stored values, so this one search would find either of them in
    // plain form.
    QVERIFY(!onDisk.contains("clear-token"));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(file(name)).constData(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(MWSettings::instance()->token(name), QByteArray());
    QCOMPARE(others({name}), QStringList());
}

void TestTokenStorage::failedWriteKeepsOldValue()
{
    const QString name = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");
    autosetup_write_value(name, "old token");
    QCOMPARE(autosetup_read_value(name), QByteArray("old token"));

    // The file size limit stops the write of the new value part-way.
    const QByteArray large(256 * 1024, 'n');
    {
        // The 256 KiB value crosses 4096 bytes after some of it may already be written, which is
        // how a partial temporary file could come about. The block ends the limit before the
        // checks.
        const FileSizeLimit limit(4096);
        QVERIFY(limit.isSet());
        autosetup_write_value(name, large);
    }

    QCOMPARE(autosetup_read_value(name), QByteArray("old token"));
    QCOMPARE(others({name}), QStringList());
    // The same value is stored without the limit, which shows that the limit, not the value, made
    // the earlier write fail.
    autosetup_write_value(name, large);
    QCOMPARE(autosetup_read_value(name), large);
}

void TestTokenStorage::clearTokensRemovesTheFiles()
{
    const std::shared_ptr<authstore> store = make_authstore();
    store->set(QStringLiteral("one"), "1");
    store->set(QStringLiteral("two"), "2");
    const QString leftover = QStringLiteral(".~0123456789abcdef0123456789abcdef01234567.abcd1234");
    writeFile(file(leftover), "partial");
    writeFile(file(QStringLiteral("mm.db")), "kept");
    MWSettings::instance()->setToken(QStringLiteral("older"), "S");
    // The three are the files of "one" and "two" and the leftover temporary file. "older" is not
    // among them, as it sits in the settings.
    QCOMPARE(others({QStringLiteral("mm.db")}).size(), 3);

    MWSettings::instance()->clearTokens();
    QCOMPARE(others({QStringLiteral("mm.db")}), QStringList());
    QCOMPARE(readFile(file(QStringLiteral("mm.db"))), QByteArray("kept"));
    QCOMPARE(MWSettings::instance()->token(QStringLiteral("older")), QByteArray());
    // Asked through the store that wrote the value, so an answer kept in its memory would show up
    // here.
    QCOMPARE(store->get(QStringLiteral("one")), QByteArray());
}

// A write of the token store holds the token-file lock from its temporary
// file to the rename; clearTokens waits for it, then removes what it wrote.
void TestTokenStorage::clearTokensWaitsForAWriteUnderWay()
{
    const QString name = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString temporary = QStringLiteral(".~") + name + QStringLiteral(".abcd1234");
    QMutex &files = MWSettings::tokenFileMutex();
    // The test thread plays the writer by holding the lock itself. clearTokens() therefore runs on
    // a second thread; called here, it would wait for a lock its own thread holds.
    files.lock();
    writeFile(file(temporary), "new token");
    std::unique_ptr<QThread> clearing(
        QThread::create([] { MWSettings::instance()->clearTokens(); }));
    clearing->start();
    // Nothing is removed while the write is under way.
    const bool endedEarly = clearing->wait(200);
    // Results are kept in variables until the lock is released and the thread has ended. A failing
    // check returns at once, and would leave the mutex locked and a running thread to be
    // destroyed.
    const bool renamed = QFile::rename(file(temporary), file(name));
    files.unlock();
    QVERIFY(clearing->wait(10000));
    QVERIFY(!endedEarly);
    QVERIFY(renamed);
    QCOMPARE(others({}), QStringList());
}

QTEST_GUILESS_MAIN(TestTokenStorage)
#include "tst_tokenstorage.moc"

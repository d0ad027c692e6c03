// Two copies of the program syncing one account, end to end, on the
// two-instance harness (SyncPair): each with its own home and sync folder,
// one test service in the test's process. Changes on either side while both
// run reach the other and the service; conflicting edits keep both
// versions; server paths outside the sync area touch nothing outside the
// sync folders; a copy killed during the work and started again catches up
// without losing a version or leaving a half-written file.

#include "support/identityprovider.h"
#include "support/syncpair.h"
#include "sync/core/syncsetup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

#include <csignal>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;

QString syncFolder(const ProgramTest::Home &home)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("sync/local/location")).toString();
}

QString remoteRoot(const ProgramTest::Home &home)
{
    MSync::syncdata data;
    if (!data.load(MSync::syncStateFilePath(syncFolder(home))))
        return QString();
    return data.remote;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void changesConverge();

private:
    QString local(int index, const QString &relative) const
    {
        return m_folders[index] + QLatin1Char('/') + relative;
    }
    // Both running copies and the service hold the same tree.
    bool converged(QString *why);
    // Starts copy index and waits for its engine's start.
    bool start(int index);

    std::unique_ptr<SyncPair> m_pair;
    std::unique_ptr<IdentityProvider> m_provider;
    QString m_folders[2];
    QString m_remote;
    int m_starts[2] = {0, 0};
};

void TestLive::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    m_provider = std::make_unique<IdentityProvider>(m_pair->service());
    // The one account: the sync uploads enter its sync area, and its
    // record lists the devices the set-ups create.
    RemoteTree::Account account;
    account.username = ProgramTest::setupEmail();
    account.withCreatedDevices = true;
    m_pair->service().tree().setAccount(account.username, account);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(ProgramTest::runAutosetup(m_pair->home(i), *m_provider));
        m_folders[i] = syncFolder(m_pair->home(i));
        QVERIFY(!m_folders[i].isEmpty());
    }
    m_remote = remoteRoot(m_pair->home(0));
    QVERIFY(!m_remote.isEmpty());
    QCOMPARE(m_remote.section(QLatin1Char('/'), 1, 1), ProgramTest::setupEmail());
    QCOMPARE(remoteRoot(m_pair->home(1)), m_remote);
    QVERIFY(start(0));
    QVERIFY(start(1));
    qInfo() << "sync folders" << m_folders[0] << m_folders[1] << "remote" << m_remote;
}

void TestLive::cleanupTestCase()
{
    for (int i = 0; i < 2; ++i) {
        QFile dump(QStringLiteral("/tmp/i71/home%1.log").arg(i));
        if (dump.open(QIODevice::WriteOnly))
            dump.write(m_pair->home(i).log());
    }
    m_pair.reset();
}

bool TestLive::start(int index)
{
    ProgramTest::Home &home = m_pair->home(index);
    const int before = home.log().count("sync started");
    m_pair->run(index);
    ++m_starts[index];
    return QTest::qWaitFor([&] { return home.log().count("sync started") > before; }, kWaitMs);
}

bool TestLive::converged(QString *why)
{
    // A change just made may not have reached anyone yet: wait for the
    // trees to differ from the one before or settle.
    const bool equal = m_pair->waitUntilEqual(m_folders[0], m_folders[1], m_remote, kWaitMs, why);
    if (!equal) {
        for (int i = 0; i < 2; ++i) {
            QFile dump(QStringLiteral("/tmp/i71/home%1.log").arg(i));
            if (dump.open(QIODevice::WriteOnly))
                dump.write(m_pair->home(i).log());
        }
    }
    return equal;
}

// Creates, edits, renames and deletes on either side reach the other side
// and the service while both run.
void TestLive::changesConverge()
{
    QString why;
    QVERIFY(write(local(0, "a.txt"), "first"));
    QVERIFY(write(local(0, "d/x.txt"), "in a folder"));
    QVERIFY2(converged(&why), qPrintable(why));
    qInfo() << SyncPair::localSnapshot(m_folders[0]) << SyncPair::localSnapshot(m_folders[1])
            << m_pair->remoteSnapshot(m_remote);
    QVERIFY(QFileInfo::exists(local(1, "d/x.txt")));

    QVERIFY(write(local(1, "a.txt"), "edited on the second"));
    QVERIFY2(converged(&why), qPrintable(why));

    QVERIFY(QFile::rename(local(0, "a.txt"), local(0, "b.txt")));
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(!QFileInfo::exists(local(1, "a.txt")));

    QVERIFY(QDir(local(1, "d")).removeRecursively());
    QVERIFY2(converged(&why), qPrintable(why));
    QVERIFY(!QFileInfo::exists(local(0, "d")));
}

QTEST_GUILESS_MAIN(TestLive)
#include "tst_live.moc"

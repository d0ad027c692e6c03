/*
 * Checks the shell helpers on a platform without the Windows shell. One test calls the functions
 * that set up and clear a file-manager item and shows, by comparing the home folder before and
 * after, that they report success and leave nothing but log lines. The other builds a small tree
 * of keys with the registry helpers and takes it apart again. Its steps depend on each other: each
 * deletion relies on what the earlier ones left in place.
 */
#include "foundation/log/logger.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "foundation/whitelabel.h"
#include "support/logcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

const QUuid kId = QUuid(QStringLiteral("{1a12799c-72be-48da-a6ef-99ce5d44f334}"));

// Every entry below the folder, with its bytes for files.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A folder cannot be opened as a file, so it gets the marker in place of its bytes. The
        // same holds for a file that cannot be read. The map is sorted by path, so two snapshots
        // compare equal whatever order the iterator used.
        entries.insert(file.fileName(),
                       file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<dir>"));
    }
    return entries;
}

} // namespace

class TestShellFolder : public QObject
{
    Q_OBJECT

private slots:
    void onlyLogged_data();
    void onlyLogged();
    void registryHelpers();
};

void TestShellFolder::onlyLogged_data()
{
    QTest::addColumn<int>("umask");
    // Octal: 022 takes the write permission from group and others, 002 from others only.
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 002") << 002;
}

// The file-manager item of the sync folder, the edition's or another: the
// request is logged with the folder, and nothing is written in the user's
// configuration folder (no "Classes/CLSID.conf", no "Microsoft/Windows.conf"
// holding the program's and the folder's paths), whatever the umask.
void TestShellFolder::onlyLogged()
{
    QFETCH(int, umask);
    // umask() returns the mask it replaces, which is kept because the setting holds for the whole
    // process and not just for this row.
    const mode_t before = ::umask(mode_t(umask));
    // The test's own HOME, configuration folder included.
    const QMap<QString, QByteArray> files = snapshot(QDir::homePath());
    TestSupport::LogCapture log;

    QVERIFY(shellutil::setup_windows_shell_folder(kId,
                                                  QStringLiteral("/opt/mivra/mivra,0"),
                                                  QStringLiteral("/home/u/Sync"),
                                                  QStringLiteral("Quelmo Sync")));
    QVERIFY(shellutil::setup_sync_shell_folder(QStringLiteral("/home/u/Other"),
                                               Log::LoggerRef("CALLER")));
    QVERIFY(shellutil::clear_sync_shell_folder());
    QVERIFY(shellutil::clear_windows_shell_folder(kId));
    ::umask(before);

    QCOMPARE(snapshot(QDir::homePath()), files);
    for (const QString &key : {QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\x"),
                               QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\x")})
        QVERIFY2(!QFileInfo::exists(Registry::filePath(key)), qPrintable(Registry::filePath(key)));
    // The folder may be logged once and no more, so a second line about the same request fails as
    // well.
    QCOMPARE(log.matching(QStringLiteral("/home/u/Sync")).size(), 1);
    QCOMPARE(log.matching(QStringLiteral("/home/u/Other")).size(), 1);
    QCOMPARE(log.matching(QStringLiteral("quick access")), QStringList());
}

void TestShellFolder::registryHelpers()
{
    const QString root = shellutil::kCurrentUser;
    const QString key = QStringLiteral("Software\\Mivra\\Test\\Parent");
    QVERIFY(shellutil::set_reg_key(root, key, QStringLiteral("text"), QStringLiteral("value")));
    QVERIFY(shellutil::set_reg_key(root, key, QStringLiteral("number"), 7u));
    QVERIFY(shellutil::set_reg_key(root,
                                   key + QStringLiteral("\\Child"),
                                   QString(),
                                   QStringLiteral("x")));

    // A key with subkeys is not deleted as a single key.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegDeleteKeyEx")));
    // "\\Child" still exists, so the call must refuse. Each ignoreMessage() is also an
    // expectation: the test fails if the announced debug message does not appear.
    QVERIFY(!shellutil::delete_reg_key(root, key));
    QVERIFY(shellutil::delete_reg_value(root, key, QStringLiteral("text")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegDeleteValueW")));
    QVERIFY(!shellutil::delete_reg_value(root, key, QStringLiteral("text")));
    QVERIFY(shellutil::delete_reg_key(root, key + QStringLiteral("\\Child")));
    // Takes the key together with its remaining value "number". The two calls after it find no key
    // any more, which is why the last one fails on opening the key and not on deleting the value.
    QVERIFY(shellutil::delete_reg_tree(root, key));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegDeleteTreeW")));
    QVERIFY(!shellutil::delete_reg_tree(root, key));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegOpenKeyEx")));
    QVERIFY(!shellutil::delete_reg_value(root, key, QStringLiteral("number")));

    // Outside the user's software keys nothing is written.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("set_reg_key.*RegCreateKeyEx")));
    QVERIFY(!shellutil::set_reg_key(root, QStringLiteral("System\\Elsewhere"), QString(), 1u));
}

QTEST_GUILESS_MAIN(TestShellFolder)
#include "tst_shellfolder.moc"

#include "foundation/log/logger.h"
#include "foundation/platform/registry.h"
#include "foundation/platform/shellutil.h"
#include "foundation/whitelabel.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

namespace {

const QUuid kId = QUuid(QStringLiteral("{1a12799c-72be-48da-a6ef-99ce5d44f334}"));
const QString kBraced = QStringLiteral("{1A12799C-72BE-48DA-A6EF-99CE5D44F334}");
const QString kClsid = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + kBraced;
const QString kNameSpace =
    QStringLiteral(
        "HKEY_CURRENT_"
        "USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\")
    + kBraced;
const QString kNewStartPanel =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                   "HideDesktopIcons\\NewStartPanel");

bool keyHasContent(const QString &key)
{
    const std::unique_ptr<QSettings> settings = Registry::open(key);
    return settings && !settings->allKeys().isEmpty();
}

} // namespace

class TestShellFolder : public QObject
{
    Q_OBJECT

private slots:
    void registrationValues_data();
    void registrationValues();
    void registerTwiceAndClear();
    void clearWithNothingRegistered();
    void syncFolderItem_data();
    void syncFolderItem();
    void registryHelpers();
};

void TestShellFolder::registrationValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("data");

    QTest::newRow("display name") << kClsid << ""
                                  << "Quelmo Sync";
    QTest::newRow("icon") << kClsid + "\\DefaultIcon"
                          << ""
                          << "/opt/mivra/mivra,0";
    QTest::newRow("pinned") << kClsid << "System.IsPinnedToNameSpaceTree"
                            << "1";
    QTest::newRow("sort order") << kClsid << "SortOrderIndex"
                                << "65";
    QTest::newRow("server") << kClsid + "\\InProcServer32"
                            << ""
                            << "%SYSTEMROOT%\\system32\\shell32.dll";
    QTest::newRow("delegate") << kClsid + "\\Instance"
                              << "CLSID"
                              << "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}";
    QTest::newRow("bag attributes") << kClsid + "\\Instance\\InitPropertyBag"
                                    << "Attributes"
                                    << "17";
    QTest::newRow("target") << kClsid + "\\Instance\\InitPropertyBag"
                            << "Target"
                            << "/home/u/Sync";
    QTest::newRow("target folder") << kClsid + "\\Instance\\InitPropertyBag"
                                   << "TargetFolderPath"
                                   << "/home/u/Sync";
    QTest::newRow("folder flags") << kClsid + "\\ShellFolder"
                                  << "FolderValueFlags"
                                  << "40";
    QTest::newRow("folder attributes") << kClsid + "\\ShellFolder"
                                       << "Attributes"
                                       << "4034920525";
    QTest::newRow("namespace") << kNameSpace << ""
                               << "Quelmo Sync";
    QTest::newRow("hidden from desktop") << kNewStartPanel << kBraced << "1";
}

// Registered with the identifier in lower case: stored under its upper-case text.
void TestShellFolder::registrationValues()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, data);
    QVERIFY(shellutil::setup_windows_shell_folder(kId,
                                                  QStringLiteral("/opt/mivra/mivra,0"),
                                                  QStringLiteral("/home/u/Sync"),
                                                  QStringLiteral("Quelmo Sync")));
    QVERIFY2(Registry::contains(key, name), qPrintable(key + QLatin1Char(' ') + name));
    QCOMPARE(Registry::value(key, name).toString(), data);
}

void TestShellFolder::registerTwiceAndClear()
{
    for (int round = 0; round < 2; ++round)
        QVERIFY(shellutil::setup_windows_shell_folder(kId,
                                                      QStringLiteral("/opt/mivra/mivra,0"),
                                                      QStringLiteral("/home/u/Other"),
                                                      QStringLiteral("Quelmo Sync")));
    QCOMPARE(Registry::value(kClsid + QStringLiteral("\\Instance\\InitPropertyBag"),
                             QStringLiteral("Target"))
                 .toString(),
             QStringLiteral("/home/u/Other"));

    // Another item under the same parents stays.
    QVERIFY(Registry::setValue(kNewStartPanel, QStringLiteral("{OTHER}"), 1));

    QVERIFY(shellutil::clear_windows_shell_folder(kId));
    QVERIFY(!keyHasContent(kClsid));
    QVERIFY(!keyHasContent(kNameSpace));
    QVERIFY(!Registry::contains(kNewStartPanel, kBraced));
    QVERIFY(Registry::contains(kNewStartPanel, QStringLiteral("{OTHER}")));
}

void TestShellFolder::clearWithNothingRegistered()
{
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(
                             QStringLiteral("delete_reg_key.*RegDeleteKeyEx.*NameSpace")));
    QVERIFY(!shellutil::clear_windows_shell_folder(QUuid::createUuid()));

    // A registration whose namespace key is gone already stops there too.
    QVERIFY(shellutil::setup_windows_shell_folder(kId,
                                                  QStringLiteral("/opt/mivra/mivra,0"),
                                                  QStringLiteral("/home/u/Sync"),
                                                  QStringLiteral("Quelmo Sync")));
    QVERIFY(Registry::removeKey(kNameSpace));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegDeleteKeyEx")));
    QVERIFY(!shellutil::clear_windows_shell_folder(kId));
    QVERIFY(keyHasContent(kClsid));
}

void TestShellFolder::syncFolderItem_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("written") << true;
    QTest::newRow("not written: only logged") << false;
}

// The edition's own item: its identifier, the program's icon and the sync
// folder's name; a failure is a warning on the caller's logger.
void TestShellFolder::syncFolderItem()
{
    QFETCH(bool, writable);
    const WhiteLabel *edition = WhiteLabel::instance();
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\")
                        + edition->shellFolderClsid().toString(QUuid::WithBraces).toUpper();
    const QString file = Registry::filePath(key);
    QVERIFY(!file.isEmpty());
    if (!writable) {
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file)); // a folder where the file must go
    }
    const Log::LoggerRef caller("CALLER");
    TestSupport::LogCapture log;

    QCOMPARE(shellutil::setup_sync_shell_folder(QStringLiteral("/home/u/Sync"), caller), writable);

    const QStringList warnings = log.matching(QStringLiteral("quick access"));
    if (writable) {
        QCOMPARE(warnings, QStringList());
        QCOMPARE(Registry::value(key, QString()).toString(), edition->syncFolderName());
        QCOMPARE(Registry::value(key + QStringLiteral("\\DefaultIcon"), QString()).toString(),
                 WhiteLabel::registryIconPath());
        QCOMPARE(Registry::value(key + QStringLiteral("\\Instance\\InitPropertyBag"),
                                 QStringLiteral("Target"))
                     .toString(),
                 QStringLiteral("/home/u/Sync"));
        QVERIFY(shellutil::clear_sync_shell_folder());
        QVERIFY(!keyHasContent(key));
    } else {
        QCOMPARE(warnings,
                 QStringList{
                     QStringLiteral("WARN CALLER - Unable to add sync folder to quick access")});
        QVERIFY(QDir(file).removeRecursively());
    }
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
    QVERIFY(!shellutil::delete_reg_key(root, key));
    QVERIFY(shellutil::delete_reg_value(root, key, QStringLiteral("text")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("RegDeleteValueW")));
    QVERIFY(!shellutil::delete_reg_value(root, key, QStringLiteral("text")));
    QVERIFY(shellutil::delete_reg_key(root, key + QStringLiteral("\\Child")));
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

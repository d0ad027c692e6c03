/*
 * Checks where the application data lives, in two ways. The path functions are called in this
 * process under overridden environment variables, while the choice between the two folders is
 * tested by running a helper program, because it is made once per start. The helper and this
 * process share the registry hint and the folders on disk, which the last test changes between
 * runs.
 */
#include "foundation/appdata.h"
#include "foundation/envoverride.h"
#include "foundation/platform/registry.h"
#include "foundation/whitelabel.h"
#include "support/testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using EnvFixture::EnvOverride;

namespace {

// Different from an empty string: the "empty" row sets the variable to nothing, while this one
// removes it.
const QString Unset = EnvFixture::unset();

QString organizationAndApplication()
{
    return WhiteLabel::instance()->organizationName() + QLatin1Char('/')
           + WhiteLabel::instance()->applicationName();
}

} // namespace

class TestAppData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void profilePaths_data();
    void profilePaths();
    void locationDecidedAtEachStart();

private:
    // Starts the program's settings in a new process, as a new start of the
    // client would, and returns its application-data folder.
    QString appDataDirOfNewProcess();
    int storedHint() const;
};

void TestAppData::initTestCase()
{
    // The helper sets the same two names in its main, so both processes arrive at the same folders
    // and the same registry key.
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
}

void TestAppData::profilePaths_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("roaming"); // "~" stands for the home folder
    QTest::addColumn<QString>("local");
    QTest::newRow("XDG folders") << "/x/data"
                                 << "/x/state"
                                 << "/x/data"
                                 << "/x/state";
    QTest::newRow("unset") << Unset << Unset << "~/.local/share"
                           << "~/.local/state";
    QTest::newRow("empty") << ""
                           << ""
                           << "~/.local/share"
                           << "~/.local/state";
    // A relative path counts as no value at all, just like an unset or empty variable, and the
    // default below the home folder applies.
    QTest::newRow("relative values are ignored") << "data"
                                                 << "rel/state"
                                                 << "~/.local/share"
                                                 << "~/.local/state";
    // Doubled and trailing slashes have to go, since the results are compared as plain text:
    // "/x//state/" becomes "/x/state".
    QTest::newRow("trailing slashes") << "/x/data/"
                                      << "/x//state/"
                                      << "/x/data"
                                      << "/x/state";
}

void TestAppData::profilePaths()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, stateHome);
    QFETCH(QString, roaming);
    QFETCH(QString, local);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The overrides are declared after home, so the old values are back before the temporary
    // folder is removed.
    const EnvOverride homeVar("HOME", home.path());
    const EnvOverride dataVar("XDG_DATA_HOME", dataHome);
    const EnvOverride stateVar("XDG_STATE_HOME", stateHome);
    // The rows are built before the temporary home exists, so "~" can only be filled in here.
    roaming.replace(QLatin1Char('~'), home.path());
    local.replace(QLatin1Char('~'), home.path());
    QCOMPARE(roaming_app_data_path(), roaming + QLatin1Char('/') + organizationAndApplication());
    QCOMPARE(local_app_data_path(), local + QLatin1Char('/') + organizationAndApplication());
}

QString TestAppData::appDataDirOfNewProcess()
{
    QProcess helper;
    helper.start(TestPaths::fromEnvironment("SETTINGS_HELPER"), {QStringLiteral("app-data-dir")});
    // This covers a helper that never started, one still running after 60 seconds, and one that
    // ended with an error code. The text returned then is no path, so the caller's comparison
    // fails.
    if (!helper.waitForFinished(60000) || helper.exitCode() != 0) {
        qWarning() << "helper failed" << helper.readAllStandardError();
        return QStringLiteral("<helper failed>");
    }
    // The helper prints Base64 and a newline, which is trimmed before decoding.
    return QString::fromUtf8(QByteArray::fromBase64(helper.readAllStandardOutput().trimmed()));
}

int TestAppData::storedHint() const
{
    // A missing hint reads as -1, which cannot be mistaken for 1 (roaming) or 2 (local).
    return Registry::value(Registry::applicationKey() + QStringLiteral("\\location"),
                           QStringLiteral("appdir"),
                           -1)
        .toInt();
}

// The choice between the two folders is made anew at every start: the local
// one once it holds a "db" folder, else the roaming one; the stored hint is
// rewritten before it is read, whatever an earlier run or a hand left there.
void TestAppData::locationDecidedAtEachStart()
{
    QVERIFY(Registry::removeKey(Registry::applicationKey()));
    const QString localDb = local_app_data_path() + QStringLiteral("/db");
    // A "db" folder left from earlier would make the first start choose the local place.
    QVERIFY(!QFileInfo::exists(localDb));

    QCOMPARE(appDataDirOfNewProcess(), roaming_app_data_path());
    QCOMPARE(storedHint(), 1);

    QVERIFY(QDir().mkpath(localDb));
    QCOMPARE(appDataDirOfNewProcess(), local_app_data_path());
    QCOMPARE(storedHint(), 2);

    const QString hintKey = Registry::applicationKey() + QStringLiteral("\\location");
    // 7 is neither of the two known hints. The start has to replace it with 2, because the "db"
    // folder is still there.
    QVERIFY(Registry::setValue(hintKey, QStringLiteral("appdir"), 7));
    QCOMPARE(appDataDirOfNewProcess(), local_app_data_path());
    QCOMPARE(storedHint(), 2);

    QVERIFY(QDir(localDb).removeRecursively());
    // Now the hint says local while the folder is gone. The folder wins: the next start goes back
    // to roaming and stores 1.
    QVERIFY(Registry::setValue(hintKey, QStringLiteral("appdir"), 2));
    QCOMPARE(appDataDirOfNewProcess(), roaming_app_data_path());
    QCOMPARE(storedHint(), 1);

    // Both places lie under the user's XDG folders.
    QVERIFY(roaming_app_data_path().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + '/'));
    QVERIFY(local_app_data_path().startsWith(qEnvironmentVariable("XDG_STATE_HOME") + '/'));
}

QTEST_GUILESS_MAIN(TestAppData)
#include "tst_appdata.moc"

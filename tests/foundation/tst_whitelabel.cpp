/*
 * Checks the values that the WhiteLabel instance hands out: names, colours, hosts, identifiers and
 * the icon path. Fixed strings run through a table of value and expected text, while values that
 * should not be spelled out are checked for shape alone. The host cases drive the code through
 * environment variables and expect different results in the development and release editions.
 * Organization and application name are process-wide state, set before the first case and put back
 * by the case that changes them.
 */
#include "foundation/platform/registry.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QTest>

// Qt Test runs initTestCase first and then the slots in the order declared here. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row.
class TestWhiteLabel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void flagsAndIdentifiers();
    void hosts_data();
    void hosts();
    void photoAppName_data();
    void photoAppName();
    void registryIconPath();
    void currentNames();
};

void TestWhiteLabel::initTestCase()
{
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
    QVERIFY(WhiteLabel::instance() == WhiteLabel::instance());
    // The cast gives null, and so fails the check, if the instance is any type not derived from
    // wl_quelmo. The expected texts below belong to that brand.
    QVERIFY(dynamic_cast<wl_quelmo *>(WhiteLabel::instance()));
}

void TestWhiteLabel::texts_data()
{
    // The getters are called while the table is built, so each row already carries the finished
    // value and texts() needs no access to the instance.
    const WhiteLabel *wl = WhiteLabel::instance();
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("organizationName") << wl->organizationName() << QStringLiteral("Mivra");
    QTest::newRow("applicationName") << wl->applicationName() << QStringLiteral("MivraWorld");
    QTest::newRow("logFileName") << wl->logFileName() << QStringLiteral("mivra.log");
    QTest::newRow("tempDirName") << wl->tempDirName() << QStringLiteral("Mivra");
    QTest::newRow("brandCode") << wl->brandCode() << QStringLiteral("QUELMO");
    QTest::newRow("productName") << wl->productName() << QStringLiteral("Quelmo Cloud");
    QTest::newRow("windowTitle") << wl->windowTitle() << QStringLiteral("Quelmo Cloud");
    // QString compares null and empty as equal, so the rows expecting QString() accept either.
    QTest::newRow("extraText9") << wl->extraText9() << QString();
    QTest::newRow("termsUrl") << wl->termsUrl() << QString();
    QTest::newRow("extraText12") << wl->extraText12() << QString();
    QTest::newRow("codeLinkParameter") << wl->codeLinkParameter() << QString();
    QTest::newRow("runValueName") << wl->runValueName() << QStringLiteral("Mivra");
    QTest::newRow("internalName") << wl->internalName() << QStringLiteral("MivraWorld");
    QTest::newRow("brandId") << wl->brandId() << QStringLiteral("quelmo");
    QTest::newRow("tabTextColor") << wl->tabTextColor() << QStringLiteral("#bbbbbb");
    QTest::newRow("selectionColor") << wl->selectionColor() << QStringLiteral("#efefef");
    QTest::newRow("tabSelectedTextColor")
        << wl->tabSelectedTextColor() << QStringLiteral("#ffffff");
    QTest::newRow("tabHoverTextColor") << wl->tabHoverTextColor() << QStringLiteral("#ffffff");
    QTest::newRow("syncFolderName") << wl->syncFolderName() << QStringLiteral("Quelmo Cloud");
    QTest::newRow("extraText28") << wl->extraText28() << QString();
    QTest::newRow("extraText29") << wl->extraText29() << QString();
    QTest::newRow("accentColor") << wl->accentColor() << QStringLiteral("#295FC7");
    QTest::newRow("setupHelperExe")
        << wl->setupHelperExe() << QStringLiteral("Quelmo Setup Helper.exe");
    // The notification colours carry no leading # while the tab colours above do. The comparison
    // is exact, so both the prefix and the case of the hex digits matter.
    QTest::newRow("notificationButtonColor")
        << wl->notificationButtonColor() << QStringLiteral("5F52BD");
    QTest::newRow("notificationLinkColor")
        << wl->notificationLinkColor() << QStringLiteral("5F52BD");
    QTest::newRow("notificationTextColor")
        << wl->notificationTextColor() << QStringLiteral("45434c");
    QTest::newRow("notificationButtonTextColor")
        << wl->notificationButtonTextColor() << QStringLiteral("ffffff");
}

void TestWhiteLabel::texts()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(value, expected);
}

void TestWhiteLabel::flagsAndIdentifiers()
{
    const WhiteLabel *wl = WhiteLabel::instance();
    QCOMPARE(wl->hasCustomImages(), false);
    QCOMPARE(wl->showsLogo(), true);
    QVERIFY(!wl->shellFolderClsid().isNull());
    // A second call must give the same identifier, which rules out one generated afresh on each
    // call.
    QCOMPARE(wl->shellFolderClsid(), WhiteLabel::instance()->shellFolderClsid());
    QCOMPARE(wl->linksApiKey().size(), 8);
    // Comparing with the upper-cased copy proves that there are no lower-case letters; digits pass
    // unchanged. Together with the length this fixes the form without stating the value.
    QCOMPARE(wl->linksApiKey(), wl->linksApiKey().toUpper());
    QCOMPARE(wl->unusedConstant().size(), 48);
    QCOMPARE(wl->unusedConstant(), wl->unusedConstant().toLower());
    QVERIFY(!wl->companyName().isEmpty());
    QVERIFY(!wl->organizationDomain().isEmpty());
}

// The development edition sends every service host to 127.0.0.1 and the
// port of MIVRA_DEV_PORT; the release edition ignores the variable.
void TestWhiteLabel::hosts_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("devHost");
    QTest::newRow("port set") << QByteArray("8443") << QStringLiteral("127.0.0.1:8443");
    // An empty port stands for an absent variable: hosts() unsets both port variables for this row
    // instead of setting them to nothing.
    QTest::newRow("port unset") << QByteArray() << QStringLiteral("127.0.0.1");
    QTest::newRow("port not a number") << QByteArray("https") << QStringLiteral("127.0.0.1");
    // 70000 is numeric but above 65535, the highest port, so the host is expected without a port,
    // just as for text that is no number.
    QTest::newRow("port out of range") << QByteArray("70000") << QStringLiteral("127.0.0.1");
}

void TestWhiteLabel::hosts()
{
    QFETCH(QByteArray, port);
    QFETCH(QString, devHost);
    if (port.isEmpty()) {
        qunsetenv("MIVRA_DEV_PORT");
        qunsetenv("MIVRA_DEV_PUSH_PORT");
    } else {
        qputenv("MIVRA_DEV_PORT", port);
        // The push channel's port is a variable of its own.
        qputenv("MIVRA_DEV_PUSH_PORT", port);
    }
    // Set in both editions, so that the release branch can show the variable has no effect there.
    qputenv("MIVRA_DEV_CA_FILE", "/some/ca.pem");
    const WhiteLabel *wl = WhiteLabel::instance();
    if (WhiteLabel::isDevelopmentEdition()) {
        QCOMPARE(wl->pushHost(), devHost);
        // Changes the push port between two calls on the same instance, so the value must be read
        // from the environment on each call. In the 8443 row pushHost() moves from port 8443 to
        // 9555 while fileApiHost() stays at 8443. The rows with an unusable port come through here
        // too, and their file host stays without a port.
        if (!port.isEmpty()) {
            qputenv("MIVRA_DEV_PUSH_PORT", "9555");
            QCOMPARE(wl->pushHost(), QStringLiteral("127.0.0.1:9555"));
            QCOMPARE(wl->fileApiHost(), devHost);
        }
        QCOMPARE(wl->fileApiHost(), devHost);
        QCOMPARE(wl->webHost(), devHost);
        QCOMPARE(wl->portalHost(), devHost);
        QCOMPARE(wl->apiHost(), devHost);
        QCOMPARE(wl->statsHost(), devHost);
        // Whatever the brand, the development edition must give the same identity host; the
        // release branch below expects TIRVEL and CUST to differ.
        for (const char *brand : {"CUST", "TIRVEL", "NIKAL", "SORVIN", "QUELMO"})
            QCOMPARE(wl->identityHost(QLatin1String(brand)), devHost);
        QCOMPARE(wl->upgradeUrl(), QStringLiteral("https://%1/account/upgrade").arg(devHost));
        QCOMPARE(WhiteLabel::extraCaFile(), QStringLiteral("/some/ca.pem"));
    } else {
        QVERIFY(!wl->fileApiHost().contains(QLatin1String("127.0.0.1")));
        QVERIFY(!wl->portalHost().contains(QLatin1String("127.0.0.1")));
        QVERIFY(!wl->apiHost().contains(QLatin1String("127.0.0.1")));
        QVERIFY(!wl->pushHost().contains(QLatin1String("127.0.0.1")));
        QVERIFY(!wl->statsHost().contains(QLatin1String("127.0.0.1")));
        QVERIFY(wl->identityHost(QStringLiteral("TIRVEL"))
                != wl->identityHost(QStringLiteral("CUST")));
        // The upgrade address must follow portalHost(), so the expected text is built from it and
        // not written out.
        QCOMPARE(wl->upgradeUrl(),
                 QStringLiteral("https://%1/account/upgrade").arg(wl->portalHost()));
        QCOMPARE(WhiteLabel::extraCaFile(), QString());
    }
    // A failed check returns before these lines. The next row is unaffected, since each row sets
    // or unsets all three variables before it reads a host.
    qunsetenv("MIVRA_DEV_PORT");
    qunsetenv("MIVRA_DEV_PUSH_PORT");
    qunsetenv("MIVRA_DEV_CA_FILE");
}

void TestWhiteLabel::photoAppName_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::newRow("nb") << QStringLiteral("nb") << QStringLiteral("Quelmo Foto");
    // The language must match nb exactly: another case or an added country, as in nb_NO, gives the
    // English name.
    QTest::newRow("NB") << QStringLiteral("NB") << QStringLiteral("Quelmo Photos");
    QTest::newRow("nb_NO") << QStringLiteral("nb_NO") << QStringLiteral("Quelmo Photos");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Quelmo Photos");
    // A null language makes photoAppName() skip setLanguage(), so this row tests the name with no
    // language chosen.
    QTest::newRow("unset, C locale") << QString() << QStringLiteral("Quelmo Photos");
}

void TestWhiteLabel::photoAppName()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    // Clears the application's key before each row, so that a language stored under it by an
    // earlier row cannot decide the result. This matters most for the last row, which sets none.
    QVERIFY(Registry::removeKey(Registry::applicationKey()));
    if (!language.isNull())
        MWSettings::instance()->setLanguage(language);
    QCOMPARE(WhiteLabel::instance()->photoAppName(), name);
}

void TestWhiteLabel::registryIconPath()
{
    // Slashes become backslashes, and ",0" is added, the Windows notation for the first icon in
    // the file.
    QCOMPARE(WhiteLabel::registryIconPath(QStringLiteral("C:/Program Files/Mivra/MivraWorld.exe")),
             QStringLiteral("C:\\Program Files\\Mivra\\MivraWorld.exe,0"));
    // Without an argument the path is left open and just the icon index is checked.
    QVERIFY(WhiteLabel::registryIconPath().endsWith(QLatin1String(",0")));
}

void TestWhiteLabel::currentNames()
{
    // With the organization name empty, the brand's own name must come back. The application name
    // is not emptied and still holds what initTestCase() set.
    QCoreApplication::setOrganizationName(QString());
    QCOMPARE(WhiteLabel::currentOrganizationName(), QStringLiteral("Mivra"));
    QCOMPARE(WhiteLabel::currentApplicationName(), QStringLiteral("MivraWorld"));
    // Names set on the application take precedence over the brand's.
    QCoreApplication::setOrganizationName(QStringLiteral("Org"));
    QCoreApplication::setApplicationName(QStringLiteral("App"));
    QCOMPARE(WhiteLabel::currentOrganizationName(), QStringLiteral("Org"));
    QCOMPARE(WhiteLabel::currentApplicationName(), QStringLiteral("App"));
    // Puts back the names from initTestCase(), which a case added after this one would otherwise
    // find changed.
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
}

// Runs the cases under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWhiteLabel)
#include "tst_whitelabel.moc"

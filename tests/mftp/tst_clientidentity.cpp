// The client identity: User-Agent, server roots, allocation address, the
// headers of the older request stack and what it stores in the settings.
#include "foundation/platform/systeminfo.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/clientidentity.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QTest>

// Compares the texts built from given inputs with fixed results, and checks the one identity that
// the whole process shares through client_identity(). The slots run in the order they are
// declared, and that order matters. The version and the port have to be set before the identity is
// first used, because its User-Agent is built once and then kept. The test that overwrites the
// shared identity and the settings comes last, so the others do not see its values.
class ClientIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userAgent();
    void userAgentText_data();
    void userAgentText();
    void hostAddress_data();
    void hostAddress();
    void serverRootsOfTheDevelopmentEdition();
    void allocateUrl();
    void legacyHeaders();
    void setStoresSessionAndDeviceName();
};

void ClientIdentityTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.90.974"));
    // The addresses expected from the development edition below carry this port.
    qputenv("MIVRA_DEV_PORT", "4321");
    // A value inherited from the caller's environment could otherwise turn expected https
    // addresses into http.
    qunsetenv("MIVRA_DEV_PLAIN_HTTP");
}

void ClientIdentityTest::userAgent()
{
    const QByteArray expected = "Desktop_"
                                + WhiteLabel::instance()
                                      ->productName()
                                      .replace(QLatin1Char(' '), QLatin1Char('_'))
                                      .toLatin1()
                                + " 3.2.90.974 " + os_description().toLatin1();
    QCOMPARE(client_identity().userAgent, expected);
    // Built once: a later version change does not alter it.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
    // Asked for while the application version is 9.9, so a text built anew would differ from the
    // expected one.
    QCOMPARE(ClientIdentity::user_agent(), expected);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.90.974"));
}

void ClientIdentityTest::userAgentText_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("blanks") << "Foo Bar"
                            << QByteArray("Desktop_Foo_Bar 3.2.90.974 Windows 10 x86_64");
    // The UTF-8 bytes of the letter, C3 and B8, were each read as a character of their own. The
    // pair must come out as a single plain "o", not as two characters.
    QTest::newRow("misread o with stroke")
        << QStringLiteral("Bj\u00c3\u00b8rn")
        << QByteArray("Desktop_Bjorn 3.2.90.974 Windows 10 x86_64");
}

void ClientIdentityTest::userAgentText()
{
    QFETCH(QString, product);
    QFETCH(QByteArray, expected);
    // Version and system are passed in, so the result does not depend on the machine or on the
    // application's version.
    QCOMPARE(user_agent_text(product,
                             QStringLiteral("3.2.90.974"),
                             QStringLiteral("Windows 10 x86_64")),
             expected);
}

void ClientIdentityTest::hostAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("plainHttp");
    QTest::addColumn<QString>("address");
    QTest::newRow("host name") << "fs.example.net" << QByteArray() << "https://fs.example.net";
    // A port no longer means plain http: the token would travel in clear.
    QTest::newRow("host with a port")
        << "localhost:8080" << QByteArray() << "https://localhost:8080";
    QTest::newRow("loopback, not asked")
        << "127.0.0.1:8443" << QByteArray() << "https://127.0.0.1:8443";
    // Asking for plain http is not enough: the name localhost keeps https, unlike the literal
    // loopback address in the last row.
    QTest::newRow("other host, asked")
        << "localhost:8080" << QByteArray("1") << "https://localhost:8080";
    // Begins with the loopback address but is another host, so a mere prefix comparison would
    // wrongly give it http.
    QTest::newRow("look-alike host, asked")
        << "127.0.0.1.example.net" << QByteArray("1") << "https://127.0.0.1.example.net";
    // The variable has an effect in the development edition alone; elsewhere the same input still
    // gives https.
    const QString loopback = WhiteLabel::isDevelopmentEdition()
                                 ? QStringLiteral("http://127.0.0.1:8443")
                                 : QStringLiteral("https://127.0.0.1:8443");
    QTest::newRow("loopback, asked") << "127.0.0.1:8443" << QByteArray("1") << loopback;
}

void ClientIdentityTest::hostAddress()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, plainHttp);
    QFETCH(QString, address);
    // An empty value in the table stands for a variable that is not set at all.
    if (plainHttp.isEmpty())
        qunsetenv("MIVRA_DEV_PLAIN_HTTP");
    else
        qputenv("MIVRA_DEV_PLAIN_HTTP", plainHttp);
    QCOMPARE(host_address(host), address);
    // Later tests expect https addresses, so the variable must not outlive the row.
    qunsetenv("MIVRA_DEV_PLAIN_HTTP");
}

void ClientIdentityTest::serverRootsOfTheDevelopmentEdition()
{
    if (!WhiteLabel::isDevelopmentEdition())
        QSKIP("the release edition's hosts are its own");
    const auto [roots, error] = ClientIdentity::server_roots();
    QCOMPARE(error.type(), int(Error::NoError));
    int entries = 0;
    for (const auto &level : roots) {
        for (const QString &base : level) {
            QCOMPARE(base, QStringLiteral("https://127.0.0.1:4321"));
            ++entries;
        }
    }
    // Without the count, an empty map would pass the loops above, as they would have nothing to
    // compare.
    QCOMPARE(entries, 7);
    QVERIFY(roots.value(QStringLiteral("mode")).contains(QStringLiteral("bin")));
    QVERIFY(roots.value(QStringLiteral("mode")).contains(QStringLiteral("liststream2")));
    QVERIFY(roots.value(QStringLiteral("brand")).contains(QStringLiteral("default")));
}

void ClientIdentityTest::allocateUrl()
{
    const QString url = ClientIdentity::allocate_url();
    QVERIFY2(url.startsWith(QLatin1String("https://")), qPrintable(url));
    QVERIFY2(url.endsWith(QLatin1String("/files/v1/allocate")), qPrintable(url));
    QVERIFY2(!url.mid(8).contains(QLatin1String("//")), qPrintable(url));
    if (WhiteLabel::isDevelopmentEdition())
        QCOMPARE(url, QStringLiteral("https://127.0.0.1:4321/files/v1/allocate"));
}

void ClientIdentityTest::legacyHeaders()
{
    ClientIdentity identity = client_identity();
    // Works on a copy, so the shared identity keeps its device name.
    identity.deviceName.clear();
    QNetworkRequest bare;
    QVERIFY(identity.apply_legacy_headers(bare));
    // An empty device name adds no header at all, rather than one with an empty value.
    QCOMPARE(bare.rawHeaderList().size(), 2);
    QCOMPARE(bare.rawHeader("User-Agent"), identity.userAgent);
    QCOMPARE(bare.rawHeader("X-MivraAPIVersion"), QByteArray("2.2"));

    identity.deviceName = QStringLiteral("K\u00f8kken");
    QNetworkRequest named;
    identity.apply_legacy_headers(named);
    // The device name is sent as UTF-8, so its second letter becomes the two bytes C3 B8, whereas
    // the User-Agent replaces such a letter.
    QCOMPARE(named.rawHeader("X-Mfs-DeviceName"), QStringLiteral("K\u00f8kken").toUtf8());
}

void ClientIdentityTest::setStoresSessionAndDeviceName()
{
    ClientIdentity::set(QStringLiteral("client-1"),
                        QStringLiteral("sid-1"),
                        QStringLiteral("Desk"));
    const ClientIdentity identity = client_identity();
    QCOMPARE(identity.clientId, QStringLiteral("client-1"));
    QCOMPARE(identity.sid, QStringLiteral("sid-1"));
    QCOMPARE(identity.deviceName, QStringLiteral("Desk"));
    // The values must reach the settings as well as the identity in memory.
    QCOMPARE(MWSettings::instance()->sid(), QStringLiteral("sid-1"));
    QCOMPARE(MWSettings::instance()->devName(), QStringLiteral("Desk"));

    ClientIdentity::set_api_base(QStringLiteral("https://api.example.net"));
    // The identity is fetched again, because the copy taken above does not follow later changes.
    QCOMPARE(client_identity().apiBase, QStringLiteral("https://api.example.net"));
    QCOMPARE(client_identity().clientId, MWSettings::instance()->clientId());
    ClientIdentity::set_flag(1);
    QCOMPARE(client_identity().flag, 1);
}

QTEST_GUILESS_MAIN(ClientIdentityTest)
#include "tst_clientidentity.moc"

// The certificate check of every new TLS connection: the server's own
// certificate must chain up to a trusted authority, with the rest of what the
// server sent only as intermediates, and must name the host.
#include "foundation/whitelabel.h"
#include "mftp/sslverify.h"
#include "support/testcertificate.h"

#include <QtTest>

using namespace TestSupport;

class SslVerifyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chains_data();
    void chains();
    void newAuthoritiesForgetEarlierVerdicts();
    void crashReportHost_data();
    void crashReportHost();

private:
    TestCertificate m_root;
    TestCertificate m_intermediate;
    TestCertificate m_foreignRoot;
};

void SslVerifyTest::initTestCase()
{
    m_root = TestCertificate::authority(QStringLiteral("Trusted Root"));
    m_intermediate =
        TestCertificate::issued(m_root, QStringLiteral("Trusted Intermediate"), {}, {}, true);
    m_foreignRoot = TestCertificate::authority(QStringLiteral("Foreign Root"));
    QVERIFY(!m_root.isNull() && !m_intermediate.isNull() && !m_foreignRoot.isNull());
    add_trusted_certificates({m_root.toQt()});
}

void SslVerifyTest::chains_data()
{
    QTest::addColumn<QList<QSslCertificate>>("chain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("passes");

    const TestCertificate direct = TestCertificate::issued(m_root,
                                                           QStringLiteral("fs.example.net"),
                                                           {QStringLiteral("fs.example.net")},
                                                           {QStringLiteral("127.0.0.1")});
    const TestCertificate viaIntermediate =
        TestCertificate::issued(m_intermediate,
                                QStringLiteral("api.example.net"),
                                {QStringLiteral("api.example.net")},
                                {});
    const TestCertificate viaIntermediate2 =
        TestCertificate::issued(m_intermediate,
                                QStringLiteral("api.example.net"),
                                {QStringLiteral("api.example.net")},
                                {});
    const TestCertificate wildcard = TestCertificate::issued(m_root,
                                                             QStringLiteral("wild"),
                                                             {QStringLiteral("*.example.net")},
                                                             {});
    const TestCertificate foreign = TestCertificate::issued(m_foreignRoot,
                                                            QStringLiteral("fs.example.net"),
                                                            {QStringLiteral("fs.example.net")},
                                                            {});
    const TestCertificate selfSigned = TestCertificate::authority(QStringLiteral("fs.example.net"));

    QTest::newRow("issued by the trusted root")
        << QList<QSslCertificate>{direct.toQt()} << "fs.example.net" << true;
    QTest::newRow("by IP address") << QList<QSslCertificate>{direct.toQt()} << "127.0.0.1" << true;
    QTest::newRow("wrong host name")
        << QList<QSslCertificate>{direct.toQt()} << "api.example.net" << false;
    QTest::newRow("wrong address") << QList<QSslCertificate>{direct.toQt()} << "127.0.0.2" << false;
    QTest::newRow("wildcard") << QList<QSslCertificate>{wildcard.toQt()} << "dl.example.net"
                              << true;
    QTest::newRow("intermediate sent along")
        << QList<QSslCertificate>{viaIntermediate.toQt(), m_intermediate.toQt(), m_root.toQt()}
        << "api.example.net" << true;
    QTest::newRow("intermediate missing")
        << QList<QSslCertificate>{viaIntermediate2.toQt()} << "api.example.net" << false;
    QTest::newRow("another authority")
        << QList<QSslCertificate>{foreign.toQt(), m_foreignRoot.toQt()} << "fs.example.net"
        << false;
    // A trusted root appended to a chain does not vouch for a leaf it did not sign.
    QTest::newRow("trusted root appended to a foreign chain")
        << QList<QSslCertificate>{foreign.toQt(), m_foreignRoot.toQt(), m_root.toQt()}
        << "fs.example.net" << false;
    QTest::newRow("self-signed") << QList<QSslCertificate>{selfSigned.toQt()} << "fs.example.net"
                                 << false;
    // An authority is no server certificate, even a trusted one.
    QTest::newRow("the trusted root itself")
        << QList<QSslCertificate>{m_root.toQt()} << "Trusted Root" << false;
    QTest::newRow("empty chain") << QList<QSslCertificate>{} << "fs.example.net" << false;
}

void SslVerifyTest::chains()
{
    QFETCH(QList<QSslCertificate>, chain);
    QFETCH(QString, host);
    QFETCH(bool, passes);
    QCOMPARE(verify_chain(chain, host), passes);
    if (!chain.isEmpty())
        QCOMPARE(sslverify::instance().isKnown(chain.first(), host), passes);
    // Asked again (from the remembered verdict when it passed), the same answer.
    QCOMPARE(verify_chain(chain, host), passes);
}

void SslVerifyTest::newAuthoritiesForgetEarlierVerdicts()
{
    const TestCertificate leaf =
        TestCertificate::issued(m_root, QStringLiteral("h"), {QStringLiteral("h.example.net")}, {});
    QVERIFY(verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));
    const std::vector<QSslCertificate> before = sslverify::instance().certificates();

    sslverify::instance().setCertificates({m_foreignRoot.toQt()});
    QVERIFY(!sslverify::instance().isKnown(leaf.toQt(), QStringLiteral("h.example.net")));
    QVERIFY(!verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));

    sslverify::instance().setCertificates(before);
    QVERIFY(verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));
}

void SslVerifyTest::crashReportHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("skipped");
    const QString domain =
        QStringLiteral("crashreports.") + WhiteLabel::instance()->organizationDomain();
    QTest::newRow("exact") << domain << true;
    QTest::newRow("letter case") << domain.toUpper() << true;
    QTest::newRow("below the domain") << QStringLiteral("eu.") + domain << true;
    QTest::newRow("domain inside another name")
        << domain + QStringLiteral(".attacker.net") << false;
    QTest::newRow("longer label") << QStringLiteral("evil") + domain << false;
    QTest::newRow("other host") << QStringLiteral("fs.")
                                       + WhiteLabel::instance()->organizationDomain()
                                << false;
}

void SslVerifyTest::crashReportHost()
{
    QFETCH(QString, host);
    QFETCH(bool, skipped);
    QCOMPARE(is_crash_report_host(host), skipped);
}

QTEST_GUILESS_MAIN(SslVerifyTest)
#include "tst_sslverify.moc"

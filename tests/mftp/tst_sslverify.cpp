// The certificate check of every new TLS connection: the server's own
// certificate must chain up to a trusted authority, with the rest of what the
// server sent only as intermediates, and must name the host.
#include "foundation/whitelabel.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/sslverify.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testcertificate.h"
#include "support/testservice.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestSupport;

// Runs the certificate check against chains made on the spot, both by direct calls to verify_chain
// and through a real HTTPS request that has to fail in its handshake. The first slot makes the
// authorities and puts one of them in the process-wide sslverify list, which the later chain cases
// depend on. Tests that replace this list save it first and put it back afterwards, because the
// slots run in one process and in their declared order. The crash report cases need no
// certificates and compare host names only.
class SslVerifyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chains_data();
    void chains();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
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
    // Signed by the root and used later to sign leaves. It carries no host names or addresses,
    // since it is never checked as a server's certificate.
    m_intermediate =
        TestCertificate::issued(m_root, QStringLiteral("Trusted Intermediate"), {}, {}, true);
    m_foreignRoot = TestCertificate::authority(QStringLiteral("Foreign Root"));
    QVERIFY(!m_root.isNull() && !m_intermediate.isNull() && !m_foreignRoot.isNull());
    // Only the root is installed. The intermediate has to arrive with a chain, and the foreign
    // root must stay unknown for its rows to be refused.
    add_trusted_certificates({m_root.toQt()});
}

void SslVerifyTest::chains_data()
{
    QTest::addColumn<QList<QSslCertificate>>("chain");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("reason"); // of a refusal, as logged; empty: any

    // Holds one DNS name and one IP address, so the same certificate serves the two matching rows
    // and the two mismatches, where nothing but the requested host differs.
    const TestCertificate direct = TestCertificate::issued(m_root,
                                                           QStringLiteral("fs.example.net"),
                                                           {QStringLiteral("fs.example.net")},
                                                           {QStringLiteral("127.0.0.1")});
    const TestCertificate viaIntermediate =
        TestCertificate::issued(m_intermediate,
                                QStringLiteral("api.example.net"),
                                {QStringLiteral("api.example.net")},
                                {});
    // A second leaf with the same host name. The row without the intermediate uses this one, so
    // the verdict remembered for the first leaf, which passes with its intermediate, cannot answer
    // for it.
    const TestCertificate viaIntermediate2 =
        TestCertificate::issued(m_intermediate,
                                QStringLiteral("api.example.net"),
                                {QStringLiteral("api.example.net")},
                                {});
    const TestCertificate wildcard = TestCertificate::issued(m_root,
                                                             QStringLiteral("wild"),
                                                             {QStringLiteral("*.example.net")},
                                                             {});
    // Names the requested host correctly, which leaves the issuer as the only ground for refusing
    // it.
    const TestCertificate foreign = TestCertificate::issued(m_foreignRoot,
                                                            QStringLiteral("fs.example.net"),
                                                            {QStringLiteral("fs.example.net")},
                                                            {});
    // The validity bounds are seconds relative to now: this one began 30 days ago and ended a
    // minute ago. The next one begins in an hour, so a slow run cannot make it valid.
    const TestCertificate expired =
        TestCertificate::issuedValid(m_root,
                                     QStringLiteral("old"),
                                     {QStringLiteral("old.example.net")},
                                     {},
                                     -30L * 86400,
                                     -60);
    const TestCertificate notYetValid =
        TestCertificate::issuedValid(m_root,
                                     QStringLiteral("new"),
                                     {QStringLiteral("new.example.net")},
                                     {},
                                     3600,
                                     30L * 86400);
    const TestCertificate selfSigned = TestCertificate::authority(QStringLiteral("fs.example.net"));

    QTest::newRow("issued by the trusted root")
        << QList<QSslCertificate>{direct.toQt()} << "fs.example.net" << true << QString();
    QTest::newRow("by IP address")
        << QList<QSslCertificate>{direct.toQt()} << "127.0.0.1" << true << QString();
    QTest::newRow("wrong host name") << QList<QSslCertificate>{direct.toQt()} << "api.example.net"
                                     << false << "hostname mismatch";
    QTest::newRow("wrong address")
        << QList<QSslCertificate>{direct.toQt()} << "127.0.0.2" << false << QString();
    QTest::newRow("wildcard") << QList<QSslCertificate>{wildcard.toQt()} << "dl.example.net" << true
                              << QString();
    // The root may be sent along too; it is trusted because it was installed, not because the
    // chain contains it.
    QTest::newRow("intermediate sent along")
        << QList<QSslCertificate>{viaIntermediate.toQt(), m_intermediate.toQt(), m_root.toQt()}
        << "api.example.net" << true << QString();
    QTest::newRow("intermediate missing") << QList<QSslCertificate>{viaIntermediate2.toQt()}
                                          << "api.example.net" << false << QString();
    QTest::newRow("another authority")
        << QList<QSslCertificate>{foreign.toQt(), m_foreignRoot.toQt()} << "fs.example.net" << false
        << QString();
    // A trusted root appended to a chain does not vouch for a leaf it did not sign.
    QTest::newRow("trusted root appended to a foreign chain")
        << QList<QSslCertificate>{foreign.toQt(), m_foreignRoot.toQt(), m_root.toQt()}
        << "fs.example.net" << false << QString();
    QTest::newRow("self-signed") << QList<QSslCertificate>{selfSigned.toQt()} << "fs.example.net"
                                 << false << QString();
    // An authority is no server certificate, even a trusted one.
    QTest::newRow("the trusted root itself")
        << QList<QSslCertificate>{m_root.toQt()} << "Trusted Root" << false << QString();
    QTest::newRow("expired leaf") << QList<QSslCertificate>{expired.toQt()} << "old.example.net"
                                  << false << "certificate has expired";
    QTest::newRow("leaf not yet valid")
        << QList<QSslCertificate>{notYetValid.toQt()} << "new.example.net" << false
        << "certificate is not yet valid";
    QTest::newRow("empty chain") << QList<QSslCertificate>{} << "fs.example.net" << false
                                 << QString();
}

void SslVerifyTest::chains()
{
    QFETCH(QList<QSslCertificate>, chain);
    QFETCH(QString, host);
    QFETCH(bool, passes);
    QFETCH(QString, reason);
    // Capturing starts before the first check, so that its refusal line is caught.
    LogCapture log;
    QCOMPARE(verify_chain(chain, host), passes);
    // A refusal is logged with its reason.
    const QStringList refusals =
        log.matching(QStringLiteral("Certificate for ") + host + " refused: ");
    // The condition reads as (passes or empty) ? 0 : 1. An empty chain is refused too, but without
    // this log line, as there is no certificate to report on.
    QCOMPARE(refusals.size(), passes || chain.isEmpty() ? 0 : 1);
    // Taking the first entry relies on the comparison above: every row with a reason is a refusal
    // of a non-empty chain, so exactly one line exists here.
    if (!reason.isEmpty())
        QVERIFY2(refusals.first().contains(reason), qPrintable(refusals.first()));
    // Only a pass is remembered; a refused leaf must stay unknown. An empty chain is left out
    // because it has no first element.
    if (!chain.isEmpty())
        QCOMPARE(sslverify::instance().isKnown(chain.first(), host), passes);
    // Asked again (from the remembered verdict when it passed), the same answer.
    QCOMPARE(verify_chain(chain, host), passes);
}

// A service whose certificate is out of its validity gets no request: the
// connection ends in the handshake, and the log says why.
void SslVerifyTest::refusedBeforeSending_data()
{
    // QFETCH demands the exact column type, so the rows use long literals; a plain -60 would be an
    // int and would not match.
    QTest::addColumn<long>("from");
    QTest::addColumn<long>("until");
    QTest::addColumn<QString>("reason");
    QTest::newRow("expired leaf") << -30L * 86400 << -60L << "The certificate has expired";
    QTest::newRow("leaf not yet valid")
        << 3600L << 30L * 86400 << "The certificate is not yet valid";
}

void SslVerifyTest::refusedBeforeSending()
{
    QFETCH(long, from);
    QFETCH(long, until);
    QFETCH(QString, reason);
    const TestCertificate authority = TestCertificate::authority(QStringLiteral("Service Root"));
    // The address matches the host of the request and the issuer gets trusted below, so the
    // validity period alone can make the check fail.
    const TestCertificate leaf = TestCertificate::issuedValid(authority,
                                                              QStringLiteral("127.0.0.1"),
                                                              {QStringLiteral("localhost")},
                                                              {QStringLiteral("127.0.0.1")},
                                                              from,
                                                              until);
    TestService service;
    service.setIdentity(authority, {leaf, {}});
    QVERIFY(service.start());
    QVERIFY(TLSConfig(authority.certificatePem()).isValid());
    // Taken after TLSConfig has run, so whatever the bundle installed stays part of the list that
    // is put back at the end.
    const std::vector<QSslCertificate> before = sslverify::instance().certificates();
    sslverify::instance().setCertificates({authority.toQt()});

    LogCapture log;
    {
        // The reply is declared after the manager and therefore destroyed before it. The other way
        // round, the manager would delete its child reply and the unique_ptr would delete it
        // again.
        MNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.post(QNetworkRequest(service.url(QStringLiteral("/mfs/u/delete-me"))),
                         QByteArray("x=1")));
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would run into the timeout.
        if (!reply->isFinished()) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(20000));
        }
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    }
    sslverify::instance().setCertificates(before);
    // Counted on the service's side: neither the request nor its body got past the handshake.
    QCOMPARE(service.requestCount(), 0);
    QCOMPARE(log.count(QStringLiteral("WARN MNAM - TLS check failed for 127.0.0.1: ") + reason), 1);
}

void SslVerifyTest::newAuthoritiesForgetEarlierVerdicts()
{
    const TestCertificate leaf =
        TestCertificate::issued(m_root, QStringLiteral("h"), {QStringLiteral("h.example.net")}, {});
    // Puts a passing verdict in the memory, which the change of authorities then has to clear.
    QVERIFY(verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));
    const std::vector<QSslCertificate> before = sslverify::instance().certificates();

    sslverify::instance().setCertificates({m_foreignRoot.toQt()});
    // Asked before verify_chain runs again, so it shows that replacing the list itself dropped the
    // verdict.
    QVERIFY(!sslverify::instance().isKnown(leaf.toQt(), QStringLiteral("h.example.net")));
    QVERIFY(!verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));

    sslverify::instance().setCertificates(before);
    // With the earlier list back, the same leaf passes again: the refusal in between has not stuck
    // to it.
    QVERIFY(verify_chain({leaf.toQt()}, QStringLiteral("h.example.net")));
}

void SslVerifyTest::crashReportHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("skipped");
    // Built from the configured organization domain, so the rows hold for any branding.
    const QString domain =
        QStringLiteral("crashreports.") + WhiteLabel::instance()->organizationDomain();
    QTest::newRow("exact") << domain << true;
    QTest::newRow("letter case") << domain.toUpper() << true;
    QTest::newRow("below the domain") << QStringLiteral("eu.") + domain << true;
    // Contains the whole domain but ends in another one, so searching for the domain anywhere in
    // the host would wrongly match.
    QTest::newRow("domain inside another name")
        << domain + QStringLiteral(".attacker.net") << false;
    // Ends with the very same characters, but no dot precedes them. A match below the domain has
    // to start at a label boundary, as in the "eu." row.
    QTest::newRow("longer label") << QStringLiteral("evil") + domain << false;
    // Shares the organization's domain without the crashreports label, so ordinary service hosts
    // are not skipped.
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

// The guiless main still creates a QCoreApplication, whose event loop the network test needs.
QTEST_GUILESS_MAIN(SslVerifyTest)
#include "tst_sslverify.moc"

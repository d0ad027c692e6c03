// Installing the certificate bundle: afterwards exactly its authorities are
// trusted, by Qt's own check and by the connection check alike.
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/net/sslverify.h"
#include "mftp/net/tlsconfig.h"
#include "support/logcapture.h"
#include "support/testservice.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTest>

using namespace TestSupport;

// Checks what TLSConfig leaves behind in two process-wide places, Qt's default SSL configuration
// and the sslverify list, and then tries the result on two local services with different
// authorities. The slots depend on their order: the unusable bundles come first, while the
// sslverify list is still empty, and the test that installs an authority comes last.
class TlsConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void bundlesWithoutCertificates_data();
    void bundlesWithoutCertificates();
    void builtInBundle();
    void trustsOnlyTheBundle();

private:
    static QNetworkReply *fetch(MNetworkAccessManager &manager, const QUrl &url);
};

QNetworkReply *TlsConfigTest::fetch(MNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        spy.wait(20000);
    }
    // Deletion waits for the event loop, so the caller can still read the reply, but only until
    // the next fetch, whose wait runs the loop.
    reply->deleteLater();
    return reply;
}

void TlsConfigTest::bundlesWithoutCertificates_data()
{
    QTest::addColumn<QByteArray>("bundle");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("comments only") << QByteArray("##\n## Bundle of CA Root Certificates\n##\n");
}

void TlsConfigTest::bundlesWithoutCertificates()
{
    QFETCH(QByteArray, bundle);
    LogCapture log;
    const QList<QSslCertificate> before =
        QSslConfiguration::defaultConfiguration().caCertificates();
    // The outcome shows in isValid, which logs a warning on each failing call; hence the count of
    // one here and two after the repeat.
    TLSConfig config(bundle);
    QVERIFY(!config.isValid());
    QCOMPARE(log.count(QStringLiteral("WARN TLSCFG - Invalid certificate bundle")), 1);
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    QVERIFY(sslverify::instance().certificates().empty());
    // The protocol minimum holds even without a usable bundle.
    QCOMPARE(QSslConfiguration::defaultConfiguration().protocol(), QSsl::TlsV1_2OrLater);
    // Not settled: a second call tries again.
    QVERIFY(!config.isValid());
    QCOMPARE(log.count(QStringLiteral("Invalid certificate bundle")), 2);
}

void TlsConfigTest::builtInBundle()
{
    // A value inherited from the environment could add certificates and spoil the base count.
    qunsetenv("MIVRA_DEV_CA_FILE");
    const QByteArray bundle = root_bundle();
    const int builtIn = QSslCertificate::fromData(bundle, QSsl::Pem).size();
    // A lower bound rather than an exact number, so that updating the bundle does not break the
    // test.
    QVERIFY2(builtIn > 50, qPrintable(QString::number(builtIn)));

#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    const TestCertificate extra = TestCertificate::authority(QStringLiteral("Extra"));
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(extra.certificatePem());
    // Writes out the buffered data, since root_bundle reads the file by its name.
    file.flush();
    qputenv("MIVRA_DEV_CA_FILE", file.fileName().toLocal8Bit());
    const QList<QSslCertificate> withExtra = QSslCertificate::fromData(root_bundle(), QSsl::Pem);
    qunsetenv("MIVRA_DEV_CA_FILE");
    QCOMPARE(withExtra.size(), builtIn + 1);
    // The extra authority is appended after the built-in ones, none of which it replaces.
    QCOMPARE(withExtra.last(), extra.toQt());
#endif
}

void TlsConfigTest::trustsOnlyTheBundle()
{
    TestService trusted;
    TestService foreign;
    QVERIFY(trusted.start());
    QVERIFY(foreign.start());

    LogCapture log;
    {
        TLSConfig config(trusted.authority().certificatePem());
        QVERIFY(config.isValid());
        // The second call must not install again: the version line below is counted once.
        QVERIFY(config.isValid());
    }
    QCOMPARE(log.count(QStringLiteral("INFO TLSCFG - Version : OpenSSL")), 1);
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(),
             QList<QSslCertificate>{trusted.authorityCertificate()});
    QCOMPARE(sslverify::instance().certificates().size(), size_t(1));
    // Nothing older than TLS 1.2 is offered or accepted.
    QCOMPARE(QSslConfiguration::defaultConfiguration().protocol(), QSsl::TlsV1_2OrLater);

    MNetworkAccessManager manager;
    QNetworkReply *good = fetch(manager, trusted.url(QStringLiteral("/mfs/none")));
    // A "not found" answer is the success here, because it can only come after a completed
    // handshake.
    QCOMPARE(good->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(trusted.requestCount(), 1);
    const QSsl::SslProtocol spoken = good->sslConfiguration().sessionProtocol();
    QVERIFY2(spoken == QSsl::TlsV1_2 || spoken == QSsl::TlsV1_3,
             qPrintable(QString::number(spoken)));

    QNetworkReply *bad = fetch(manager, foreign.url(QStringLiteral("/mfs/none")));
    QCOMPARE(bad->error(), QNetworkReply::SslHandshakeFailedError);
    // The refusal came before any request reached the foreign service.
    QCOMPARE(foreign.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TlsConfigTest)
#include "tst_tlsconfig.moc"

#include "mftp/net/tlsconfig.h"

#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "mftp/net/sslverify.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {
const Log::LoggerRef tlsConfigLog("TLSCFG");
}

// Outside any namespace, as Qt's resource initialisation requires.
static void initBundleResource()
{
    Q_INIT_RESOURCE(root_bundle);
}

TLSConfig::TLSConfig(const QByteArray &bundle, QObject *parent)
    : QObject(parent)
    , m_bundle(bundle)
{}

bool TLSConfig::isValid()
{
    if (m_state == Installed)
        return true;
    if (m_state == Invalid)
        return false;
    return validate();
}

bool TLSConfig::validate()
{
    OPENSSL_init_ssl(0, nullptr);
    MLOG_INFO(tlsConfigLog,
              QStringLiteral("Version : %1").arg(QLatin1String(OpenSSL_version(OPENSSL_VERSION))));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!QSslSocket::supportsSsl() || configuration.isNull()) {
        m_state = Invalid;
        return false;
    }
    // TLS 1.2 at least, for every connection that takes the default
    // configuration (all of the program's): older versions are refused
    // whatever a server or a man in the middle offers.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QSslConfiguration::setDefaultConfiguration(configuration);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(m_bundle, QSsl::Pem);
    if (certificates.isEmpty()) {
        MLOG_WARN(tlsConfigLog, QStringLiteral("Invalid certificate bundle"));
        return false;
    }
    // Setting the list explicitly also stops Qt from loading the system's
    // authorities on demand: only the bundle is trusted.
    configuration.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    add_trusted_certificates(certificates);
    m_state = Installed;
    return true;
}

QByteArray root_bundle()
{
    initBundleResource();
    QFile resource(QStringLiteral(":root_bundle"));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    QByteArray bundle = resource.readAll();
    resource.close();
    // The development edition also trusts the test service's authority;
    // the release edition names no such file.
    const QString extra = WhiteLabel::extraCaFile();
    if (!extra.isEmpty()) {
        QFile file(extra);
        if (file.open(QIODevice::ReadOnly)) {
            bundle += '\n';
            bundle += file.readAll();
        } else {
            MLOG_WARN(tlsConfigLog,
                      QStringLiteral("Unable to read the extra authority %1").arg(extra));
        }
    }
    return bundle;
}

bool setup_tls()
{
    const QByteArray bundle = root_bundle();
    if (bundle.isEmpty()) {
        MLOG_ERROR(tlsConfigLog, QStringLiteral("Unable to read certificates"));
        return false;
    }
    TLSConfig configuration(bundle);
    return configuration.isValid();
}

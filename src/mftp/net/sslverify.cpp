/*
 * Decides through OpenSSL whether a server's certificate chain is good for a host, and remembers
 * the pairs of leaf and host that passed. A connection's chain is first looked up among those
 * verdicts and goes through the full verification only when none fits. Authorities are gathered in
 * a separate list that only grows, and the whole of it is handed to the verifier at each addition,
 * which drops the verdicts. They must be installed before the first check, since with none no
 * chain can pass.
 */
#include "mftp/net/sslverify.h"

#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMutexLocker>
#include <QtDebug>

#include <memory>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

const Log::LoggerRef sslVerifyLog("MNAM");

// The crash-report service's domain, below the edition's own. Its
// connections skip this verifier.
QString crashReportDomain()
{
    return QStringLiteral("crashreports.") + WhiteLabel::instance()->organizationDomain().toLower();
}

struct TrustedList
{
    QMutex mutex; // guards certificates
    QList<QSslCertificate> certificates;
};

TrustedList &trustedList()
{
    static TrustedList *list = new TrustedList; // lives until the process ends
    return *list;
}

X509 *handleOf(const QSslCertificate &certificate)
{
    // The pointer is borrowed: the QSslCertificate keeps ownership, so it must outlive the use of
    // the handle.
    return static_cast<X509 *>(certificate.handle());
}

} // namespace

sslverify &sslverify::instance()
{
    static sslverify *verifier = new sslverify; // lives until the process ends
    return *verifier;
}

void sslverify::setCertificates(const std::vector<QSslCertificate> &list)
{
    // The list and the cache change under one lock, so no thread can see new authorities together
    // with old verdicts.
    QMutexLocker locker(&m_lock);
    m_trusted = list;
    // A verdict holds only for the authorities it was reached with.
    m_verified.clear();
}

std::vector<QSslCertificate> sslverify::certificates() const
{
    QMutexLocker locker(&m_lock);
    return m_trusted;
}

bool sslverify::isKnown(const QSslCertificate &leaf, const QString &host) const
{
    // A verdict holds only while the leaf is valid: an expired one is
    // verified again, and refused.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (leaf.isNull() || now < leaf.effectiveDate() || now > leaf.expiryDate())
        return false;
    QMutexLocker locker(&m_lock);
    for (const Verdict &verdict : m_verified) {
        // The host is compared exactly, so another spelling of the same name merely costs one more
        // verification.
        if (verdict.host == host && verdict.leaf == leaf)
            return true;
    }
    return false;
}

bool sslverify::verify(const QSslCertificate &leaf,
                       const QList<QSslCertificate> &intermediates,
                       const QString &host)
{
    // Held to the end, so the authorities cannot change between the check and the recording of its
    // verdict. The mutex is not recursive: calling isKnown() or certificates() from here would
    // deadlock.
    QMutexLocker locker(&m_lock);
    if (leaf.isNull() || host.isEmpty())
        return false;

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    if (!store) {
        qWarning("unable to create x509_store");
        return false;
    }
    // One authority that cannot be added fails the whole check; it does not go on with a partial
    // store.
    for (const QSslCertificate &certificate : m_trusted) {
        if (!handleOf(certificate)
            || X509_STORE_add_cert(store.get(), handleOf(certificate)) != 1) {
            qWarning("unable to add certificate to store");
            return false;
        }
    }
    const auto freeStack = [](STACK_OF(X509) * stack) {
        // Frees the stack alone, not the certificates in it, which still belong to their
        // QSslCertificate objects.
        sk_X509_free(stack);
    };
    std::unique_ptr<STACK_OF(X509), decltype(freeStack)> untrusted(sk_X509_new_null(), freeStack);
    for (const QSslCertificate &certificate : intermediates) {
        if (handleOf(certificate))
            sk_X509_push(untrusted.get(), handleOf(certificate));
    }
    // Declared after the store and the stack so that it is destroyed before them: it keeps
    // pointers to both.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    if (!context || !untrusted
        || X509_STORE_CTX_init(context.get(), store.get(), handleOf(leaf), untrusted.get()) != 1) {
        qWarning("unable to initialize store context");
        return false;
    }
    // Demands a chain fit for a TLS server, so a certificate restricted to client use is refused.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context.get());
    const QByteArray name = host.toUtf8();
    // Address text has to be matched against the certificate's IP entries, and a name against its
    // DNS names, hence the two setters.
    const bool isAddress = !QHostAddress(host).isNull();
    const int named = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                                : X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size());
    // Going on without the name set would let a certificate issued for some other host pass.
    if (named != 1) {
        qWarning("unable to initialize store context");
        return false;
    }
    if (X509_verify_cert(context.get()) != 1) {
        const int code = X509_STORE_CTX_get_error(context.get());
        MLOG_WARN(sslVerifyLog,
                  QStringLiteral("Certificate for %1 refused: %2 (%3)")
                      .arg(host,
                           QString::fromUtf8(X509_verify_cert_error_string(code)),
                           QString::number(code)));
        return false;
    }
    // Only passes are kept; a refused chain is verified afresh each time. Two threads may both
    // miss the cache and store the same pair twice, which the lookup tolerates.
    m_verified.push_back({leaf, host});
    return true;
}

void add_trusted_certificates(const QList<QSslCertificate> &list)
{
    TrustedList &trusted = trustedList();
    std::vector<QSslCertificate> all;
    {
        // The block ends this lock before the verifier takes its own, so the two are not held
        // together.
        QMutexLocker locker(&trusted.mutex);
        trusted.certificates.append(list);
        all.assign(trusted.certificates.cbegin(), trusted.certificates.cend());
    }
    sslverify::instance().setCertificates(all);
}

bool verify_chain(const QList<QSslCertificate> &chain, const QString &host)
{
    if (chain.isEmpty())
        return false;
    sslverify &verifier = sslverify::instance();
    const QSslCertificate &leaf = chain.first();
    // isKnown() has released the verifier's lock by the time verify() takes it. For a chain of the
    // leaf alone, mid(1) is an empty list.
    return verifier.isKnown(leaf, host) || verifier.verify(leaf, chain.mid(1), host);
}

bool is_crash_report_host(const QString &host)
{
    const QString name = host.toLower();
    const QString domain = crashReportDomain();
    // The added dot keeps the match to whole labels: below "crashreports.example.com",
    // "a.crashreports.example.com" matches and "xcrashreports.example.com" does not.
    return name == domain || name.endsWith(QLatin1Char('.') + domain);
}

/*
 * Makes X.509 certificates with their private keys through OpenSSL, and turns them to and from
 * PEM. The authority and issuing methods all go through build, which creates a new key, fills in
 * the certificate and signs it, with its own key or the issuer's. An authority is thus made first
 * and then passed in to issue others. A method that fails returns an object whose certificate and
 * key are both empty.
 */
#include "support/testcertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace TestSupport {

namespace {

// Takes over the caller's reference and frees it with the last copy. A null pointer may be wrapped
// too: the result tests false, which is how build notices a failed allocation.
std::shared_ptr<X509> wrapCert(X509 *cert)
{
    return std::shared_ptr<X509>(cert, X509_free);
}

std::shared_ptr<EVP_PKEY> wrapKey(EVP_PKEY *key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> makeKey()
{
    return wrapKey(EVP_EC_gen("P-256"));
}

// The value is in the syntax of OpenSSL's configuration files, where a leading "critical," marks
// the extension critical. The context carries issuer and subject because the key identifiers are
// worked out from those certificates. X509_add_ext stores a copy, so the extension is freed here
// whether or not it was added.
bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Builds and signs a certificate; `issuer` null means self-signed.
// Valid from a day ago, so that clock differences never matter.
constexpr long DefaultFrom = -24 * 3600;
// Thirty days, 2592000 seconds, counted from the moment of creation like the start.
constexpr long DefaultUntil = 30L * 24 * 3600;

// Both outputs are assigned only at the very end, so on failure they stay as the caller passed
// them. An issuer together with isAuthority makes an intermediate authority.
bool build(const TestCertificate *issuer,
           const QString &commonName,
           const QStringList &dnsNames,
           const QStringList &ipAddresses,
           bool isAuthority,
           std::shared_ptr<X509> &certOut,
           std::shared_ptr<EVP_PKEY> &keyOut,
           long fromSeconds = DefaultFrom,
           long untilSeconds = DefaultUntil)
{
    std::shared_ptr<EVP_PKEY> key = makeKey();
    std::shared_ptr<X509> cert = wrapCert(X509_new());
    if (!key || !cert)
        return false;

    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the number positive in its encoding without an extra zero byte: a
    // first byte of 0xff becomes 0x7f, and the serial fits in 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), untilSeconds);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name,
                               "O",
                               MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Mivra test run"),
                               -1,
                               -1,
                               0);
    X509_NAME_add_entry_by_txt(name,
                               "CN",
                               MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.constData()),
                               -1,
                               -1,
                               0);

    // When self-signed, the certificate is its own issuer, so its subject name must be complete
    // before it is copied as the issuer name below.
    X509 *issuerCert = issuer ? issuer->x509() : cert.get();
    EVP_PKEY *signingKey = issuer ? issuer->key() : key.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));

    bool ok = true;
    if (isAuthority) {
        ok &= addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        ok &= addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok &= addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        ok &= addExtension(cert.get(),
                           issuerCert,
                           NID_key_usage,
                           "critical,digitalSignature,keyEncipherment");
        ok &= addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    }
    // "hash" is computed from the certificate's public key, so it must come after X509_set_pubkey.
    ok &= addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // "keyid:always" makes the extension fail if the issuer has no subject key identifier.
    // Certificates built here have one, while one loaded through fromPem has to bring its own.
    if (issuer)
        ok &= addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    QStringList alt;
    for (const QString &dns : dnsNames)
        alt << QStringLiteral("DNS:") + dns;
    for (const QString &ip : ipAddresses)
        alt << QStringLiteral("IP:") + ip;
    if (!alt.isEmpty())
        ok &= addExtension(cert.get(),
                           issuerCert,
                           NID_subject_alt_name,
                           alt.join(QLatin1Char(',')).toLatin1());

    // Signing comes last because the signature covers all fields and extensions; a change after it
    // would make the signature invalid. X509_sign returns the signature's size, or 0 on failure.
    if (!ok || X509_sign(cert.get(), signingKey, EVP_sha256()) <= 0)
        return false;
    certOut = cert;
    keyOut = key;
    return true;
}

// Consumes the BIO. The data pointer leads into the BIO's own memory, so the text is copied before
// the BIO is freed.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray text(data, static_cast<int>(size));
    BIO_free(bio);
    return text;
}

} // namespace

TestCertificate TestCertificate::authority(const QString &commonName)
{
    TestCertificate result;
    build(nullptr, commonName, {}, {}, true, result.m_cert, result.m_key);
    return result;
}

TestCertificate TestCertificate::issued(const TestCertificate &issuer,
                                        const QString &commonName,
                                        const QStringList &dnsNames,
                                        const QStringList &ipAddresses,
                                        bool isAuthority)
{
    TestCertificate result;
    // A null issuer must stop here: build takes a null pointer to mean self-signed, but an empty
    // object would give it no certificate or key to sign with.
    if (issuer.isNull())
        return result;
    build(&issuer, commonName, dnsNames, ipAddresses, isAuthority, result.m_cert, result.m_key);
    return result;
}

// The limits are seconds relative to now and may be negative: -7200 and -3600 give a certificate
// that expired an hour ago. The result is never an authority.
TestCertificate TestCertificate::issuedValid(const TestCertificate &issuer,
                                             const QString &commonName,
                                             const QStringList &dnsNames,
                                             const QStringList &ipAddresses,
                                             long fromSeconds,
                                             long untilSeconds)
{
    TestCertificate result;
    if (issuer.isNull())
        return result;
    build(&issuer,
          commonName,
          dnsNames,
          ipAddresses,
          false,
          result.m_cert,
          result.m_key,
          fromSeconds,
          untilSeconds);
    return result;
}

TestCertificate TestCertificate::fromPem(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    TestCertificate result;
    BIO *certBio = BIO_new_mem_buf(certificatePem.constData(), certificatePem.size());
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    // The pair is accepted only if the private key belongs to the certificate's public key.
    // Otherwise both are freed by hand, as no shared pointer owns them yet; either may be null,
    // which the free functions accept.
    if (cert && key && X509_check_private_key(cert, key) == 1) {
        result.m_cert = wrapCert(cert);
        result.m_key = wrapKey(key);
    } else {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    return result;
}

QByteArray TestCertificate::certificatePem() const
{
    if (!m_cert)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_cert.get());
    return bioText(bio);
}

// No cipher or passphrase is given, so the key is written unencrypted. Without a key the result is
// empty.
QByteArray TestCertificate::privateKeyPem() const
{
    if (!m_key)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

// Goes through PEM, a form that both OpenSSL and Qt read; an empty object gives a null
// QSslCertificate.
QSslCertificate TestCertificate::toQt() const
{
    return QSslCertificate(certificatePem(), QSsl::Pem);
}

} // namespace TestSupport

#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace TestSupport {

// A key pair with its X.509 certificate, made with OpenSSL for one test run:
// a certificate authority, or a certificate that such an authority issued
// for some host names and IP addresses. Keys are P-256 EC keys, which are
// quick to make. A plain value: copies share the OpenSSL objects, which are
// never changed after creation, so copies may be read from any thread.
class TestCertificate
{
public:
    TestCertificate() = default;

    // A self-signed authority that may sign certificates.
    static TestCertificate authority(const QString &commonName);
    // A certificate signed by `issuer` for the given DNS names and IP
    // addresses (both go into subjectAltName). With `isAuthority` it may
    // sign further certificates (an intermediate authority).
    static TestCertificate issued(const TestCertificate &issuer,
                                  const QString &commonName,
                                  const QStringList &dnsNames,
                                  const QStringList &ipAddresses,
                                  bool isAuthority = false);
    // The same, valid from `fromSeconds` to `untilSeconds` relative to now
    // (negative: in the past), for expired and not yet valid certificates.
    static TestCertificate issuedValid(const TestCertificate &issuer,
                                       const QString &commonName,
                                       const QStringList &dnsNames,
                                       const QStringList &ipAddresses,
                                       long fromSeconds,
                                       long untilSeconds);
    // Reads a certificate and its private key from PEM texts; null on failure.
    static TestCertificate fromPem(const QByteArray &certificatePem, const QByteArray &keyPem);

    bool isNull() const { return !m_cert || !m_key; }
    QByteArray certificatePem() const;
    QByteArray privateKeyPem() const;
    QSslCertificate toQt() const;

    X509 *x509() const { return m_cert.get(); }
    EVP_PKEY *key() const { return m_key.get(); }

private:
    std::shared_ptr<X509> m_cert;
    std::shared_ptr<EVP_PKEY> m_key;
};

// What a TLS server presents: its own certificate and key, then the
// intermediate authorities it sends along (nearest to the leaf first).
struct TlsIdentity
{
    TestCertificate leaf;
    QList<TestCertificate> chain;
};

} // namespace TestSupport

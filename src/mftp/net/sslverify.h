#pragma once

#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>

#include <vector>

// The process-wide certificate verifier over OpenSSL's X.509 store. It holds
// the trusted authorities of the build (the certificate bundle, plus the
// development edition's extra authority) and decides whether a server's
// certificate chain is good for a host: the server's own certificate must
// chain up to one of them, the other certificates the server sent serving
// only as intermediates, and it must be issued for that host name or
// address. Every MNetworkAccessManager asks it about each new TLS connection.
//
// One instance, created on first use and never destroyed; any thread may call
// it (one mutex guards the trusted list and the cache of verdicts).
class sslverify
{
public:
    static sslverify &instance();

    // Replaces the trusted authorities; forgets every earlier verdict.
    void setCertificates(const std::vector<QSslCertificate> &list);
    std::vector<QSslCertificate> certificates() const;

    // True when this leaf already passed for this host.
    bool isKnown(const QSslCertificate &leaf, const QString &host) const;
    // Verifies `leaf` for `host` against the trusted authorities with
    // `intermediates` as untrusted helpers; remembers a pass.
    bool verify(const QSslCertificate &leaf,
                const QList<QSslCertificate> &intermediates,
                const QString &host);

private:
    sslverify() = default;

    struct Verdict
    {
        QSslCertificate leaf;
        QString host;
    };

    mutable QMutex m_lock; // guards m_trusted and m_verified
    std::vector<QSslCertificate> m_trusted;
    std::vector<Verdict> m_verified;
};

// Appends the certificates to the process-wide trusted list and hands the
// whole list to the verifier. Called when the certificate bundle is installed.
void add_trusted_certificates(const QList<QSslCertificate> &list);

// The check of one connection: the chain as the server sent it (its own
// certificate first) for the host the client asked for. An empty chain fails.
bool verify_chain(const QList<QSslCertificate> &chain, const QString &host);

// True when the host is the crash-report service's host ("crashreports." and
// the edition's domain) or below it, compared by whole labels, never as a
// substring; those connections are not checked by the verifier (Qt's own
// check stays).
bool is_crash_report_host(const QString &host);

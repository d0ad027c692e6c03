#pragma once

#include <QByteArray>
#include <QObject>

// Makes a bundle of certificate authorities (PEM) the only ones the client
// trusts, and TLS 1.2 the oldest protocol it speaks: the authorities and
// protocol of Qt's process-wide default TLS configuration,
// used by every connection that sets none of its own, and the trusted list of
// the network access manager's certificate check (sslverify). Run once on the
// GUI thread at start-up, before the first request; the object itself may be
// dropped afterwards, the configuration stays for the life of the process.
class TLSConfig : public QObject
{
    Q_OBJECT

public:
    explicit TLSConfig(const QByteArray &bundle, QObject *parent = nullptr);

    // The result of the first successful or final validation; validates on
    // the first call (and again after an empty bundle).
    bool isValid();
    // Installs the bundle; false when Qt has no TLS support or the bundle
    // holds no certificate (then only the protocol minimum is set).
    bool validate();

private:
    enum State { Unchecked = 0, Installed = 1, Invalid = 2 };

    int m_state = Unchecked;
    QByteArray m_bundle;
};

// The bundle compiled into the program (":root_bundle", made at build time
// from the system's list of certificate authorities) followed, in the
// development edition, by the authority file its environment names. Empty
// when the resource cannot be read.
QByteArray root_bundle();

// The application's TLS step: installs root_bundle() through TLSConfig.
// Logs "Unable to read certificates" and returns false when the resource
// cannot be read.
bool setup_tls();

#pragma once

#include "foundation/rsacrypt.h"

#include <QByteArray>
#include <QMutex>

#include <memory>

namespace mauth {

// Enciphers the values of the credential store: a value is cut into slices
// of at most 200 bytes, each slice (up to a zero byte) plus a zero terminator
// becomes one 256-byte RSA block of the key pair in MWSettings::rsaKeys.
// Deciphering drops a block that does not decipher (and a short tail), so a
// damaged file reads as fewer bytes, never as other bytes. Values must not
// hold zero bytes (stored values are JSON text).
//
// Copies share one key holder; an RsaCrypt serves one thread at a time, so
// every use of it (the first one loads the key) is under the holder's lock.
// Any thread.
class crypton
{
public:
    // With the key pair of the settings (MWSettings::rsaKeys).
    crypton();
    explicit crypton(const RsaCrypt::Keys &keys);

    QByteArray encrypt(const QByteArray &clear) const;
    QByteArray decrypt(const QByteArray &cipher) const;

    static constexpr int SliceSize = 200;
    static constexpr int BlockSize = 256;

private:
    struct Holder
    {
        explicit Holder(const RsaCrypt::Keys &keys)
            : rsa(keys)
        {}
        QMutex mutex; // guards rsa: its keys load on first use
        RsaCrypt rsa;
    };
    std::shared_ptr<Holder> m_holder;
};

} // namespace mauth

/*
 * Turns a value into a run of fixed-size RSA blocks and back, with the shared holder's lock kept
 * for the whole value.
 */
#include "auth/crypton.h"

#include "foundation/settings/mwsettings.h"

#include <QMutexLocker>

namespace mauth {

crypton::crypton()
    : crypton(MWSettings::instance()->rsaKeys())
{}

crypton::crypton(const RsaCrypt::Keys &keys)
    : m_holder(std::make_shared<Holder>(keys))
{}

QByteArray crypton::encrypt(const QByteArray &clear) const
{
    // Without this check an empty value would still give 0 / 200 + 1 = 1 slice, and so a block.
    if (clear.isEmpty())
        return clear;
    // A length that is a multiple of the slice size gets a last, empty slice.
    const int slices = clear.size() / SliceSize + 1;
    QByteArray cipher;
    // For example, 450 bytes give 3 slices of 200, 200 and 50 bytes, so 768 bytes are reserved.
    cipher.reserve(slices * BlockSize);
    QMutexLocker locker(&m_holder->mutex);
    for (int i = 0; i < slices; ++i)
        cipher.append(m_holder->rsa.encrypt(clear.mid(i * SliceSize, SliceSize)));
    return cipher;
}

QByteArray crypton::decrypt(const QByteArray &cipher) const
{
    if (cipher.isEmpty())
        return cipher;
    QMutexLocker locker(&m_holder->mutex);
    if (!m_holder->rsa.loadPrivateKey()) {
        qCritical("Unable to load RSA private key");
        return QByteArray();
    }
    QByteArray clear;
    for (int offset = 0; offset < cipher.size(); offset += BlockSize)
        clear.append(m_holder->rsa.decrypt(cipher.mid(offset, BlockSize)));
    return clear;
}

} // namespace mauth

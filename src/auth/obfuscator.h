#pragma once

#include "auth/crypton.h"
#include "auth/mauthconfig.h"

#include <QCryptographicHash>
#include <QString>

#include <memory>

namespace mauth {

// The cipher of the credential store: mauth::crypton.
class mauth_crypto
{
public:
    explicit mauth_crypto(crypton cipher = crypton())
        : m_cipher(std::move(cipher))
    {}
    QByteArray encode(const QByteArray &clear) const { return m_cipher.encrypt(clear); }
    QByteArray decode(const QByteArray &stored) const { return m_cipher.decrypt(stored); }

private:
    crypton m_cipher;
};

// The credential store over raw read and write functions (which keep bytes
// under a name, for example as files of the data folder's "db"): a key is
// named by the lower-case hexadecimal SHA-1 of its UTF-8 text and its value
// is kept enciphered, so neither the key nor the value shows on disk. An
// absent or undecipherable value reads as empty. Any thread, as far as the
// raw functions allow.
template<typename Crypto>
class obfuscator
{
public:
    obfuscator(Crypto crypto, read_func rawRead, write_func rawWrite)
        : m_crypto(std::move(crypto))
        , m_read(std::move(rawRead))
        , m_write(std::move(rawWrite))
    {}

    static QString name(const QString &key)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    QByteArray get(const QString &key) const { return m_crypto.decode(m_read(name(key))); }
    void set(const QString &key, const QByteArray &value) const
    {
        m_write(name(key), m_crypto.encode(value));
    }

    // The read and write functions of mauth::setup, holding the store.
    static read_func reader(std::shared_ptr<const obfuscator> store)
    {
        return [store](const QString &key) {
            return store->get(key);
        };
    }
    static write_func writer(std::shared_ptr<const obfuscator> store)
    {
        return [store](const QString &key, const QByteArray &value) {
            store->set(key, value);
        };
    }

private:
    Crypto m_crypto;
    read_func m_read;
    write_func m_write;
};

} // namespace mauth

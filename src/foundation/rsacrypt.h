#pragma once

#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

// One-block RSA encryption of stored secrets (PKCS #1 v1.5 padding): the
// settings store keeps passwords as the Base64 text of one block, 344
// characters with a 2048-bit key. Values are encrypted with the public key
// and decrypted with the private key, which is protected by a pass phrase.
//
// The key pair built into the program (":/sec/public.key",
// ":/sec/private.key" and a built-in pass phrase) is only the default: the
// settings store can hand over other keys (MWSettings::rsaKeys), so no
// secret has to live in the program.
//
// A record used by one thread at a time, which loads each key on first use:
// the settings store makes one per operation; the credential store
// (mauth::crypton) keeps one for its life and serialises its use with a
// lock. Reports go to qCritical.
class RsaCrypt
{
public:
    struct Keys
    {
        QByteArray publicKey;  // PEM, SubjectPublicKeyInfo; empty: the built-in key
        QByteArray privateKey; // PEM, encrypted; empty: the built-in key
        QByteArray passPhrase; // Base64 text of the private key's pass phrase
    };

    // With the built-in key pair and pass phrase.
    RsaCrypt();
    explicit RsaCrypt(const Keys &keys);
    ~RsaCrypt();
    RsaCrypt(const RsaCrypt &) = delete;
    RsaCrypt &operator=(const RsaCrypt &) = delete;

    // The built-in key texts and pass phrase (Base64).
    static QByteArray builtInPublicKey();
    static QByteArray builtInPrivateKey();
    static QByteArray builtInPassPhrase();

    // Load the key once per record; true when it is (already) loaded.
    bool loadPublicKey();
    bool loadPrivateKey();

    // The plaintext up to its first zero byte, plus a zero terminator, as one
    // ciphertext block of the key's size. Empty when the key cannot be loaded
    // or the plaintext does not fit one block (key size minus 11 bytes).
    QByteArray encrypt(const QByteArray &clear);
    // The plaintext of one block up to its first zero byte; empty when the key
    // cannot be loaded or the block does not decrypt.
    QByteArray decrypt(const QByteArray &block);

    // Releases the loaded keys.
    void free();

private:
    Keys m_keys;
    EVP_PKEY *m_publicKey = nullptr;
    EVP_PKEY *m_privateKey = nullptr;
};

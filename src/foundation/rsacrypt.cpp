#include "foundation/rsacrypt.h"

#include <QFile>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// The key files are compiled into this static library; referencing their
// initialiser keeps the linker from dropping them.
static void initKeyResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(sec); });
}

namespace {

// PKCS #1 v1.5 padding takes 11 bytes of every block.
constexpr int Pkcs1PaddingSize = 11;

const char PublicKeyResource[] = ":/sec/public.key";
const char PrivateKeyResource[] = ":/sec/private.key";

// Reads a key resource with the reports of the key's kind ("public" or
// "private"); empty on failure.
QByteArray readResource(const char *path, const char *kind)
{
    initKeyResources();
    QFile file(QString::fromLatin1(path));
    if (!file.exists()) {
        qCritical("Can not find RSA %s key resource", kind);
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Can not open RSA %s key resource", kind);
        return QByteArray();
    }
    return file.readAll();
}

// Wipes a buffer that held key material or a pass phrase.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

EVP_PKEY *parseKey(QByteArray pem, const QByteArray &passPhrase, bool isPrivate)
{
    // The PEM text ends at its first zero byte.
    const int length = pem.indexOf('\0') < 0 ? pem.size() : pem.indexOf('\0');
    EVP_PKEY *key = nullptr;
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio && BIO_write(bio, pem.constData(), length) == length) {
        if (isPrivate) {
            // No callback: OpenSSL takes the user data as the pass phrase.
            QByteArray phrase = passPhrase;
            key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, phrase.data());
            wipe(phrase);
        } else {
            key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        }
    }
    BIO_free(bio);
    wipe(pem);
    // Why a key did not parse (no key material is in the queue).
    if (!key)
        ERR_print_errors_fp(stderr);
    if (key && !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    ERR_clear_error();
    return key;
}

} // namespace

RsaCrypt::RsaCrypt() = default;

RsaCrypt::RsaCrypt(const Keys &keys)
    : m_keys(keys)
{}

RsaCrypt::~RsaCrypt()
{
    free();
    wipe(m_keys.privateKey);
    wipe(m_keys.passPhrase);
}

QByteArray RsaCrypt::builtInPublicKey()
{
    return readResource(PublicKeyResource, "public");
}

QByteArray RsaCrypt::builtInPrivateKey()
{
    return readResource(PrivateKeyResource, "private");
}

QByteArray RsaCrypt::builtInPassPhrase()
{
    return QByteArrayLiteral("ZFdlbUNDMUM1");
}

bool RsaCrypt::loadPublicKey()
{
    if (m_publicKey)
        return true;
    QByteArray pem = m_keys.publicKey.isEmpty() ? builtInPublicKey() : m_keys.publicKey;
    if (pem.isEmpty())
        return false;
    m_publicKey = parseKey(pem, QByteArray(), false);
    wipe(pem);
    if (!m_publicKey) {
        qCritical("Can not parse RSA public key PEM");
        return false;
    }
    return true;
}

bool RsaCrypt::loadPrivateKey()
{
    if (m_privateKey)
        return true;
    QByteArray pem = m_keys.privateKey.isEmpty() ? builtInPrivateKey() : m_keys.privateKey;
    if (pem.isEmpty())
        return false;
    QByteArray phrase = QByteArray::fromBase64(m_keys.passPhrase.isEmpty() ? builtInPassPhrase()
                                                                           : m_keys.passPhrase);
    m_privateKey = parseKey(pem, phrase, true);
    wipe(pem);
    wipe(phrase);
    if (!m_privateKey) {
        qCritical("Can not parse RSA private key PEM");
        return false;
    }
    return true;
}

QByteArray RsaCrypt::encrypt(const QByteArray &clear)
{
    if (!loadPublicKey()) {
        qCritical("Unable to load RSA public key");
        return QByteArray();
    }
    const int keySize = EVP_PKEY_get_size(m_publicKey);
    const int end = clear.indexOf('\0');
    QByteArray plain = end < 0 ? clear : clear.left(end);
    // The terminator lets decryption find the end of a text; the format adds
    // it for 2048-bit keys only.
    if (keySize == 256)
        plain.append('\0');
    if (plain.size() > keySize - Pkcs1PaddingSize) {
        qCritical("Message too long %d %d", int(plain.size()), keySize);
        wipe(plain);
        return QByteArray();
    }

    QByteArray block;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_publicKey, nullptr);
    size_t outLength = 0;
    if (ctx && EVP_PKEY_encrypt_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_encrypt(ctx,
                            nullptr,
                            &outLength,
                            reinterpret_cast<const unsigned char *>(plain.constData()),
                            static_cast<size_t>(plain.size()))
               > 0) {
        block.resize(static_cast<int>(outLength));
        if (EVP_PKEY_encrypt(ctx,
                             reinterpret_cast<unsigned char *>(block.data()),
                             &outLength,
                             reinterpret_cast<const unsigned char *>(plain.constData()),
                             static_cast<size_t>(plain.size()))
                > 0
            && static_cast<int>(outLength) == keySize) {
            block.resize(keySize);
        } else {
            block.clear();
        }
    }
    if (block.isEmpty())
        qCritical("RSA encryption failed");
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    wipe(plain);
    return block;
}

QByteArray RsaCrypt::decrypt(const QByteArray &block)
{
    if (!loadPrivateKey()) {
        qCritical("Unable to load RSA private key");
        return QByteArray();
    }
    const int keySize = EVP_PKEY_get_size(m_privateKey);
    if (block.size() != keySize)
        return QByteArray();

    QByteArray plain;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_privateKey, nullptr);
    if (ctx && EVP_PKEY_decrypt_init(ctx) > 0
        && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0) {
        // Newer OpenSSL releases answer a bad block with random bytes instead
        // of an error (implicit rejection); a stored value must fail visibly.
        // Releases without the parameter refuse it harmlessly.
        EVP_PKEY_CTX_ctrl_str(ctx, "rsa_pkcs1_implicit_rejection", "0");
        size_t outLength = static_cast<size_t>(keySize);
        plain.resize(keySize);
        if (EVP_PKEY_decrypt(ctx,
                             reinterpret_cast<unsigned char *>(plain.data()),
                             &outLength,
                             reinterpret_cast<const unsigned char *>(block.constData()),
                             static_cast<size_t>(block.size()))
            > 0) {
            plain.resize(static_cast<int>(outLength));
        } else {
            wipe(plain);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    const int end = plain.indexOf('\0');
    if (end >= 0) {
        const QByteArray text = plain.left(end);
        wipe(plain);
        return text;
    }
    return plain;
}

void RsaCrypt::free()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
    m_publicKey = nullptr;
    m_privateKey = nullptr;
}

/*
 * Keeps one OpenSSL digest context for the object's whole life and initialises it again after each
 * result, so a single object can yield many digests in turn.
 */
#include "mftp/upload/md5.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace Mftp {

Md5::Md5()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_context);
}

void Md5::add(const char *data, qint64 length)
{
    // Skipping zero or negative lengths keeps the size_t conversion from wrapping.
    if (length > 0)
        EVP_DigestUpdate(m_context, data, size_t(length));
}

QString Md5::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    reset();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void Md5::reset()
{
    EVP_DigestInit_ex(m_context, EVP_md5(), nullptr);
}

} // namespace Mftp

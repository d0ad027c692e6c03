#pragma once

#include <QString>

struct evp_md_ctx_st;

namespace Mftp {

// An MD5 digest fed piece by piece (OpenSSL's, the fastest at hand). Used by
// one thread at a time; movable between threads between calls.
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void add(const char *data, qint64 length);
    // The digest of everything added since the last result or reset, as
    // lower-case hexadecimal text; the next add starts a new digest.
    QString hexResult();
    // Forgets everything added so far.
    void reset();

private:
    evp_md_ctx_st *m_context;
};

} // namespace Mftp

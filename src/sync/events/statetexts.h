#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <utility>

namespace MSync {

// A text of a file state (a path) held as its UTF-8 bytes: half the room of
// the UTF-16 a QString takes for the names a sync folder holds, and one
// allocation shared by every copy, as a QString's is. Two texts are equal
// when their UTF-8 forms are, which is how a file state compares its texts.
// A text that its UTF-8 form would not give back (a stray surrogate) is
// held as its UTF-16 units behind a byte no UTF-8 text begins with, so
// toString() always returns the very text it was given. A text that
// begins with a shared prefix (sharePrefix: the sync folder's local and
// remote roots) holds the prefix's number in its place, behind another such
// byte: 100,000 paths below one root hold the root once. How a text is held
// never shows: equality and hash are those of its UTF-8 form, whichever
// prefixes were shared when it was made. Two texts that are one rest below
// two shared prefixes (a file's remote and local paths below their roots)
// may hold the rest once (sharingRest). The bytes are held in one block
// with an eight-byte header (a count of holders and the size): a QByteArray's
// header is 24 bytes and its terminating NUL one more, as much again as a
// path below a root takes. A plain value; copies share the block (the count
// is atomic: a copy may go on another thread); converts to and from
// QString, for the code that reads file states.
class Utf8Text
{
public:
    Utf8Text() = default;
    Utf8Text(const QString &text); // NOLINT: stands in for a QString
    Utf8Text(const Utf8Text &other) noexcept
        : m_word(other.m_word)
    {
        if (m_word)
            block()->holders.fetch_add(1, std::memory_order_relaxed);
    }
    Utf8Text(Utf8Text &&other) noexcept
        : m_word(other.m_word)
    {
        other.m_word = 0;
    }
    Utf8Text &operator=(const Utf8Text &other) noexcept
    {
        Utf8Text copy(other);
        std::swap(m_word, copy.m_word);
        return *this;
    }
    Utf8Text &operator=(Utf8Text &&other) noexcept
    {
        Utf8Text taken(std::move(other));
        std::swap(m_word, taken.m_word);
        return *this;
    }
    ~Utf8Text()
    {
        if (m_word && block()->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            release();
    }

    // Texts made from now on that begin with prefix hold it once for all
    // (up to 254 prefixes a process; any thread). A prefix that ends in the
    // first half of a surrogate pair, or holds a stray one, is not shared.
    static void sharePrefix(const QString &prefix);
    // The texts of a and b; when they are one rest below two different
    // shared prefixes, both hold that rest in one block.
    static std::pair<Utf8Text, Utf8Text> sharingRest(const QString &a, const QString &b);

    QString toString() const;
    operator QString() const { return toString(); } // NOLINT
    bool isEmpty() const { return !m_word; }
    // The text as UTF-8 (encoded anew for a text held as UTF-16).
    QByteArray utf8() const;

    friend bool operator==(const Utf8Text &a, const Utf8Text &b);
    friend bool operator!=(const Utf8Text &a, const Utf8Text &b) { return !(a == b); }
    friend bool operator==(const Utf8Text &a, const QString &b) { return a == Utf8Text(b); }
    friend bool operator==(const QString &a, const Utf8Text &b) { return Utf8Text(a) == b; }
    friend bool operator!=(const Utf8Text &a, const QString &b) { return !(a == b); }
    friend bool operator!=(const QString &a, const Utf8Text &b) { return !(a == b); }
    friend uint qHash(const Utf8Text &text, uint seed);

private:
    // The UTF-8 form in two pieces: the shared prefix (none for a text
    // held whole) and the rest.
    struct Pieces
    {
        const char *head = nullptr;
        int headSize = 0;
        const char *tail = nullptr;
        int tailSize = 0;
    };

    // The header of a text's block; its bytes follow it.
    struct Block
    {
        explicit Block(int size_)
            : holders(1)
            , size(size_)
        {}
        char *bytes() { return reinterpret_cast<char *>(this) + sizeof(Block); }

        std::atomic<int> holders;
        int size;
    };

    // A block for size bytes, held by this text alone; nothing for none.
    char *allocate(int size);
    // Frees the block, its last holder gone.
    void release();
    Block *block() const { return reinterpret_cast<Block *>(m_word & ~quintptr(1)); }
    int size() const { return m_word ? block()->size : 0; }
    const char *bytes() const { return m_word ? block()->bytes() : ""; }
    bool isUtf16() const;
    // The prefix's number plus one; 0 for a text held whole.
    int prefixNumber() const;
    Pieces pieces() const;

    // The block's address, its lowest bit set for the second text of a
    // block that holds a rest for two prefixes; 0 for an empty text.
    quintptr m_word = 0;
};

// An MD5 as a file state holds it: the 16 bytes of the digest where the
// text is the usual 32 lower-case hexadecimal digits, otherwise the text
// itself (upper case, empty or anything else). Equal exactly when the texts
// are equal as UTF-8, as before: "ABC..." and "abc..." stay two checksums.
class Md5Text
{
public:
    Md5Text() = default;
    Md5Text(const QString &text); // NOLINT: stands in for a QString

    QString toString() const;
    operator QString() const { return toString(); } // NOLINT
    bool isEmpty() const { return !m_digest && m_text.isEmpty(); }
    QString toLower() const { return toString().toLower(); }

    friend bool operator==(const Md5Text &a, const Md5Text &b);
    friend bool operator!=(const Md5Text &a, const Md5Text &b) { return !(a == b); }
    friend bool operator==(const Md5Text &a, const QString &b) { return a == Md5Text(b); }
    friend bool operator==(const QString &a, const Md5Text &b) { return Md5Text(a) == b; }
    friend bool operator!=(const Md5Text &a, const QString &b) { return !(a == b); }
    friend bool operator!=(const QString &a, const Md5Text &b) { return !(a == b); }
    friend uint qHash(const Md5Text &text, uint seed);

private:
    std::array<quint8, 16> m_bytes{};
    // The bytes are the digest; else m_text is the text.
    bool m_digest = false;
    Utf8Text m_text;
};

} // namespace MSync

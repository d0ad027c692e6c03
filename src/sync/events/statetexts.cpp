#include "sync/events/statetexts.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace MSync {

namespace {

// Marks a text held as UTF-16: 0xff begins no UTF-8 text.
constexpr char kUtf16 = '\xff';
// Marks a text held as a shared prefix's number (the next byte, 1 to 254)
// and the rest as UTF-8: 0xfe begins no UTF-8 text either.
constexpr char kPrefixed = '\xfe';
// Marks a rest held for two texts: two prefix numbers follow, the first
// text's and the second's, then the rest as UTF-8.
constexpr char kPaired = '\xfd';
constexpr int kMaxPrefixes = 254;

struct Units
{
    bool ascii = true;
    bool surrogates = false;
};

// Every unit looked at, no early way out: the loop runs vectorised.
Units unitsOf(QStringView text)
{
    const char16_t *unit = text.utf16();
    const char16_t *end = unit + text.size();
    ushort all = 0;
    ushort surrogate = 0;
    for (; unit != end; ++unit) {
        all |= *unit;
        surrogate |= ushort((*unit & 0xf800) == 0xd800);
    }
    return {all < 0x80, surrogate != 0};
}

int hexDigit(ushort unit)
{
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'a' && unit <= 'f')
        return unit - 'a' + 10;
    return -1;
}

// The shared prefixes, never changed nor removed once published: readers
// take the count and read the entries below it without a lock.
struct Prefixes
{
    QMutex mutex; // guards publishing
    std::array<QString, kMaxPrefixes> texts;
    std::array<QByteArray, kMaxPrefixes> bytes;
    std::atomic<int> count{0};
};

Prefixes &prefixes()
{
    static Prefixes shared;
    return shared;
}

// The number of the longest shared prefix text begins with, plus one; 0
// when none.
int prefixOf(QStringView text)
{
    const Prefixes &all = prefixes();
    const int count = all.count.load(std::memory_order_acquire);
    int best = 0;
    for (int i = 0; i < count; ++i) {
        const QString &prefix = all.texts[size_t(i)];
        if (text.startsWith(prefix)
            && (best == 0 || prefix.size() > all.texts[size_t(best - 1)].size()))
            best = i + 1;
    }
    return best;
}

// CRC-32C a byte at a time, by table.
struct CrcTable
{
    constexpr CrcTable()
    {
        for (uint byte = 0; byte < 256; ++byte) {
            uint crc = byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
            entries[byte] = crc;
        }
    }
    uint entries[256] = {};
};
constexpr CrcTable kCrcTable;

uint crcByTable(uint crc, const uchar *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        crc = kCrcTable.entries[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The processor's own CRC-32C: the same values, eight bytes a step.
__attribute__((target("sse4.2"))) uint crcByInstruction(uint crc, const uchar *data, size_t size)
{
    quint64 wide = crc;
    for (; size >= 8; size -= 8, data += 8) {
        quint64 word;
        std::memcpy(&word, data, 8);
        wide = __builtin_ia32_crc32di(wide, word);
    }
    uint narrow = uint(wide);
    for (; size > 0; --size, ++data)
        narrow = __builtin_ia32_crc32qi(narrow, *data);
    return narrow;
}

bool hasCrcInstruction()
{
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

// A seeded CRC-32C, piece by piece: the same for a text whichever pieces it
// is held in.
class TextHash
{
public:
    explicit TextHash(uint seed)
        : m_crc(seed)
    {}
    void add(const char *data, int size)
    {
        const auto *bytes = reinterpret_cast<const uchar *>(data);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (hasCrcInstruction()) {
            m_crc = crcByInstruction(m_crc, bytes, size_t(size));
            return;
        }
#endif
        m_crc = crcByTable(m_crc, bytes, size_t(size));
    }
    uint result() const
    {
        return m_crc;
    }

private:
    uint m_crc;
};

} // namespace

char *Utf8Text::allocate(int size)
{
    if (size <= 0)
        return nullptr;
    void *memory = std::malloc(sizeof(Block) + size_t(size));
    if (!memory)
        throw std::bad_alloc();
    Block *made = new (memory) Block(size);
    m_word = reinterpret_cast<quintptr>(made);
    return made->bytes();
}

void Utf8Text::release()
{
    Block *held = block();
    held->~Block();
    std::free(held);
}

std::pair<Utf8Text, Utf8Text> Utf8Text::sharingRest(const QString &a, const QString &b)
{
    const int first = prefixOf(a);
    const int second = prefixOf(b);
    if (first && second && first != second) {
        const QStringView rest = QStringView(a).mid(prefixes().texts[size_t(first - 1)].size());
        const Units units = unitsOf(rest);
        // A rest with surrogates may need the UTF-16 form: held apart.
        if (rest == QStringView(b).mid(prefixes().texts[size_t(second - 1)].size())
            && !units.surrogates) {
            Utf8Text one;
            char *out = nullptr;
            if (units.ascii) {
                out = one.allocate(3 + int(rest.size()));
                char *tail = out + 3;
                for (const QChar unit : rest)
                    *tail++ = char(unit.unicode());
            } else {
                const QByteArray utf8 = rest.toUtf8();
                out = one.allocate(3 + utf8.size());
                std::memcpy(out + 3, utf8.constData(), size_t(utf8.size()));
            }
            out[0] = kPaired;
            out[1] = char(first);
            out[2] = char(second);
            Utf8Text other(one);
            other.m_word |= 1;
            return {std::move(one), std::move(other)};
        }
    }
    return {Utf8Text(a), Utf8Text(b)};
}

void Utf8Text::sharePrefix(const QString &prefix)
{
    const Units units = unitsOf(prefix);
    // Encoded apart from the rest, a prefix cut inside a surrogate pair
    // would not give the text's UTF-8 form.
    if (prefix.isEmpty() || units.surrogates)
        return;
    Prefixes &all = prefixes();
    QMutexLocker locker(&all.mutex);
    const int count = all.count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (all.texts[size_t(i)] == prefix)
            return;
    }
    if (count == kMaxPrefixes)
        return;
    all.texts[size_t(count)] = prefix;
    all.bytes[size_t(count)] = prefix.toUtf8();
    all.count.store(count + 1, std::memory_order_release);
}

Utf8Text::Utf8Text(const QString &text)
{
    const Units units = unitsOf(text);
    if (units.surrogates && QString::fromUtf8(text.toUtf8()) != text) {
        char *out = allocate(1 + int(text.size()) * 2);
        out[0] = kUtf16;
        std::memcpy(out + 1, text.utf16(), size_t(text.size()) * 2);
        return;
    }
    const int prefix = prefixOf(text);
    const QStringView rest =
        QStringView(text).mid(prefix ? prefixes().texts[size_t(prefix - 1)].size() : 0);
    const int head = prefix ? 2 : 0;
    char *out = nullptr;
    if (units.ascii) {
        // As many bytes as units.
        out = allocate(head + int(rest.size()));
        char *tail = out + head;
        for (const QChar unit : rest)
            *tail++ = char(unit.unicode());
    } else {
        const QByteArray utf8 = rest.toUtf8();
        out = allocate(head + utf8.size());
        std::memcpy(out + head, utf8.constData(), size_t(utf8.size()));
    }
    if (prefix) {
        out[0] = kPrefixed;
        out[1] = char(prefix);
    }
}

bool Utf8Text::isUtf16() const
{
    // A block holds one byte at least.
    return m_word && block()->bytes()[0] == kUtf16;
}

int Utf8Text::prefixNumber() const
{
    if (!m_word)
        return 0;
    Block *held = block();
    const char *start = held->bytes();
    if (held->size >= 2 && start[0] == kPrefixed)
        return uchar(start[1]);
    if (held->size >= 3 && start[0] == kPaired)
        return uchar(start[1 + (m_word & 1)]);
    return 0;
}

Utf8Text::Pieces Utf8Text::pieces() const
{
    Pieces pieces;
    const int prefix = prefixNumber();
    if (!prefix) {
        pieces.tail = bytes();
        pieces.tailSize = size();
        return pieces;
    }
    const QByteArray &head = prefixes().bytes[size_t(prefix - 1)];
    pieces.head = head.constData();
    pieces.headSize = head.size();
    // Prefixed: the text has a block.
    Block *held = block();
    const int skipped = held->bytes()[0] == kPaired ? 3 : 2;
    pieces.tail = held->bytes() + skipped;
    pieces.tailSize = held->size - skipped;
    return pieces;
}

QString Utf8Text::toString() const
{
    if (isUtf16()) {
        QString text((size() - 1) / 2, Qt::Uninitialized);
        std::memcpy(text.data(), bytes() + 1, size_t(text.size()) * 2);
        return text;
    }
    // With its size: a NUL in a name does not end it.
    const Pieces in = pieces();
    if (!in.headSize)
        return QString::fromUtf8(in.tail, in.tailSize);
    return prefixes().texts[size_t(prefixNumber() - 1)] + QString::fromUtf8(in.tail, in.tailSize);
}

QByteArray Utf8Text::utf8() const
{
    if (isUtf16())
        return toString().toUtf8();
    if (!prefixNumber())
        return QByteArray(bytes(), size());
    const Pieces in = pieces();
    QByteArray whole(in.headSize + in.tailSize, Qt::Uninitialized);
    std::memcpy(whole.data(), in.head, size_t(in.headSize));
    std::memcpy(whole.data() + in.headSize, in.tail, size_t(in.tailSize));
    return whole;
}

bool operator==(const Utf8Text &a, const Utf8Text &b)
{
    if (a.m_word == b.m_word)
        return true;
    if (a.isUtf16() || b.isUtf16())
        return a.utf8() == b.utf8();
    const Utf8Text::Pieces x = a.pieces();
    const Utf8Text::Pieces y = b.pieces();
    if (a.prefixNumber() == b.prefixNumber())
        return x.tailSize == y.tailSize && std::memcmp(x.tail, y.tail, size_t(x.tailSize)) == 0;
    // One held with a prefix the other is not: their UTF-8 forms, piece by
    // piece.
    if (x.headSize + x.tailSize != y.headSize + y.tailSize)
        return false;
    const char *xs[] = {x.head, x.tail};
    const int xn[] = {x.headSize, x.tailSize};
    const char *ys[] = {y.head, y.tail};
    const int yn[] = {y.headSize, y.tailSize};
    int i = 0, j = 0, xi = 0, yj = 0;
    while (i < 2 && j < 2) {
        if (xi == xn[i]) {
            ++i;
            xi = 0;
            continue;
        }
        if (yj == yn[j]) {
            ++j;
            yj = 0;
            continue;
        }
        const int step = std::min(xn[i] - xi, yn[j] - yj);
        if (std::memcmp(xs[i] + xi, ys[j] + yj, size_t(step)) != 0)
            return false;
        xi += step;
        yj += step;
    }
    return true;
}

uint qHash(const Utf8Text &text, uint seed)
{
    TextHash hash(seed);
    if (text.isUtf16()) {
        const QByteArray utf8 = text.utf8();
        hash.add(utf8.constData(), utf8.size());
        return hash.result();
    }
    const Utf8Text::Pieces in = text.pieces();
    hash.add(in.head, in.headSize);
    hash.add(in.tail, in.tailSize);
    return hash.result();
}

Md5Text::Md5Text(const QString &text)
{
    if (text.size() == int(m_bytes.size()) * 2) {
        bool hex = true;
        for (int i = 0; i < text.size() && hex; i += 2) {
            const int high = hexDigit(text.at(i).unicode());
            const int low = hexDigit(text.at(i + 1).unicode());
            hex = high >= 0 && low >= 0;
            m_bytes[size_t(i / 2)] = quint8(high * 16 + low);
        }
        if (hex) {
            m_digest = true;
            return;
        }
        m_bytes = {};
    }
    m_text = Utf8Text(text);
}

QString Md5Text::toString() const
{
    if (!m_digest)
        return m_text.toString();
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(m_bytes.data()), int(m_bytes.size()))
            .toHex());
}

bool operator==(const Md5Text &a, const Md5Text &b)
{
    // A text that is not 32 lower-case hex digits never equals one that is.
    if (a.m_digest != b.m_digest)
        return false;
    return a.m_digest ? a.m_bytes == b.m_bytes : a.m_text == b.m_text;
}

uint qHash(const Md5Text &text, uint seed)
{
    return text.m_digest ? qHashBits(text.m_bytes.data(), text.m_bytes.size(), seed)
                         : qHash(text.m_text, seed);
}

} // namespace MSync

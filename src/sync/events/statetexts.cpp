#include "sync/events/statetexts.h"

#include <QHash>

#include <cstring>

namespace MSync {

namespace {

// Marks a text held as UTF-16: 0xff begins no UTF-8 text.
constexpr char kUtf16 = '\xff';

struct Units
{
    bool ascii = true;
    bool surrogates = false;
};

// Every unit looked at, no early way out: the loop runs vectorised.
Units unitsOf(const QString &text)
{
    const ushort *unit = text.utf16();
    const ushort *end = unit + text.size();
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

} // namespace

Utf8Text::Utf8Text(const QString &text)
{
    const Units units = unitsOf(text);
    if (units.ascii) {
        // As many bytes as units, allocated to size.
        m_bytes = text.toLatin1();
        return;
    }
    QByteArray utf8 = text.toUtf8();
    if (!units.surrogates || QString::fromUtf8(utf8.constData(), utf8.size()) == text) {
        // The encoder leaves room for three bytes a unit: held for long.
        utf8.squeeze();
        m_bytes = std::move(utf8);
        return;
    }
    m_bytes.reserve(1 + text.size() * 2);
    m_bytes.append(kUtf16);
    m_bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

bool Utf8Text::isUtf16() const
{
    return !m_bytes.isEmpty() && m_bytes.at(0) == kUtf16;
}

QString Utf8Text::toString() const
{
    // With its size: a NUL in a name does not end it.
    if (!isUtf16())
        return QString::fromUtf8(m_bytes.constData(), m_bytes.size());
    QString text((m_bytes.size() - 1) / 2, Qt::Uninitialized);
    std::memcpy(text.data(), m_bytes.constData() + 1, size_t(text.size()) * 2);
    return text;
}

QByteArray Utf8Text::utf8() const
{
    return isUtf16() ? toString().toUtf8() : m_bytes;
}

bool operator==(const Utf8Text &a, const Utf8Text &b)
{
    if (a.m_bytes.constData() == b.m_bytes.constData() && a.m_bytes.size() == b.m_bytes.size())
        return true;
    if (!a.isUtf16() && !b.isUtf16())
        return a.m_bytes == b.m_bytes;
    return a.utf8() == b.utf8();
}

uint qHash(const Utf8Text &text, uint seed)
{
    return text.isUtf16() ? qHash(text.utf8(), seed) : qHash(text.m_bytes, seed);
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

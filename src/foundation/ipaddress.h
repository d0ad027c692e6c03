#pragma once

#include <QMetaType>
#include <QString>

namespace Network {

// The address of the machine that holds a path, as dotted IPv4 text; an
// empty text means no address. A plain value type, copied freely between threads.
class IPAddress
{
public:
    IPAddress() = default;
    explicit IPAddress(const QString &text)
        : m_text(text)
    {}

    const QString &toString() const { return m_text; }
    operator QString() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

    bool operator==(const IPAddress &other) const { return m_text == other.m_text; }
    bool operator!=(const IPAddress &other) const { return m_text != other.m_text; }

private:
    QString m_text;
};

} // namespace Network

Q_DECLARE_METATYPE(Network::IPAddress)

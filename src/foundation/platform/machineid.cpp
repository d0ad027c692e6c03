/*
 * Derives a stable 32-bit number from the machine id file, giving nothing unless it holds exactly
 * 32 hexadecimal digits.
 */
#include "foundation/platform/machineid.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

namespace MachineId {

std::optional<quint32> number(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Lower-cased so that the spelling of the digits does not alter the number.
    const QByteArray id = file.read(64).trimmed().toLower();
    if (id.size() != 32)
        return std::nullopt;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    // Changing this key text changes the number of every machine.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArrayLiteral("Mivra client id"),
                                                            id,
                                                            QCryptographicHash::Sha256);
    // The first byte is the highest, whatever the machine's byte order: 01 02 03 04 gives
    // 0x01020304.
    const auto *bytes = reinterpret_cast<const unsigned char *>(mac.constData());
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
           | quint32(bytes[3]);
}

} // namespace MachineId

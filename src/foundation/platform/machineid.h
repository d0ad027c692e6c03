#pragma once

#include <QString>

#include <optional>

// The machine's identity for the client id: a stable 32-bit number derived
// from the systemd machine id, in place of the system volume's serial number
// of the Windows design. The raw machine id is never handed out: the number
// is the first four bytes of an HMAC-SHA256 of the id keyed with a fixed
// application text, as machine-id(5) asks of programs that need a stable id.
// Stateless, callable from any thread.
namespace MachineId {

inline const QString DefaultPath = QStringLiteral("/etc/machine-id");

// The number, or nothing when the file is unreadable or does not hold a
// 32-digit hexadecimal id.
std::optional<quint32> number(const QString &path = DefaultPath);

} // namespace MachineId

#pragma once

#include <QByteArray>
#include <QString>

// A made-up block-device tree as the kernel shows it under /sys, for the
// drive-kind query: a fixed disk sda (partition sda1, device 8:1), a USB
// stick sdb (partition sdb1, 8:17), an optical drive sr0 (11:0), a
// device-mapper volume dm-0 (reached only by name) and a loop device loop0
// (7:0). A mount table written beside it names these devices.
namespace FakeDrives {

// Writes the tree under sysRoot; false when a file or link could not be made.
bool writeBlockTree(const QString &sysRoot);

// A mount point as a mount table writes it: blank, tab, newline and
// backslash as three-digit octal escapes.
QByteArray mountPointField(const QString &path);

// Writes a mount table file; false when it could not be written whole.
bool writeMountTable(const QString &file, const QByteArray &lines);

} // namespace FakeDrives

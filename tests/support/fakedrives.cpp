/*
 * Writes a small imitation of the kernel's block-device tree, and a mount table, at paths the
 * caller names. writeBlockTree() lays down the device files first and then the links into them,
 * stopping at the first failure. mountPointField() escapes a path for a line that the caller puts
 * together and gives to writeMountTable().
 */
#include "support/fakedrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FakeDrives {

namespace {

// The result of mkpath() goes unchecked, since open() fails when the directory is not there.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An existing linkPath makes this fail, so writeBlockTree() needs a fresh sysRoot. It has to be
// absolute too: a relative target would be resolved from the link's own directory.
bool link(const QString &target, const QString &linkPath)
{
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    return QFile::link(target, linkPath);
}

} // namespace

bool writeBlockTree(const QString &sysRoot)
{
    const QString devices = sysRoot + QStringLiteral("/devices");
    const struct
    {
        const char *path;
        const char *content;
    } files[] = {
        {"/pci/block/sda/removable", "0\n"},
        {"/pci/block/sda/sda1/partition", "1\n"},
        {"/usb/block/sdb/removable", "1\n"},
        {"/usb/block/sdb/sdb1/partition", "1\n"},
        {"/ata/block/sr0/removable", "1\n"},
        {"/ata/block/sr0/device/type", "5\n"},
        {"/virtual/block/dm-0/removable", "0\n"},
        {"/virtual/block/loop0/removable", "0\n"},
    };
    for (const auto &file : files) {
        if (!writeFile(devices + QLatin1String(file.path), file.content))
            return false;
    }
    // A partition's link ends inside its disk's directory: 8:17 leads to sdb1, and the removable
    // file is one level up.
    const struct
    {
        const char *device;
        const char *link;
    } links[] = {
        {"/pci/block/sda/sda1", "/dev/block/8:1"},
        {"/usb/block/sdb/sdb1", "/dev/block/8:17"},
        {"/ata/block/sr0", "/dev/block/11:0"},
        {"/virtual/block/loop0", "/dev/block/7:0"},
        {"/pci/block/sda", "/class/block/sda"},
        {"/pci/block/sda/sda1", "/class/block/sda1"},
        {"/usb/block/sdb", "/class/block/sdb"},
        {"/usb/block/sdb/sdb1", "/class/block/sdb1"},
        {"/ata/block/sr0", "/class/block/sr0"},
        {"/virtual/block/dm-0", "/class/block/dm-0"},
        {"/virtual/block/loop0", "/class/block/loop0"},
    };
    for (const auto &entry : links) {
        if (!link(devices + QLatin1String(entry.device), sysRoot + QLatin1String(entry.link)))
            return false;
    }
    return true;
}

QByteArray mountPointField(const QString &path)
{
    QByteArray field;
    for (const char c : QFile::encodeName(path)) {
        // A space is 32, octal 40, padded to 040, so "/mnt/a b" becomes "/mnt/a\040b". The
        // backslash is escaped as well, or a path holding one could read as an escape.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            field +=
                '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        else
            field += c;
    }
    return field;
}

bool writeMountTable(const QString &file, const QByteArray &lines)
{
    return writeFile(file, lines);
}

} // namespace FakeDrives

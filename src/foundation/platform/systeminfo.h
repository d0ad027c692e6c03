#pragma once

#include <QByteArray>
#include <QString>

// What the client tells about the machine it runs on: the operating system's
// name and description (for the User-Agent and the user-attribute reports),
// the computer's name (the default device name) and the kind of drive a path
// lies on (the sync folder may not be put on removable or optical media).
// Free functions, safe on any thread.

// Kind of drive, as drive_type returns it.
enum DriveType : int {
    DriveFixed = 0,
    DriveRemovable = 1,
    DriveOptical = 2,
    DriveUnknown = 3, // network, memory or virtual file systems, or not found
};

// The distribution's pretty name from /etc/os-release (for example
// "Debian GNU/Linux 12 (bookworm)"); "Linux" when it names none.
QString os_name();

// "<name> <kernel release> <architecture>": os_name with every blank turned
// into "_", the running kernel's release and "x86_64" or "x86"; for example
// "Debian_GNU/Linux_12_(bookworm) 6.1.0-18-amd64 x86_64". Computed once per
// process.
QString os_description();

// The machine's host name; empty when it cannot be read.
QString computer_name();

// The kind of drive that path (a file or folder, existing or not) lies on,
// from the mount table and the block device's entry under /sys/class/block.
DriveType drive_type(const QString &path);

namespace SystemInfo {
// The steps above over given sources, so that they can be tried on made-up
// system files.
QString osNameFromOsRelease(const QByteArray &osRelease);
DriveType driveType(const QString &path, const QString &mountInfoFile, const QString &sysRoot);
// Points drive_type at a made-up mount table and block-device tree for the
// whole process (tests of what uses it); empty strings give back the
// system's own. Safe on any thread.
void setDriveSources(const QString &mountInfoFile, const QString &sysRoot);
} // namespace SystemInfo

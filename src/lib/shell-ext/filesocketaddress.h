#pragma once

#include <QString>

namespace Filesocket {

// The name of the file-manager extension's socket server: directory + "/" +
// base name + "-0956579513.p". Valid when the directory is given and exists
// as a directory. A value, usable on any thread.
class Address
{
public:
    Address() = default;
    Address(const QString &directory, const QString &baseName);

    // The extension's own address: linkDirectory() and the base name "mshxt".
    static Address forShell();
    // Where the extension listens: $XDG_RUNTIME_DIR when set, else a 0700
    // folder "shell" in the program's private temporary folder.
    static QString linkDirectory();

    QString name() const { return m_name; }
    QString directory() const { return m_directory; }
    bool isValid() const;

private:
    QString m_name;
    QString m_directory;
};

} // namespace Filesocket

#pragma once

#include <QString>

#include <memory>

namespace MSync {

class MPathBlackList;

// True when the last "/"-section of the path is a Windows device name
// ("con", "nul", "com1" ... "lpt9") in any letter case, alone or followed by
// "." and more: CON, nul.txt and Com1.tar.gz are reserved; console and lpt10
// are not.
bool is_reserved_path_name(const QString &path);
// True when the text holds a character Windows file names may not hold:
// \ | > " < * ? or : ("/" separates sections and is not one of them).
bool has_illegal_path_char(const QString &text);

// True when the name rules are Windows' and the path holds a character
// Windows forbids or ends in a device name: such a path is never synced
// there. Under the Posix rules these are ordinary names (false).
bool is_foreign_name(const QString &path);

// The names the engine refuses: on Windows illegal characters and reserved
// device names (is_foreign_name), everywhere what the black list refuses. Immutable; owned by the sync manager, on the sync
// thread.
class MPathRules
{
public:
    MPathRules();
    ~MPathRules();

    // True for a foreign name (is_foreign_name) or a black-listed path; then *reason, when given, becomes "Illegal
    // file/path name". False leaves *reason untouched.
    bool isIllegal(const QString &path, QString *reason = nullptr) const;

private:
    std::unique_ptr<MPathBlackList> m_blackList;
};

} // namespace MSync

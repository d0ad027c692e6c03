#pragma once

#include <QString>

namespace MSync {

// Which names the sync engine treats as names this computer cannot hold.
// Windows: device names ("con", "aux.txt"), the characters it forbids, names
// ending in a blank and names not in Unicode form C are repaired or left out.
// Posix (Linux): a name is bytes, and every one of those is an ordinary name
// that syncs as it is; only what the service itself cannot carry (control
// characters, ".", "..", an empty name) is refused. The rules follow the
// platform the program is built for; tests choose the other set to check
// what a Windows computer would do. Any thread; set before the engine starts.
enum class NameRules {
    Windows,
    Posix,
};

NameRules name_rules();
void set_name_rules(NameRules rules);
inline bool windows_name_rules()
{
    return name_rules() == NameRules::Windows;
}

// True when a name (one "/"-section) could never be an item of a folder:
// empty, "." or "..", or holding a "/" or a NUL character. Such a name is
// refused whatever the platform, so that no path built from it leaves the
// folder it was meant for.
bool is_unusable_name(const QString &name);
// True when any "/"-section of the path below its first character is
// unusable (a path "/a//b" has an empty one).
bool has_unusable_name(const QString &path);

// Names that are not valid UTF-8: no text names them (the watcher's text of
// such a name holds U+FFFD and opens nothing), so they are never synced;
// the user is told once per name.

// True when the path holds U+FFFD and nothing is there under that text: the
// decoded form of a name that is not valid UTF-8.
bool is_mangled_path(const QString &path);
// Reports (the transform index, once each) every name of the folder that is
// not valid UTF-8; the number found.
int report_non_text_names(const QString &folder);
// The text the user reads of such a name.
QString non_text_name_text();

} // namespace MSync

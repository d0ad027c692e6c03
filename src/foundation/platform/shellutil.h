#pragma once

#include <QString>
#include <QUuid>

namespace Log {
class LoggerRef;
}

// The sync folder's place in the desktop: its file-manager entry, folder
// moves and folder icons. On Linux there is no navigation pane and no custom
// folder icon: the entry is written through the registry layer
// (foundation/platform/registry.h) so that it can be read back, icons are
// recorded in memory, and both are logged. The functions may be called from
// any thread.
namespace shellutil {

// The root key of every registry path below: the user's own registry.
extern const QString kCurrentUser; // "HKEY_CURRENT_USER"

// The request to register the sync folder as the file-manager item {id}
// (upper-case braced text) with its name and icon: there is no navigation
// pane here, so it is recorded in the log and nothing is written (the keys
// would put the program's and the folder's paths in files outside the
// program's own). Always true.
bool setup_windows_shell_folder(const QUuid &id,
                                const QString &iconPath,
                                const QString &syncFolder,
                                const QString &displayName);
// The request to remove that registration, logged likewise. Always true.
bool clear_windows_shell_folder(const QUuid &id);
// The folder recorded for the item {id} by this process and not cleared
// since; empty when there is none. Any thread.
QString recorded_shell_folder(const QUuid &id);

// The sync folder's own item: setup_windows_shell_folder with this edition's
// identifier (WhiteLabel::shellFolderClsid), the program's icon and the
// edition's sync folder name. A failure would only be logged, at WARN on the
// caller's logger ("Unable to add sync folder to quick access"): the sync
// folder works without the item.
bool setup_sync_shell_folder(const QString &syncFolder, const Log::LoggerRef &logger);
// clear_windows_shell_folder with this edition's identifier.
bool clear_sync_shell_folder();

// Registry writes and deletes below root (kCurrentUser). A key path uses "\"
// separators; the empty value name is the key's default value.
bool set_reg_key(const QString &root,
                 const QString &keyPath,
                 const QString &valueName,
                 const QString &data);
bool set_reg_key(const QString &root,
                 const QString &keyPath,
                 const QString &valueName,
                 quint32 data);
bool set_reg_key_expand_sz(const QString &root,
                           const QString &keyPath,
                           const QString &valueName,
                           const QString &data);
// Deletes a key that has no subkeys; false when it is missing or has some.
bool delete_reg_key(const QString &root, const QString &keyPath);
// Deletes a key with its values and subkeys; false when it is missing.
bool delete_reg_tree(const QString &root, const QString &keyPath);
// Deletes one value; false when the key or the value is missing.
bool delete_reg_value(const QString &root, const QString &keyPath, const QString &valueName);

// Result codes of a folder move, as the shell numbers them; 0 is success.
enum FileOperationResult {
    ErrorSameFile = 0x71,
    ErrorRootDirectory = 0x74,
    ErrorDestinationSubtree = 0x76,
    ErrorAccessDeniedSource = 0x78,
    ErrorPathTooDeep = 0x79,
    ErrorInvalidFiles = 0x7C,
    ErrorDestinationIsFile = 0x7E,
    ErrorDestinationIsFolder = 0x80,
    ErrorTooLargeForDestination = 0x85,
    ErrorOnDestination = 0x10000,
};

// What a move across file systems does with the source once its copy is in
// place: removes it, or keeps it for the caller to remove (removeTree) after
// it switched over to the copy.
enum class SourceAfterCopy { Removed, Kept };

// Moves source into the destination folder when that exists, else to the
// destination path itself. Never replaces anything; across file systems the
// tree is copied, flushed and then the source removed, and a failed copy
// leaves the source as it was. False on failure, with the reason logged.
bool move_folder(const QString &source, const QString &destination);
// The same move, answering with its result code (0 on success); with
// SourceAfterCopy::Kept a move across file systems leaves the source.
int move_folder_result(const QString &source,
                       const QString &destination,
                       SourceAfterCopy after = SourceAfterCopy::Removed);
// The description of a move's result code.
QString file_operation_error_text(int code);

// True when an icon was set on the folder before (logging "NONE NULL " and
// the text), false with "EXISTS" otherwise.
bool has_no_folder_icon(const QString &folder, const QString &text);
// Records the folder's icon and logs it; always true.
bool set_folder_icon(const QString &folder, const QString &iconPath);

// The system's text for an error number.
QString format_error(int code);

} // namespace shellutil

#pragma once

#include <QString>

// The sync folder's place in the desktop: its file-manager entry, folder
// moves and folder icons. On Linux there is no navigation pane and no custom
// folder icon: those requests are recorded and logged, and report success.
// The functions may be called from any thread.
namespace shellutil {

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

// Moves source into the destination folder when that exists, else to the
// destination path itself. Never replaces anything; across file systems the
// tree is copied, flushed and then the source removed, and a failed copy
// leaves the source as it was. False on failure, with the reason logged.
bool move_folder(const QString &source, const QString &destination);
// The same move, answering with its result code (0 on success).
int move_folder_result(const QString &source, const QString &destination);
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

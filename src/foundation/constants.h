#pragma once

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

// The program-wide constant tables: names and characters a file name may
// not use, patterns of files that are never backed up, extensions with a
// special treatment, network constants and a few texts.
//
// Each table is built once, on first use (thread-safe static
// initialisation), and never changes afterwards, so any thread may read it
// without locking. They are functions rather than global objects so that
// other static initialisers may read them without depending on the order in
// which translation units are initialised.

// --- File names and paths ---

// Wildcard patterns of files that are never uploaded (seven patterns).
const QSet<QString> &builtin_ignore_names();

// Device names a Windows file name may not take, in lower case (22 names).
const QSet<QString> &reserved_path_names();
// The same names as a list: "con", "prn", "aux", "nul", "com1".."com9",
// "lpt1".."lpt9".
const QStringList &reserved_path_name_list();

// The eight characters a file name may not hold: \ | > " < * ? :
// The slash is not among them: callers test names or "/"-separated paths.
const QSet<QChar> &invalid_filename_chars();
// The same characters as the list the sync engine's path check walks
// ("?" stands twice; the membership is the same).
const QList<QChar> &illegal_path_chars();

// Folders directly below a drive root that count as system folders;
// compared exactly, letter case included.
const QStringList &drive_system_folders();

// Prefix of a long Windows path: \\?\ (kept for stored paths).
QString long_path_prefix();
// White space before a backslash, "\s{1,}\\", case-sensitive.
const QRegularExpression &whitespace_before_backslash();
// White space before a slash, "\s{1,}\/", case-sensitive.
const QRegularExpression &whitespace_before_slash();
// Wildcard pattern (case-sensitive) of a path in which a name ends with a
// space: "* /*".
QString space_before_separator_pattern();
// Wildcard pattern (case-sensitive) of rotated log files: "*.log.[1-9]".
QString rotated_log_pattern();

// --- Extensions (lower case, without the dot) ---

// The 43 extensions of files that get a preview or thumbnail.
const QSet<QString> &media_extensions();
// True when the text after the file name's last "." (the whole name when
// there is none), lower-cased, is one of media_extensions().
bool is_media_file_name(const QString &fileName);
// The nine default extensions whose files are read from a volume snapshot.
const QSet<QString> &shadow_copy_extensions();

// --- Network and URLs ---

// Bytes url_percent_encode never encodes: "/:".
QByteArray percent_encode_exclude();
// Bytes url_percent_encode always encodes: "%+?".
QByteArray percent_encode_include();
// "+" -> "%2B", "%" -> "%25", "?" -> "%3F": the escapes url_escape_char
// applies to query values.
const QHash<QString, QString> &url_escape_table();
// "127.0.0.1".
QString loopback_address();
// The service's public web host, named in the reachability request.
QString service_web_host();
// The fixed request the reachability ping sends, byte for byte: a request
// line, a Host and a User-Agent header and an empty line, each ending in
// CR LF.
QByteArray reachability_request();
// Base address (scheme and host, no trailing "/") of the service's software
// download site, where the update check asks for new versions.
QString update_site_base_url();
// Base address (scheme and host, no trailing "/") of the service's REST API.
QString api_base_url();

// --- Time ---

// "Monday" .. "Sunday", untranslated: schedules are stored and shown with them.
const QStringList &day_names();
// Number of 100-nanosecond intervals from 1582-10-15 (the start of UUID
// time) to 1970-01-01: 122192928000000000, read from "0x01b21dd213814000".
qint64 uuid_epoch();

// --- User interface ---

// Style sheet of the main window's bold labels.
QString bold_label_style();

#pragma once

#include <QChar>
#include <QString>

// Conflict names and file-name character checks: pure text operations that
// never touch the disk and never fail. Safe on any thread.
//
// Two families of conflict marks are glued to a name before its extension:
// the ordinary one, "(Conflicted)", "(Conflicted 1)", "(Conflicted 2)" ...
// that the sync engine gives one of two versions kept under one name, and
// the Unicode one, "( Unicode Conflict )", "( Unicode Conflict 1 )" ...
// of the Unicode name fix. A mark is recognised in any letter case and with
// any white space and digits inside.
//
// The next conflict name always differs from the name given, so no caller
// renames a file onto itself: where a recognised mark cannot simply be
// renumbered (another letter case, odd spacing, a number too large to read),
// that mark is replaced by the canonical numbered mark that follows it.
//
// A conflict name fits the disk: it takes at most MaxNameBytes bytes as
// UTF-8. Where the mark would make it longer, whole characters (never part
// of one) are cut from the end of the text before the mark, then, only when
// that is not enough, from the text after it and last from its extension;
// the mark is never cut. The cut depends on the name alone, so every copy
// of the program that meets a name makes the same conflict name of it.

// The most bytes a file name may take on disk.
constexpr int MaxNameBytes = 255;

// The next ordinary conflict name: report.docx gives report(Conflicted).docx,
// then report(Conflicted 1).docx, report(Conflicted 2).docx ...
QString conflicted_name(const QString &name);
// The path with conflicted_name applied to its last "/" section only.
QString conflicted_path(const QString &path);
// The next Unicode conflict name: notes.txt gives notes( Unicode Conflict ).txt,
// then notes( Unicode Conflict 1 ).txt ...
QString unicode_conflicted_name(const QString &name);
// The path with unicode_conflicted_name applied to its last "/" section only.
QString unicode_conflicted_path(const QString &path);
// The name with the mark inserted before its last extension: a.tar.gz gives
// a.tar<mark>.gz and .profile gives <mark>.profile.
QString insert_before_extension(const QString &name, const QString &mark);

// True for the eight characters a Windows file name may not hold:
// \ | > " < * ? and :. The slash is not one of them.
bool is_invalid_filename_char(QChar c);
// True when any character of the text is an invalid file-name character.
bool contains_invalid_filename_char(const QString &text);
// The first invalid file-name character of the text, or the null character.
QChar first_invalid_filename_char(const QString &text);

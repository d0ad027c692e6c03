#pragma once

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace MSync {

// Names the engine never synchronises: editor backups and temporary files,
// partial downloads, its own state and download files, desktop.ini, Git
// lock files, the icon file of another system and, under Windows' name rules
// (namerules.h), names ending in a blank.
// Patterns are wildcards in which "*" stands for any text, "/" included
// ("*/.git/index.lock" matches at any depth; line breaks too, since names
// may hold them), matched whole and in any letter case. Immutable after construction; the sync manager, its path
// rules and the file-system adapter each hold one, on the sync thread.
// Log tag "MPBL".
class MPathBlackList : public QObject
{
    Q_OBJECT

public:
    explicit MPathBlackList(QObject *parent = nullptr);

    // The exact set holds the path, a name pattern matches its last
    // "/"-section, a path pattern matches it whole, or the item carries the
    // system mark (never on Linux).
    bool isBlacklisted(const QString &path) const;
    // The exact set alone (folders are looked up in it only). Nothing fills
    // the set, so this is false for every path.
    bool hasExactName(const QString &path) const;
    // The path's last section names a file the engine itself writes in the
    // sync folder, never the user: a download or local copy in progress
    // ("*.mivraclouddownload", the short hidden ".~<md5>" form included),
    // a share's marker ".mivracloud" and its temporary ".~.mivracloud.*",
    // and the state file ".mivracloudsyncstate". Exact bytes: the engine
    // writes them so. The other names of the list (an editor's "~notes.txt",
    // "thesis.tmp", "video.part", "*-journal", ...) are the user's files,
    // only never sent to the service.
    static bool isEnginesOwn(const QString &path);

    // The regular expression, anchored at both ends, of a wildcard pattern:
    // "*" any text ("/" included), "?" one character, anything else itself.
    static QString wildcardToRegularExpression(const QString &pattern);

    // A pattern of literal runs between "*" is matched by comparing the runs
    // (every name of a long listing or a large walk is asked for); one with
    // a "?" by its expression.
    struct Pattern
    {
        QStringList runs;
        // The runs in lower case, for a text of ASCII only; empty when a
        // run holds anything else.
        QStringList asciiRuns;
        QRegularExpression expression; // set for a pattern with a "?"
        bool matches(const QString &text) const;
        // The same answer for a text of ASCII only, without Unicode case
        // folding (ASCII folds to ASCII by lower case alone) and without a
        // copy of the text.
        bool matchesAscii(QStringView text) const;
    };

private:
    QSet<QString> m_exact;
    QList<Pattern> m_names;
    QList<Pattern> m_paths;
};

} // namespace MSync

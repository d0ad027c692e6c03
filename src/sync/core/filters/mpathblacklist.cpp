#include "sync/core/filters/mpathblacklist.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "sync/core/filters/namerules.h"

namespace MSync {

namespace {

const Log::LoggerRef pathBlackListLog("MPBL");

// Matched against a path's last section, in this order (some twice).
const char *const kNamePatterns[] = {
    "Thumb32Segment.data",
    "Thumb64Segment.data",
    "ThumbJPGSegment.data",
    "~*",
    "*.~*",
    "*.tmp",
    "*-journal",
    ".DS_Store",
    ".localized",
    ".crdownload",
    "~*",
    "*.~*",
    "*.tmp",
    ".DS_Store",
    "thumbs.db",
    "*.part",
    "*.crdownload",
    "*.mivracloud",
    "*.mivraclouddownload",
    "*.mivracloudsyncstate",
};

// Matched against the whole path: a Git lock file, the icon file of another
// system ("Icon" and a carriage return), desktop.ini.
const char *const kPathPatterns[] = {
    "*/.git/index.lock",
    "*Icon\r",
    "*desktop.ini",
};

// Under Windows' name rules also a section ending in a blank and a path
// ending in a blank, names Windows cannot hold; elsewhere they are ordinary.
const char *const kWindowsPathPatterns[] = {
    "* /*",
    "* ",
};

bool isAscii(QStringView text)
{
    ushort any = 0;
    for (const QChar c : text)
        any |= c.unicode();
    return any < 0x80;
}

ushort asciiLower(ushort unit)
{
    return unit >= 'A' && unit <= 'Z' ? ushort(unit + ('a' - 'A')) : unit;
}

// The ASCII text at `at` equals the lower-case run but for letter case.
bool sameAsciiAt(QStringView text, int at, const QString &lowerRun)
{
    const QChar *unit = text.data() + at;
    const QChar *run = lowerRun.constData();
    for (int i = 0; i < lowerRun.size(); ++i) {
        if (asciiLower(unit[i].unicode()) != run[i].unicode())
            return false;
    }
    return true;
}

template<size_t N>
QList<MPathBlackList::Pattern> compile(const char *const (&patterns)[N], bool names)
{
    QList<MPathBlackList::Pattern> compiled;
    for (const char *text : patterns) {
        const QString pattern = QString::fromLatin1(text);
        MPathBlackList::Pattern entry;
        if (!pattern.contains(QLatin1Char('?'))) {
            entry.runs = pattern.split(QLatin1Char('*'));
            if (isAscii(pattern)) {
                for (const QString &run : qAsConst(entry.runs))
                    entry.asciiRuns.append(run.toLower());
            }
            compiled.append(entry);
            continue;
        }
        entry.expression = QRegularExpression(MPathBlackList::wildcardToRegularExpression(pattern),
                                              QRegularExpression::CaseInsensitiveOption
                                                  | QRegularExpression::DotMatchesEverythingOption);
        if (entry.expression.isValid()) {
            compiled.append(entry);
            continue;
        }
        const QString line =
            QStringLiteral("Could not add invalid regexp %1").arg(entry.expression.errorString());
        if (names)
            MLOG_TRACE(pathBlackListLog, line);
        else
            MLOG_ERROR(pathBlackListLog, line);
    }
    return compiled;
}

// Letter case matters nowhere in a run of ASCII without letters (the ".~"
// of "*.~*"): no character folds to one of those, so the exact search, many
// times faster, finds the same places. Every listed and every walked name
// is searched so.
Qt::CaseSensitivity sensitivityFor(const QString &run)
{
    for (const QChar c : run) {
        const ushort unit = c.unicode();
        if (unit > 0x7f || (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z'))
            return Qt::CaseInsensitive;
    }
    return Qt::CaseSensitive;
}

// A text of ASCII only (nearly every name) is matched in place; any other
// through Unicode case folding, copied once for all patterns.
bool anyMatches(const QList<MPathBlackList::Pattern> &patterns, QStringView text, bool ascii)
{
    if (ascii) {
        for (const MPathBlackList::Pattern &pattern : patterns) {
            if (pattern.matchesAscii(text))
                return true;
        }
        return false;
    }
    const QString copy = text.toString();
    for (const MPathBlackList::Pattern &pattern : patterns) {
        if (pattern.matches(copy))
            return true;
    }
    return false;
}

} // namespace

MPathBlackList::MPathBlackList(QObject *parent)
    : QObject(parent)
    , m_names(compile(kNamePatterns, true))
    , m_paths(compile(kPathPatterns, false))
{
    if (windows_name_rules())
        m_paths.append(compile(kWindowsPathPatterns, false));
}

QString MPathBlackList::wildcardToRegularExpression(const QString &pattern)
{
    QString expression = QStringLiteral("\\A(?:");
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            expression += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    expression += QLatin1String(")\\z");
    return expression;
}

bool MPathBlackList::Pattern::matches(const QString &text) const
{
    if (runs.isEmpty())
        return expression.match(text).hasMatch();
    const Qt::CaseSensitivity anyCase = Qt::CaseInsensitive;
    // Case folds one unit to one unit (a pair to a pair): texts of two
    // lengths never compare equal, whatever their case.
    if (runs.size() == 1)
        return text.size() == runs.first().size() && text.compare(runs.first(), anyCase) == 0;
    // The first run starts the text, the last ends it, the others follow
    // in order in between: taking each at its first place leaves the most
    // room for the rest.
    const QString &first = runs.first();
    const QString &last = runs.last();
    if (text.size() < first.size() + last.size() || !text.startsWith(first, anyCase)
        || !text.endsWith(last, anyCase))
        return false;
    int from = first.size();
    const int end = text.size() - last.size();
    for (int i = 1; i + 1 < runs.size(); ++i) {
        const QString &run = runs.at(i);
        if (run.isEmpty())
            continue;
        const int at = text.indexOf(run, from, sensitivityFor(run));
        if (at < 0 || at + run.size() > end)
            return false;
        from = at + run.size();
    }
    return true;
}

bool MPathBlackList::Pattern::matchesAscii(QStringView text) const
{
    if (asciiRuns.isEmpty())
        return matches(text.toString());
    // As matches() does, with both sides in lower case.
    const int size = int(text.size());
    if (asciiRuns.size() == 1)
        return size == asciiRuns.first().size() && sameAsciiAt(text, 0, asciiRuns.first());
    const QString &first = asciiRuns.first();
    const QString &last = asciiRuns.last();
    if (size < first.size() + last.size() || !sameAsciiAt(text, 0, first)
        || !sameAsciiAt(text, size - last.size(), last))
        return false;
    int from = first.size();
    const int end = size - last.size();
    for (int i = 1; i + 1 < asciiRuns.size(); ++i) {
        const QString &run = asciiRuns.at(i);
        int at = from;
        while (at + run.size() <= end && !sameAsciiAt(text, at, run))
            ++at;
        if (at + run.size() > end)
            return false;
        from = at + run.size();
    }
    return true;
}

bool MPathBlackList::hasExactName(const QString &path) const
{
    return m_exact.contains(path);
}

bool MPathBlackList::isEnginesOwn(const QString &path)
{
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.endsWith(QLatin1String(".mivraclouddownload"))
           || name == QLatin1String(".mivracloud")
           || name.startsWith(QLatin1String(".~.mivracloud."))
           || name == QLatin1String(".mivracloudsyncstate");
}

bool MPathBlackList::isBlacklisted(const QString &path) const
{
    if (hasExactName(path))
        return true;
    const bool ascii = isAscii(path);
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (anyMatches(m_names, name, ascii))
        return true;
    if (anyMatches(m_paths, path, ascii))
        return true;
    if (is_system(path)) {
        MLOG_TRACE(pathBlackListLog, QStringLiteral("is system %1").arg(path));
        return true;
    }
    return false;
}

} // namespace MSync

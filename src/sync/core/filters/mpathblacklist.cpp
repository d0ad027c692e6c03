#include "sync/core/filters/mpathblacklist.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"

namespace MSync {

namespace {

const Log::LoggerRef logger("MPBL");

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
// system ("Icon" and a carriage return), a section ending in a blank, a path
// ending in a blank, desktop.ini.
const char *const kPathPatterns[] = {
    "*/.git/index.lock",
    "*Icon\r",
    "* /*",
    "* ",
    "*desktop.ini",
};

template<size_t N>
QList<QRegularExpression> compile(const char *const (&patterns)[N], bool names)
{
    QList<QRegularExpression> compiled;
    for (const char *pattern : patterns) {
        const QRegularExpression expression(MPathBlackList::wildcardToRegularExpression(
                                                QString::fromLatin1(pattern)),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
        if (expression.isValid()) {
            compiled.append(expression);
            continue;
        }
        const QString line =
            QStringLiteral("Could not add invalid regexp %1").arg(expression.errorString());
        if (names)
            MLOG_TRACE(logger, line);
        else
            MLOG_ERROR(logger, line);
    }
    return compiled;
}

bool anyMatches(const QList<QRegularExpression> &expressions, const QString &text)
{
    for (const QRegularExpression &expression : expressions) {
        if (expression.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

MPathBlackList::MPathBlackList(QObject *parent)
    : QObject(parent)
    , m_names(compile(kNamePatterns, true))
    , m_paths(compile(kPathPatterns, false))
{}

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

bool MPathBlackList::hasExactName(const QString &path) const
{
    return m_exact.contains(path);
}

bool MPathBlackList::isBlacklisted(const QString &path) const
{
    if (hasExactName(path))
        return true;
    if (anyMatches(m_names, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
        return true;
    if (anyMatches(m_paths, path))
        return true;
    if (is_system(path)) {
        MLOG_TRACE(logger, QStringLiteral("is system %1").arg(path));
        return true;
    }
    return false;
}

} // namespace MSync

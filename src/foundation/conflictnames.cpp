#include "foundation/conflictnames.h"

#include "foundation/constants.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QtGlobal>

#include <array>

namespace {

// One family of conflict marks.
//
// The mark pattern is "<prefix>", any run of white space and digits, then
// "<suffix>", matched ignoring letter case. The run is one possessive
// character class, so matching is linear in the length of the name: a name
// such as "(Conflicted " followed by thousands of digits (and no closing
// parenthesis) cannot make it backtrack. The number of a mark is its last
// run of digits.
struct MarkFamily
{
    QLatin1String prefix;
    QLatin1String suffix;
    QLatin1String numberedFormat;
    QRegularExpression pattern;

    QString firstMark() const { return prefix + suffix; }
    QString numberedMark(const QString &number) const
    {
        return QString(numberedFormat).arg(number);
    }
};

const MarkFamily &ordinaryFamily()
{
    static const MarkFamily family{QLatin1String("(Conflicted"),
                                   QLatin1String(")"),
                                   QLatin1String("(Conflicted %1)"),
                                   QRegularExpression(QStringLiteral("\\(Conflicted[\\s\\d]*+\\)"),
                                                      QRegularExpression::CaseInsensitiveOption)};
    return family;
}

// The mark ends in " )": the run must end with that space, which the
// look-behind checks without giving back any character of the run.
const MarkFamily &unicodeFamily()
{
    static const MarkFamily
        family{QLatin1String("( Unicode Conflict"),
               QLatin1String(" )"),
               QLatin1String("( Unicode Conflict %1 )"),
               QRegularExpression(QStringLiteral("\\( Unicode Conflict[\\s\\d]*+(?<= )\\)"),
                                  QRegularExpression::CaseInsensitiveOption)};
    return family;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The decimal number one above `digits` (which may be empty, meaning 0, and
// may be longer than any integer type), without leading zeros.
QString incrementDecimal(const QString &digits)
{
    int first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    QString result = digits.mid(first);
    int i = result.size() - 1;
    while (i >= 0 && result.at(i) == QLatin1Char('9')) {
        result[i] = QLatin1Char('0');
        --i;
    }
    if (i < 0)
        result.prepend(QLatin1Char('1'));
    else
        result[i] = QChar(result.at(i).unicode() + 1);
    return result;
}

// The number of a found mark: its last run of digits, empty for none.
QString markDigits(const QRegularExpressionMatch &match, const MarkFamily &family)
{
    const QString mark = match.captured(0);
    const int runStart = family.prefix.size();
    int end = mark.size() - family.suffix.size();
    while (end > runStart && !isAsciiDigit(mark.at(end - 1)))
        --end;
    int begin = end;
    while (begin > runStart && isAsciiDigit(mark.at(begin - 1)))
        --begin;
    return mark.mid(begin, end - begin);
}

// The name with its found mark replaced by the canonical numbered mark that
// follows it: never the name itself, as the number differs.
QString withFollowingMark(const QString &name,
                          const QRegularExpressionMatch &match,
                          const MarkFamily &family)
{
    QString result = name;
    result.replace(match.capturedStart(0),
                   match.capturedLength(0),
                   family.numberedMark(incrementDecimal(markDigits(match, family))));
    return result;
}

// The next name as the marks make it, of any length.
QString markedName(const QString &name, const MarkFamily &family)
{
    const QRegularExpressionMatch match = family.pattern.match(name);
    if (!match.hasMatch()) {
        if (!name.contains(QLatin1Char('.')))
            return name + family.firstMark();
        return insert_before_extension(name, family.firstMark());
    }

    const QString digits = markDigits(match, family);
    QString result = name;
    if (digits.isEmpty()) {
        // Only the exact first mark is renumbered, letter case included.
        result.replace(family.firstMark(), family.numberedMark(QStringLiteral("1")));
    } else {
        bool ok = false;
        const int number = digits.toInt(&ok);
        if (ok) {
            // Every occurrence of the exact numbered mark moves on by one.
            result.replace(family.numberedMark(QString::number(number)),
                           family.numberedMark(QString::number(qint64(number) + 1)));
        } else {
            qWarning("Invalid N in (Conflicted N) [%s]", name.toUtf8().constData());
        }
    }
    if (result != name)
        return result;

    // The found mark could not be renumbered in place (another letter case,
    // other spacing, a number that does not fit): give it a fresh mark, the
    // canonical one that follows it, so the result never equals the name.
    return withFollowingMark(name, match, family);
}

int utf8Bytes(QStringView text)
{
    return text.toUtf8().size();
}

// The text less whole characters from its end until `*excess` bytes of UTF-8
// are gone or the text is empty; `*excess` goes down by the bytes cut. A
// character is a grapheme: a surrogate pair, or a letter and its combining
// accents, is cut whole or kept whole.
QString cutFromEnd(const QString &text, int *excess)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int end = text.size();
    while (*excess > 0 && end > 0) {
        const int start = finder.toPreviousBoundary();
        if (start < 0)
            break;
        *excess -= utf8Bytes(QStringView(text).mid(start, end - start));
        end = start;
    }
    return text.left(end);
}

// The marked name cut to MaxNameBytes of UTF-8: whole characters go from the
// end of the text before its first mark, then, where that is not enough,
// from the end of the text after the mark up to its last extension, then
// from the extension. The mark itself is never cut; a name whose mark alone
// is too long comes back whole. The first mark stays the first one found:
// the text before it had none, and a mark starts with "(" that no run of
// the pattern takes.
QString fittedName(const QString &name, const MarkFamily &family)
{
    int excess = utf8Bytes(name) - MaxNameBytes;
    if (excess <= 0)
        return name;
    const QRegularExpressionMatch match = family.pattern.match(name);
    if (!match.hasMatch())
        return name;
    const QString tail = name.mid(match.capturedEnd(0));
    const int dot = tail.lastIndexOf(QLatin1Char('.'));
    const QString head = cutFromEnd(name.left(match.capturedStart(0)), &excess);
    const QString tailStem = cutFromEnd(dot < 0 ? tail : tail.left(dot), &excess);
    const QString extension = cutFromEnd(dot < 0 ? QString() : tail.mid(dot), &excess);
    if (excess > 0)
        return name;
    return head + match.captured(0) + tailStem + extension;
}

QString nextConflictName(const QString &name, const MarkFamily &family)
{
    const QString next = fittedName(markedName(name, family), family);
    if (next != name)
        return next;
    // Cut to fit, the marked name came back to the name given (what was
    // renumbered lay in the part cut off): the first mark moves on instead.
    return fittedName(withFollowingMark(name, family.pattern.match(name), family), family);
}

QString applyToLastSection(const QString &path, QString (*nameFunction)(const QString &))
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return nameFunction(path);
    return path.left(slash + 1) + nameFunction(path.mid(slash + 1));
}

} // namespace

QString conflicted_name(const QString &name)
{
    return nextConflictName(name, ordinaryFamily());
}

QString conflicted_path(const QString &path)
{
    return applyToLastSection(path, conflicted_name);
}

QString unicode_conflicted_name(const QString &name)
{
    return nextConflictName(name, unicodeFamily());
}

QString unicode_conflicted_path(const QString &path)
{
    return applyToLastSection(path, unicode_conflicted_name);
}

QString insert_before_extension(const QString &name, const QString &mark)
{
    // Only the last extension moves; a name without any "." is all extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? QString() : name.left(dot);
    const QString extension = name.mid(dot + 1);
    return stem + mark + QLatin1Char('.') + extension;
}

bool is_invalid_filename_char(QChar c)
{
    return invalid_filename_chars().contains(c);
}

bool contains_invalid_filename_char(const QString &text)
{
    return !first_invalid_filename_char(text).isNull();
}

QChar first_invalid_filename_char(const QString &text)
{
    // Every invalid character is ASCII: a table of them, as a restore job
    // checks millions of paths.
    static const std::array<bool, 128> invalid = [] {
        std::array<bool, 128> table{};
        for (const QChar c : invalid_filename_chars()) {
            if (c.unicode() < table.size())
                table[c.unicode()] = true;
        }
        return table;
    }();
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < invalid.size() ? invalid[code] : is_invalid_filename_char(c))
            return c;
    }
    return QChar();
}

/*
 * Parses exclude patterns once, when they are added, and tests paths against the parsed forms with
 * the cheap tests first. match() tries the built-in names and then the stored patterns: plain
 * absolute ones by prefix, stars-only ones by component count, the others by hashed character
 * pairs, then anchor text, then walk(). The anchor chosen during parsing serves twice, as the text
 * sought in the whole path and as the component where the walk begins. Parsed patterns stay
 * constant once stored, so copies of an MExcluder can share them.
 */
#include "backup/mountpoint/mexcluder.h"

#include "backup/mountpoint/mexcluder_p.h"
#include "foundation/constants.h"

#include <QDebug>
#include <QVector>

#include <optional>

namespace {

// The built-in ignore names that are plain names: those that neither begin
// nor end with "*" (the others are patterns the scanner applies itself).
const QStringList &builtinNames()
{
    // Filtered once and kept, since match() goes through this list for every path.
    static const QStringList names = [] {
        QStringList plain;
        for (const QString &name : builtin_ignore_names()) {
            if (!name.startsWith(QLatin1Char('*')) && !name.endsWith(QLatin1Char('*')))
                plain.append(name);
        }
        return plain;
    }();
    return names;
}

// An empty piece, such as the one before the star in "*.tmp", occurs in any text and so never
// prevents a match.
bool containsAll(const QStringRef &component, const QStringList &pieces)
{
    for (const QString &piece : pieces) {
        if (!component.contains(piece))
            return false;
    }
    return true;
}

} // namespace

MExcluderPrivate::PatternComponent::PatternComponent(const QString &piece)
    : text(piece)
{
    if (piece.isEmpty()) {
        kind = Empty;
        return;
    }
    starCount = piece.count(QLatin1Char('*'));
    if (starCount == 0) {
        kind = Literal;
        matchText = piece;
        return;
    }
    if (starCount == piece.size()) {
        kind = Stars;
        return;
    }
    kind = Wildcard;
    pieces = piece.split(QLatin1Char('*'));
    // Picks the text to search for: "Data*" gives "Data", "*.tmp" gives ".tmp" and "*a*b" gives
    // "a".
    const int first = piece.indexOf(QLatin1Char('*'));
    if (first > 0) {
        matchText = piece.left(first);
    } else if (starCount == 1) {
        matchText = piece.mid(1);
    } else {
        // Starts with "*" and has more: the first text between stars.
        for (const QString &section : qAsConst(pieces)) {
            if (!section.isEmpty()) {
                matchText = section;
                break;
            }
        }
    }
}

MExcluderPrivate::Pattern::Pattern(const QString &patternText)
    : text(patternText)
{
    int leading = 0;
    while (leading < text.size() && text.at(leading) == QLatin1Char('/'))
        ++leading;
    const QStringList pieces = text.split(QLatin1Char('/'));
    // Each leading "/" produces one empty piece, so starting at `leading` skips exactly those:
    // "/a/b" splits into "", "a" and "b", and parsing begins at "a".
    for (int i = leading; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (piece.contains(QLatin1Char('*')))
            hasWildcard = true;
        auto component = Component::create(piece);
        // Returning here leaves `valid` false, which makes add() drop the pattern.
        if (component->kind == PatternComponent::Empty)
            return; // "a//b", "a/", "/" and the empty text
        if (anchorIndex < 0
            && (component->kind == PatternComponent::Wildcard
                || component->kind == PatternComponent::Literal)) {
            anchor = component->matchText;
            anchorIndex = components.size();
        }
        components.append(component);
    }
    if (components.isEmpty())
        return;
    starsOnly = anchorIndex < 0;
    plainAbsolute = leading > 0 && !hasWildcard;
    // The anchor "abc" gives the pairs "ab" and "bc". An anchor of one character gives none, so
    // mayContain() lets it through and the substring search decides.
    for (int i = 1; i < anchor.size(); ++i)
        anchorPairs.append(PathProbe::pairHash(anchor.at(i - 1), anchor.at(i)));
    valid = true;
}

// The count starts at 1 and grows with each "/", which equals the number of parts that splitRef()
// yields: 3 for "/a/b".
MExcluderPrivate::PathProbe::PathProbe(const QString &path)
{
    const QChar *text = path.constData();
    for (int i = 0; i < path.size(); ++i) {
        if (text[i] == QLatin1Char('/'))
            ++components;
        if (i > 0)
            pairs.set(pairHash(text[i - 1], text[i]));
    }
}

// Different pairs can share a bit, so true means only "perhaps" and needs the substring search
// after it. A missing bit is proof that the anchor does not occur.
bool MExcluderPrivate::PathProbe::mayContain(const Pattern &pattern) const
{
    for (quint16 pair : pattern.anchorPairs) {
        if (!pairs.test(pair))
            return false;
    }
    return true;
}

int MExcluderPrivate::walk(const Pattern &pattern,
                           const QVector<QStringRef> &pathComponents,
                           const QString &path)
{
    int current = pattern.anchorIndex;
    const int last = pattern.components.size() - 1;
    for (const QStringRef &part : pathComponents) {
        const PatternComponent &component = *pattern.components.at(current);
        if (component.kind == PatternComponent::Stars) {
            if (current == last) {
                qDebug() << "ExludedByPatternWc" << pattern.text << path;
                return MExcluder::ExcludedPattern;
            }
            ++current;
            continue;
        }
        const int at = part.indexOf(component.matchText);
        // A path component without the text is passed over, so matching components need not be
        // adjacent in the path.
        if (at < 0)
            continue;
        int completed = MExcluder::ExcludedPattern;
        if (component.kind == PatternComponent::Literal) {
            if (part != component.text)
                return MExcluder::NotExcluded;
        } else if (at > 0 && component.starCount == 1) {
            // "*.tmp": the text after the star ends the path component.
            if (!part.endsWith(component.matchText))
                return MExcluder::NotExcluded;
            completed = MExcluder::ExcludedBelow;
        } else if (!containsAll(part, component.pieces)) {
            return MExcluder::NotExcluded;
        }
        // The rest of the path is not looked at, so everything below a matching folder is excluded
        // with it.
        if (current == last)
            return completed;
        ++current;
    }
    return MExcluder::NotExcluded;
}

MExcluder::MExcluder()
    : d(std::make_unique<MExcluderPrivate>(this))
{}

MExcluder::~MExcluder() = default;

MExcluder::MExcluder(const MExcluder &other)
    : d(std::make_unique<MExcluderPrivate>(this))
{
    // Copies the table but not the back pointer: the new private object already refers to this
    // instance.
    d->patterns = other.d->patterns;
}

MExcluder &MExcluder::operator=(const MExcluder &other)
{
    d->patterns = other.d->patterns;
    return *this;
}

void MExcluder::add(const QString &pattern)
{
    // The table is keyed by the pattern text, so adding the same text again replaces its entry and
    // count() stays the same.
    auto parsed = QSharedPointer<MExcluderPrivate::Pattern>::create(pattern);
    if (parsed->valid)
        d->patterns.insert(pattern, parsed);
}

void MExcluder::remove(const QString &pattern)
{
    d->patterns.remove(pattern);
}

int MExcluder::match(const QString &path, QString *matched) const
{
    // Built-in names come first, so such a path gives ExcludedBuiltin even when a stored pattern
    // would match as well.
    for (const QString &name : builtinNames()) {
        if (path.endsWith(name))
            return ExcludedBuiltin;
    }
    // Looked at on first need, once per path.
    std::optional<MExcluderPrivate::PathProbe> probe;
    QVector<QStringRef> components;
    // The hash has no fixed order: when several patterns match, which one is reported, and with
    // which result, can vary.
    for (auto it = d->patterns.cbegin(); it != d->patterns.cend(); ++it) {
        const MExcluderPrivate::Pattern &pattern = *it.value();
        if (pattern.plainAbsolute) {
            if (!path.startsWith(pattern.text))
                continue;
            int result = NotExcluded;
            // For "/data/tmp", the same path is exact, "/data/tmp/x" is below, and "/data/tmpfile"
            // merely shares the prefix and is passed over. Comparing sizes first keeps the at()
            // index inside the path.
            if (path.size() == pattern.text.size())
                result = ExcludedExact;
            else if (path.at(pattern.text.size()) == QLatin1Char('/'))
                result = ExcludedBelow;
            else
                continue;
            if (matched)
                *matched = pattern.text;
            return result;
        }
        if (!probe)
            probe.emplace(path);
        if (probe->components < pattern.components.size())
            continue;
        int result = ExcludedPattern;
        if (!pattern.starsOnly) {
            if (!probe->mayContain(pattern) || !path.contains(pattern.anchor))
                continue;
            // A split yields at least one part, so an empty list means "not split yet". The parts
            // refer to the text of `path`, which outlives them here.
            if (components.isEmpty())
                components = path.splitRef(QLatin1Char('/'));
            result = MExcluderPrivate::walk(pattern, components, path);
            if (result == NotExcluded)
                continue;
        }
        if (matched)
            *matched = pattern.text;
        return result;
    }
    return NotExcluded;
}

QString MExcluder::matchingPattern(const QString &path) const
{
    QString matched;
    const int result = match(path, &matched);
    return result == NotExcluded || result == ExcludedBuiltin ? QString() : matched;
}

QStringList MExcluder::absolutePatterns() const
{
    QStringList absolute;
    for (auto it = d->patterns.cbegin(); it != d->patterns.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('/')))
            absolute.append(it.key());
    }
    return absolute;
}

int MExcluder::count() const
{
    return d->patterns.size();
}

void MExcluder::registerMetaTypes()
{
    // Registration under this name lets queued signal connections carry the type.
    qRegisterMetaType<MExcludes>("MExcluder::MExcludes");
}

#pragma once

#include "backup/mountpoint/mexcluder.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <bitset>

class MExcluderPrivate
{
public:
    // One "/"-separated piece of a pattern.
    struct PatternComponent
    {
        enum Kind {
            Empty = 0,
            Stars = 1,    // "*" only, one or more
            Wildcard = 2, // "*" and something else
            Literal = 3,  // no "*"
        };

        explicit PatternComponent(const QString &piece);

        int kind = Empty;
        QString text;
        // What must occur in a path component for this one to match it.
        QString matchText;
        int starCount = 0;
        QStringList pieces; // text split at "*", empty pieces kept
    };
    using Component = QSharedPointer<const PatternComponent>;

    // The parsed form of one pattern text.
    struct Pattern
    {
        explicit Pattern(const QString &patternText);

        QString text;
        bool hasWildcard = false;
        QList<Component> components;
        QString anchor;
        int anchorIndex = -1;
        bool starsOnly = false;
        bool valid = false;
        // Begins with "/" and has no "*": matched as a path prefix.
        bool plainAbsolute = false;
        // Character pairs of the anchor (see PathProbe): a path that lacks
        // one cannot contain the anchor.
        QVector<quint16> anchorPairs;
    };

    // What match() learns of a path in one pass before it tries patterns:
    // the character pairs it contains (hashed into a bit set) and the number
    // of its "/"-separated components. Lets most component patterns be
    // passed over without a substring search.
    struct PathProbe
    {
        static constexpr int kBits = 4096;
        static quint16 pairHash(QChar first, QChar second)
        {
            return quint16((first.unicode() * 31u + second.unicode()) % kBits);
        }

        explicit PathProbe(const QString &path);
        bool mayContain(const Pattern &pattern) const;

        std::bitset<kBits> pairs;
        int components = 1;
    };

    explicit MExcluderPrivate(MExcluder *owner)
        : q(owner)
    {}

    // The component walk of a component pattern against the path's
    // components; one of MExcluder::Result.
    static int walk(const Pattern &pattern,
                    const QVector<QStringRef> &pathComponents,
                    const QString &path);

    MExcluder *q;
    QHash<QString, QSharedPointer<const Pattern>> patterns;
};

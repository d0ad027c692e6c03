#pragma once

#include <QMetaType>
#include <QString>

// A program version as four numbers, -1 where unknown, and whether the
// service forces the update to it. A plain value, registered as
// "ClientVersion".
struct ClientVersion
{
    int major = -1;
    int minor = -1;
    int hotfix = -1;
    int build = -1;
    bool forced = false;

    // "a.b.c.d": each part a decimal number, -1 where a part is not one; any
    // other number of parts gives four -1.
    static ClientVersion fromString(const QString &text);
    // "a.b.c.d", or "Unknown" when a number is -1.
    QString toString() const;
    // Every number is known (none is -1).
    bool isKnown() const;
    // Version order: major, then minor, hotfix and build; the first unequal
    // pair decides. The forced flag takes no part.
    bool isNewerThan(const ClientVersion &other) const;
};

Q_DECLARE_METATYPE(ClientVersion)

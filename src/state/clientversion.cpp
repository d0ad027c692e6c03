/*
 * Parses, prints and orders four-part version numbers, with -1 standing for a part that could not
 * be read.
 */
#include "state/clientversion.h"

#include <QStringList>

ClientVersion ClientVersion::fromString(const QString &text)
{
    ClientVersion version;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return version;
    int *numbers[] = {&version.major, &version.minor, &version.hotfix, &version.build};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // A failed toInt returns 0, which is also a valid number, so ok decides: "1.x.3.4" becomes
        // 1, -1, 3, 4.
        const int value = parts.at(i).toInt(&ok);
        *numbers[i] = ok ? value : -1;
    }
    return version;
}

bool ClientVersion::isKnown() const
{
    return major != -1 && minor != -1 && hotfix != -1 && build != -1;
}

QString ClientVersion::toString() const
{
    if (!isKnown())
        return QStringLiteral("Unknown");
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(hotfix).arg(build);
}

bool ClientVersion::isNewerThan(const ClientVersion &other) const
{
    const int mine[] = {major, minor, hotfix, build};
    const int theirs[] = {other.major, other.minor, other.hotfix, other.build};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] > theirs[i];
    }
    return false;
}

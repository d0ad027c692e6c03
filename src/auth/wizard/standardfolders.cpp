/*
 * Maps the accepted folder names to the platform's writable locations, with one constant table
 * behind listing, checking and lookup so that they cannot disagree.
 */
#include "auth/wizard/standardfolders.h"

#include <QStandardPaths>

namespace standardfolders {

namespace {

struct Entry
{
    const char *name;
    QStandardPaths::StandardLocation location;
};

// Row order is the order in which names() and the message text list them; a new row needs no other
// change in these functions.
constexpr Entry table[] = {{"documents", QStandardPaths::DocumentsLocation},
                           {"pictures", QStandardPaths::PicturesLocation},
                           {"desktop", QStandardPaths::DesktopLocation}};

} // namespace

QStringList names()
{
    QStringList all;
    for (const Entry &entry : table)
        all << QLatin1String(entry.name);
    return all;
}

QString namesText()
{
    return names().join(QStringLiteral(", "));
}

bool isName(const QString &name)
{
    return names().contains(name);
}

QString path(const QString &name)
{
    for (const Entry &entry : table) {
        if (name == QLatin1String(entry.name))
            return QStandardPaths::writableLocation(entry.location)
                .replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return {};
}

} // namespace standardfolders

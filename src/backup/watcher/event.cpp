/*
 * Builds watcher events, turns them into log lines and makes the type known to Qt. An event's type
 * is a plain int, so toString has to cope with values outside the enum.
 */
#include "backup/watcher/event.h"

#include <algorithm>
#include <iterator>

std::shared_ptr<Event> make_event(int type,
                                  const QString &path,
                                  bool isDir,
                                  const QString &secondPath)
{
    auto event = std::make_shared<Event>();
    event->type = type;
    event->path = path;
    event->isDir = isDir;
    if (type == Event::Moved)
        event->secondPath = secondPath;
    return event;
}

QString Event::toString() const
{
    static const struct
    {
        int type;
        const char *word;
    } kKinds[] = {{Added, "Added"},
                  {Deleted, "Deleted"},
                  {Updated, "Updated"},
                  {Moved, "Moved"},
                  {Changed, "Changed"},
                  {MightHaveMoved, "MightHaveMoved"},
                  {NeedsAttention, "NeedsAttention"}};
    // Compared for equality, not as bit flags: Changed is 22, or 16 + 4 + 2, and would otherwise
    // also match Deleted and Updated. A combined value such as 3 matches nothing.
    const auto kind = std::find_if(std::cbegin(kKinds), std::cend(kKinds), [this](const auto &k) {
        return k.type == type;
    });
    if (kind == std::cend(kKinds))
        return QStringLiteral("Invalid event");
    const QString word = QString::fromLatin1(kind->word);
    const QString item = isDir ? QStringLiteral("dir") : QStringLiteral("file");
    if (type == Moved)
        return QStringLiteral("%1 %2 %3 -> %4").arg(word, item, path, secondPath);
    // All arguments go in with one call, so a "%1" inside a path is kept as text and not replaced.
    return QStringLiteral("%1 %2 %3").arg(word, item, path);
}

void register_event_meta_type()
{
    qRegisterMetaType<Event>("Event");
}

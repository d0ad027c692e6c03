#include "backup/watcher/event.h"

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
    QString kind;
    switch (type) {
    case Added:
        kind = QStringLiteral("Added");
        break;
    case Deleted:
        kind = QStringLiteral("Deleted");
        break;
    case Updated:
        kind = QStringLiteral("Updated");
        break;
    case Moved:
        kind = QStringLiteral("Moved");
        break;
    case Changed:
        kind = QStringLiteral("Changed");
        break;
    case MightHaveMoved:
        kind = QStringLiteral("MightHaveMoved");
        break;
    case NeedsAttention:
        kind = QStringLiteral("NeedsAttention");
        break;
    default:
        return QStringLiteral("Invalid event");
    }
    const QString item = isDir ? QStringLiteral("dir") : QStringLiteral("file");
    if (type == Moved)
        return QStringLiteral("%1 %2 %3 -> %4").arg(kind, item, path, secondPath);
    return QStringLiteral("%1 %2 %3").arg(kind, item, path);
}

void register_event_meta_type()
{
    qRegisterMetaType<Event>("Event");
}

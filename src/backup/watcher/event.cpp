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

void register_event_meta_type()
{
    qRegisterMetaType<Event>("Event");
}

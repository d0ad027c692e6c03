#include "sync/events/abstractfilteredevent.h"

#include "foundation/filesystem.h"
#include "sync/core/local/syncappearance.h"

#include <QStringList>

namespace MSync {

bool stays_inside(const QString &folder, const Event &event)
{
    if (!is_path_inside(folder, event.path))
        return false;
    return event.type != Event::Moved || is_path_inside(folder, event.secondPath);
}

void report_tree(const QString &folder, const EventSink &sink)
{
    QStringList folders;
    QStringList files;
    // The folders come in walk order, each before the folders below it, and
    // every file after all folders: so every folder precedes its contents.
    collect_folder_tree(folder, &folders, &files);
    for (const QString &path : qAsConst(folders))
        sink(make_event(Event::Added, path, true));
    for (const QString &path : qAsConst(files))
        sink(make_event(Event::Added, path, false));
}

} // namespace MSync

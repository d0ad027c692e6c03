#include "sync/events/fsevents.h"

#include "backup/watcher/filesystemwatcher.h"

namespace MSync {

FSEvents::FSEvents(QObject *parent)
    : FileSystemEvents(parent)
{}

FSEvents::~FSEvents()
{
    stop();
}

Error FSEvents::watch(const QString &root, Callback callback)
{
    if (m_watch)
        return Error(Error::AlreadyStarted, QStringLiteral("The sync folder is watched already"));
    m_watcher = std::make_unique<FilesystemWatcher>();
    Error error;
    m_watch = m_watcher->add(root, 1, error);
    if (!m_watch) {
        m_watcher.reset();
        return error.type() != Error::NoError
                   ? error
                   : Error(Error::InvalidState, QStringLiteral("Unable to watch %1").arg(root));
    }
    m_root = m_watch->path();
    m_callback = std::move(callback);
    connect(m_watch, &Watch::changed, this, &FSEvents::changed);
    return Error();
}

void FSEvents::stop()
{
    m_callback = nullptr;
    m_watch = nullptr;
    // Ends the watcher's thread; no change is reported after this.
    m_watcher.reset();
}

void FSEvents::changed(const Event &event)
{
    if (!m_callback)
        return;
    if (event.path == m_root) {
        if (event.type == Event::Deleted && !m_rootGone) {
            m_rootGone = true;
            emit filesystemDisappeared(m_root);
        } else if (event.type == Event::Added && m_rootGone) {
            m_rootGone = false;
            emit filesystemReappeared(m_root);
        }
    }
    m_callback(std::make_shared<Event>(event));
}

} // namespace MSync

#pragma once

#include "sync/events/abstractfilteredevent.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace MSync {

// True when the part of path below root (all of it when root is empty; none
// when path does not lie below root) is not in Unicode form C.
bool needs_nfc(const QString &root, const QString &path);

// The filter of the local event chain for a new file or folder whose name,
// or a folder's above it, is not in Unicode form C. Until it is due it
// swallows the events of such names inside (or above) its path; then it
// renames, never over an existing name, every name below its path and every
// section of the path below the sync root that is not in form C, deepest
// first, and reports what lies below the renamed path as added events. The
// watcher's move events tell the engine of the renames themselves; a path
// whose own names all had to stay is reported as added. A name whose form C
// already exists beside it stays as it is (logged once at WARN); a rename
// that fails is tried again at the next tick (logged once). Sync thread;
// owned by the chain.
class win_unicode_normalizer final : public AbstractFilteredEvent
{
public:
    static constexpr qint64 DelayMs = 1000;

    // root: the sync root, never renamed with the folders above it (empty:
    // every section of the path counts).
    win_unicode_normalizer(QString path, QString root, qint64 nowMs);

    bool accepts(const std::shared_ptr<Event> &event) const override;
    bool filter(const std::shared_ptr<Event> &event) override;
    int flush(qint64 nowMs, const EventSink &ready, const EventSink &reinject) override;
    // The due time while it is ahead; past it (a rename to try again)
    // every retryMs.
    qint64 nextDueMs(qint64 nowMs, qint64 retryMs) const override;
    QString name() const override;

    const QString &path() const { return m_path; }
    bool isDone() const { return m_done; }

private:
    // The sync root without a final "/", or empty when the path is not below it.
    QString base() const;
    // The path's sections below the root as they are on disk now (each in
    // its first or its form C spelling); false when the path is gone.
    bool resolve(QStringList *sections) const;
    // Renames the name at path within its folder to form C. True when it
    // needs nothing more (renamed, or kept beside its form C); false when
    // the rename failed.
    bool normalizeName(const QString &path, bool *renamed);
    bool normalizeBelow(const QString &folder);
    bool checkBelow(const QString &folder) const;

    QString m_path;
    QString m_root;
    qint64 m_dueMs;
    bool m_done = false;
    bool m_renamedOwn = false;
    bool m_failureLogged = false;
    QSet<QString> m_kept; // names left beside their form C, warned once each
};

} // namespace MSync

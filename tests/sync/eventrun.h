#pragma once

// A sync run for the event tests: a sync folder and its database in a
// temporary folder (or in a given one, which stays), the run's context with the database, ignore list, path
// watcher and folder cache, installed as the current context. Everything is
// made, used and ended on the thread that builds it (the database and the
// request stub belong to that thread).

#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/records/syncfolderrecord.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace SyncTest {

class EventRun
{
public:
    static QString remoteRoot() { return QStringLiteral("/u/Mivra/Sync"); }

    // folder: where the sync folder ("Sync") and the database go; empty: a
    // new temporary folder, removed with the run.
    explicit EventRun(const QString &folder = QString())
    {
        QString base = folder;
        if (base.isEmpty()) {
            m_dir =
                std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/run-XXXXXX"));
            if (!m_dir->isValid())
                return;
            base = m_dir->path();
        }
        m_root = base + QStringLiteral("/Sync");
        if (!QDir().mkpath(m_root))
            return;
        auto data = std::make_shared<MSync::syncdata>(remoteRoot(),
                                                      m_root,
                                                      QStringLiteral("u"),
                                                      base,
                                                      base + QStringLiteral("/dlsq.db"));
        context = std::make_shared<MSync::msynccontext>(data);
        context->database = std::make_shared<MDao::MSyncDatabase>(data->databasepath, data);
        if (!context->database->load())
            return;
        context->ignoreList = std::make_shared<MSync::MIgnoreList>();
        context->pathWatcher = std::make_shared<MSync::MSyncPathWatcher>();
        context->folderCache = std::make_shared<MSync::MSyncFolderCache>(context);
        if (!context->folderCache->init()
            || !context->folderCache->initRoot(
                MSync::SyncFolderRecord(QFileInfo(m_root), data, data->remote)))
            return;
        MSync::context_instance::install(context);
        m_ok = true;
    }
    ~EventRun()
    {
        if (context)
            context->reset();
    }
    EventRun(const EventRun &) = delete;
    EventRun &operator=(const EventRun &) = delete;

    bool isValid() const { return m_ok; }
    // The local sync root, and a path below it.
    QString root() const { return m_root; }
    QString local(const QString &relative) const { return m_root + relative; }

    std::shared_ptr<MSync::msynccontext> context;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    bool m_ok = false;
};

// The sync database of a driver process's run in folder (as EventRun(folder)
// makes it), loaded; null when it will not load.
inline std::unique_ptr<MDao::MSyncDatabase> driverDatabase(const QString &folder)
{
    auto data = std::make_shared<MSync::syncdata>(EventRun::remoteRoot(),
                                                  folder + QStringLiteral("/Sync"),
                                                  QStringLiteral("u"),
                                                  folder,
                                                  folder + QStringLiteral("/dlsq.db"));
    auto database = std::make_unique<MDao::MSyncDatabase>(data->databasepath, data);
    return database->load() ? std::move(database) : nullptr;
}

} // namespace SyncTest

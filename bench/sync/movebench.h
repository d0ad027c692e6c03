#pragma once

// The remote folder move benchmarks' fixture: a sync run in a scratch
// folder on the ordinary disk with a synced tree of small files (files on
// disk, a row each, a folder row each), moved by MSync::MMoveEvent from one
// path to another and back, so that every run moves the whole tree.
// SYNC_MOVE_FILES changes the number of files (10,000 by default).

#include "foundation/filebench.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/eventrun.h"
#include "sync/events/mmoveevent.h"
#include "sync/syncedfile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <benchmark/benchmark.h>

namespace MoveBench {

inline int fileCount()
{
    const int count = qEnvironmentVariableIntValue("SYNC_MOVE_FILES");
    return count > 0 ? count : 10000;
}

class Tree
{
public:
    // The tree of files, 100 a folder, at relative (below the sync folder).
    bool make(const QString &base, const QString &relative)
    {
        m_run = std::make_unique<SyncTest::EventRun>(base);
        if (!m_run->isValid())
            return false;
        auto &database = *m_run->context->database;
        auto &cache = *m_run->context->folderCache;
        const QByteArray bytes(1024, 'm');
        if (!database.beginTransaction())
            return false;
        for (int i = 0; i < fileCount(); ++i) {
            const QString folder =
                m_run->local(QStringLiteral("/%1/d%2").arg(relative).arg(i / 100));
            if (i % 100 == 0 && (!QDir().mkpath(folder) || cache.ensureFolderId(folder) <= 0))
                return false;
            const QString path = folder + QStringLiteral("/file%1.bin").arg(i);
            if (!SyncBench::writeSyncedFile(*m_run, path, bytes))
                return false;
        }
        return database.endTransaction(true);
    }

    // Moves the tree from one path below the sync folder to another.
    bool move(const QString &from, const QString &to)
    {
        const QString root = SyncTest::EventRun::remoteRoot() + QLatin1Char('/');
        MSync::MMoveEvent event(root + from, root + to);
        QEventLoop loop;
        QObject::connect(&event, &MSync::MAbstractEvent::eventCompleted, &loop, &QEventLoop::quit);
        if (!event.start())
            return false;
        loop.exec();
        return event.succeeded();
    }

    // Moves the tree from a to b in the first run, back in the next, and so
    // on, as a benchmark's timed loop.
    void moveBackAndForth(benchmark::State &state, const QString &a, const QString &b)
    {
        bool there = false;
        for (auto _ : state) {
            if (!move(there ? b : a, there ? a : b)) {
                state.SkipWithError("the move failed");
                break;
            }
            there = !there;
        }
    }

    QString local(const QString &relative) const
    {
        return m_run->local(QLatin1Char('/') + relative);
    }

private:
    std::unique_ptr<SyncTest::EventRun> m_run;
};

} // namespace MoveBench

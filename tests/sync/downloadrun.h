#pragma once

// The download event's test bed: a sync run (sync folder and database in a
// temporary folder), the block index on it, a least sync manager, an event
// queue whose finished events are kept, and a scripted download manager:
// it records every request the manager relays, and the test answers each
// (writing the bytes under the requested name first, or not).

#include "eventrun.h"
#include "finishedevents.h"
#include "foundation/filesystem.h"
#include "support/logcapture.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/mdownloadevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <memory>
#include <vector>

namespace SyncTest {

class DownloadRun
{
public:
    bool open()
    {
        run = std::make_unique<EventRun>();
        if (!run->isValid())
            return false;
        manager = std::make_unique<MSync::MSyncManager>();
        run->context->manager = manager.get();
        if (!MSync::BlockIndex::init(run->context))
            return false;
        queue = std::make_unique<MSync::MSyncEventQueue>(run->context);
        QObject::connect(queue.get(),
                         &MSync::MSyncEventQueue::eventFinished,
                         queue.get(),
                         [this](MSync::MAbstractEvent *event) {
                             finished.emplace_back(event);
                             queue->pushNextEvent();
                         });
        QObject::connect(manager.get(),
                         &MSync::MSyncManager::download_please,
                         manager.get(),
                         [this](const SyncManagerMessage::SyncFile &file) {
                             requests.append(file);
                         });
        log = std::make_unique<TestSupport::LogCapture>();
        return true;
    }

    void close()
    {
        // A download event stops at once; the queue then deletes it.
        if (queue)
            queue->abort();
        queue.reset();
        finished.clear();
        requests.clear();
        MSync::BlockIndex::clear();
        MSync::MDownloadEvent::setFreeSpaceReader(nullptr);
        run.reset();
        manager.reset();
        log.reset();
    }

    QString local(const QString &relative) const { return run->local(QLatin1Char('/') + relative); }
    static QString remote(const QString &relative)
    {
        return EventRun::remoteRoot() + QLatin1Char('/') + relative;
    }
    static QString md5(const QByteArray &bytes)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    // Writes the bytes at the path (its folders made), with the time when given.
    static bool writeFile(const QString &path, const QByteArray &bytes, qint64 modified = 0)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return false;
        out.close();
        return modified == 0 || set_path_mtime(path, modified);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }

    // How many of the files (relative path -> bytes) stand whole below root.
    static int countArrived(const QString &root, const QMap<QString, QByteArray> &files)
    {
        int count = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            count += readFile(root + QLatin1Char('/') + it.key()) == it.value() ? 1 : 0;
        return count;
    }

    // The service's record of a file with these bytes.
    SyncManagerMessage::SyncFile record(const QString &relative,
                                        const QByteArray &bytes,
                                        qint64 modified = 1500000000) const
    {
        SyncManagerMessage::SyncFile file;
        file.remotepath = remote(relative);
        file.localpath = local(relative);
        file.name = QFileInfo(file.localpath).fileName();
        file.md5 = md5(bytes);
        file.size = bytes.size();
        file.modified = modified;
        file.created = modified - 100;
        file.revision = 3;
        return file;
    }
    // A synced file: on disk and an Updated row.
    bool seed(const SyncManagerMessage::SyncFile &file, const QByteArray &bytes)
    {
        if (!writeFile(file.localpath, bytes, file.modified))
            return false;
        MSync::MSyncFile row(file);
        row.setFolderId(run->context->folderCache->ensureParentFolderId(file.localpath));
        row.setState(MSync::UpdatedFileState);
        return run->context->database->insertFile(row);
    }

    MSync::MSyncFile row(const QString &path) const
    {
        return run->context->database->getFileByLocalPath(path);
    }
    QString stateOf(const QString &path) const
    {
        const MSync::MSyncFile file = row(path);
        return file.isValid() ? MSync::fileStateName(file.state()) : QString();
    }
    // The block the index holds at the path; invalid when none.
    static MSync::Block blockAt(const QString &path)
    {
        for (const MSync::Block &block : MSync::BlockIndex::instance()->blocks()) {
            if (block.path() == path)
                return block;
        }
        return MSync::Block();
    }

    MSync::MDownloadEvent *add(MSync::MDownloadEvent *event)
    {
        queue->addEvent(event);
        return event;
    }
    bool isFinished(const MSync::MAbstractEvent *event) const
    {
        return SyncTest::isFinished(finished, event);
    }
    bool waitFinished(const MSync::MAbstractEvent *event, int timeoutMs = 30000) const
    {
        return SyncTest::waitFinished(finished, event, timeoutMs);
    }
    bool waitRequests(int count, int timeoutMs = 30000) const
    {
        return QTest::qWaitFor([&] { return requests.size() >= count; }, timeoutMs);
    }
    // The download manager's answer: bytes written under the requested name
    // unless null, then the answer.
    void answer(const SyncManagerMessage::SyncFile &request,
                const QByteArray &bytes,
                const Error &error = Error())
    {
        if (!bytes.isNull())
            writeFile(request.localpath, bytes, request.modified);
        emit manager->download_completed(request, error);
    }

    std::unique_ptr<EventRun> run;
    std::unique_ptr<MSync::MSyncManager> manager;
    std::unique_ptr<MSync::MSyncEventQueue> queue;
    FinishedEvents finished;
    QList<SyncManagerMessage::SyncFile> requests;
    std::unique_ptr<TestSupport::LogCapture> log;
};

} // namespace SyncTest

#pragma once

// What the block index's tests share: a sync folder with its database and
// context, the index initialised on it with a clock the test moves, a
// recording event factory and a recording error hub.

#include "errors/errorhub.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace SyncTest {

// Records the retry batches the index makes.
class RecordingFactory : public MSync::EventFactory
{
public:
    void retryUploads(const QStringList &localPaths) override { uploads.append(localPaths); }
    void retryDownloads(const QList<SyncManagerMessage::SyncFile> &files) override
    {
        QStringList paths;
        for (const auto &file : files)
            paths.append(file.remotepath);
        downloads.append(paths);
    }
    // The block index makes no manager.
    std::shared_ptr<MSync::SharedFolderManager> makeSharedFolderManager(
        std::shared_ptr<MSync::msynccontext>) override
    {
        return nullptr;
    }

    QList<QStringList> uploads;
    QList<QStringList> downloads; // remote paths of each batch
};

// Records the codes reported to the error hub while it lives.
class RecordingHub : public QObject
{
public:
    RecordingHub()
    {
        const auto record = [this](const Error &error, const QString &context) {
            codes.append(error.type());
            contexts.append(context);
        };
        connect(Errorhub::instance().get(), &Errorhub::new_error, this, record);
        connect(Errorhub::instance().get(), &Errorhub::repeat_error, this, record);
    }

    QList<int> codes;
    QStringList contexts;
};

class BlockFixture
{
public:
    static constexpr const char *RemoteRoot = "/u/Mivra/Sync";

    // The sync folder (made when missing); empty: <temporary>/Sync.
    bool open(const QString &syncRoot = QString())
    {
        m_dir = std::make_unique<QTemporaryDir>(QDir::homePath() + "/blocks-XXXXXX");
        if (!m_dir->isValid())
            return false;
        root = syncRoot.isEmpty() ? m_dir->filePath("Sync") : syncRoot;
        databasePath = m_dir->filePath("db/dlsq.db");
        if (!QDir().mkpath(root) || !QDir().mkpath(m_dir->filePath("db")))
            return false;
        factory = std::make_shared<RecordingFactory>();
        MSync::EventFactory::install(factory);
        MSync::BlockIndex::setClock([this] { return now; });
        return start();
    }

    // A stop and a start of sync on the same folder and database.
    bool restart()
    {
        stop();
        return start();
    }

    void close()
    {
        stop();
        MSync::EventFactory::install(nullptr);
        MSync::BlockIndex::destroyInstance();
        m_dir.reset();
    }

    MSync::BlockIndex *index() const { return MSync::BlockIndex::instance(); }
    MDao::MSyncDatabase &database() const { return *context->database; }
    QString local(const QString &name) const { return root + '/' + name; }
    QString remote(const QString &name) const { return remoteRoot + '/' + name; }
    QString sibling(const QString &name) const { return m_dir->filePath(name); }

    QList<MSync::Block> rows() const
    {
        QList<MSync::Block> stored;
        context->database->getAllBlocks(stored);
        return stored;
    }

    // The index's block under the path; type 0 when none.
    MSync::Block block(const QString &path) const
    {
        for (const MSync::Block &b : index()->blocks()) {
            if (b.path() == path)
                return b;
        }
        return MSync::Block();
    }

    // Advances the clock and runs one tick.
    void tickAfter(qint64 ms)
    {
        now += ms;
        index()->tick();
    }

    QString root;
    // The sync's remote root; set before open to change it.
    QString remoteRoot = RemoteRoot;
    QString databasePath;
    qint64 now = 1700000000000;
    std::shared_ptr<MSync::msynccontext> context;
    std::shared_ptr<RecordingFactory> factory;

private:
    bool start()
    {
        auto state = std::make_shared<MSync::syncdata>(remoteRoot,
                                                       root,
                                                       "u",
                                                       m_dir->filePath("db"),
                                                       databasePath);
        context = std::make_shared<MSync::msynccontext>(state);
        context->database = std::make_shared<MDao::MSyncDatabase>(databasePath, state);
        return context->database->load() && MSync::BlockIndex::init(context);
    }

    void stop()
    {
        MSync::BlockIndex::clear();
        if (context)
            context->reset();
        context.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace SyncTest

#pragma once

#include "foundation/error.h"
#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/messages/syncmanagermessage.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace MSync {

class MSyncManager;
struct BlockState;
struct syncdata;

// The sync engine's side of the front object (Sync): lives on the sync
// thread, where the front's requests arrive as queued calls, and owns the
// sync manager of the running engine (made by a start, dropped after its
// stop). Results go back as signals carrying an Error. Made by the front
// object, moved into its thread and deleted there when the thread ends.
class sync_thread_wrapper : public QObject
{
    Q_OBJECT

public:
    enum State : int { Idle = 0, Running = 2, Stopping = 3 };

    sync_thread_wrapper(const QString &fileApiBase,
                        const QString &downloadBase,
                        const QString &portalHost);
    ~sync_thread_wrapper() override;

    int state() const { return m_state; }

public slots:
    void start(std::shared_ptr<MSync::syncdata> data);
    void stop();
    void query(QString path);
    void retry_errors();
    void removal_answer(quint64 question, bool atService, bool remove);
    void away_folder_gone(QString folder);
    void download_complete(SyncManagerMessage::SyncFile file, Error error);

signals:
    void query_response(QString path, shellext::net::PathState state);
    void errors(std::shared_ptr<MSync::BlockState> state);
    void working(bool on);
    void started(Error error);
    void stopped(Error error);
    void reupload_please(std::vector<QPair<QString, QString>> files);
    void download_please(SyncManagerMessage::SyncFile file);
    void startShare(QString localpath);
    void openUrl(QUrl url);
    void removal_question(quint64 question, bool atService, qint64 removing, qint64 total);
    void removal_withdrawn(quint64 question);
    void folder_away(QString folder, qint64 files);
    void folder_back(QString folder);
    void away_folders_unknown();
    void away_folders_known(QStringList folders);

private:
    // Lets go of the manager on a later turn of the loop: its stop can
    // complete from inside its own event's completion.
    void dropManager();

    int m_state = Idle;
    std::shared_ptr<MSyncManager> m_manager;
    QString m_fileApiBase;
    QString m_downloadBase;
    QString m_portalHost;
};

} // namespace MSync

/*
 * Relays requests and results between this object's signals and slots and one MSyncManager, held
 * in m_manager from a successful start until its stop completes. m_state gates the calls: start
 * needs Idle and leads to Running, stop needs Running and leads back to Idle, by way of Stopping
 * when the manager finishes later. A request that comes at the wrong time gets an error answer or
 * is dropped. dropManager cuts the connections and gives up the ownership.
 */
#include "sync/core/syncthreadwrapper.h"

#include "sync/core/blockitem.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncsetup.h"

namespace MSync {

sync_thread_wrapper::sync_thread_wrapper(const QString &fileApiBase,
                                         const QString &downloadBase,
                                         const QString &portalHost)
    : m_fileApiBase(fileApiBase)
    , m_downloadBase(downloadBase)
    , m_portalHost(portalHost)
{}

sync_thread_wrapper::~sync_thread_wrapper() = default;

void sync_thread_wrapper::start(std::shared_ptr<syncdata> data)
{
    if (m_state != Idle) {
        emit started(Error(Error::InvalidState, QString()));
        return;
    }
    auto manager = std::make_shared<MSyncManager>(m_fileApiBase, m_downloadBase, m_portalHost);
    // Connected before the manager starts, so that what it emits during its start is relayed too.
    connect(manager.get(), &MSyncManager::sync_working, this, &sync_thread_wrapper::working);
    connect(manager.get(), &MSyncManager::errors, this, &sync_thread_wrapper::errors);
    connect(manager.get(),
            &MSyncManager::download_please,
            this,
            &sync_thread_wrapper::download_please);
    connect(this,
            &sync_thread_wrapper::reupload_please,
            manager.get(),
            &MSyncManager::reupload_please);
    connect(this,
            &sync_thread_wrapper::startShare,
            manager.get(),
            &MSyncManager::SharePathsRequest);
    connect(manager.get(), &MSyncManager::openUrl, this, &sync_thread_wrapper::openUrl);
    connect(manager.get(),
            &MSyncManager::removal_question,
            this,
            &sync_thread_wrapper::removal_question);
    connect(manager.get(),
            &MSyncManager::removal_withdrawn,
            this,
            &sync_thread_wrapper::removal_withdrawn);
    connect(manager.get(), &MSyncManager::folder_away, this, &sync_thread_wrapper::folder_away);
    connect(manager.get(), &MSyncManager::folder_back, this, &sync_thread_wrapper::folder_back);
    connect(manager.get(),
            &MSyncManager::away_folders_unknown,
            this,
            &sync_thread_wrapper::away_folders_unknown);
    connect(manager.get(),
            &MSyncManager::away_folders_known,
            this,
            &sync_thread_wrapper::away_folders_known);
    // On failure m_manager stays empty and m_state stays Idle, so another start is accepted; the
    // local reference and its connections are given up on return.
    const Error error = manager->start(std::move(data));
    if (error.type() == Error::NoError) {
        m_manager = std::move(manager);
        m_state = Running;
    }
    emit started(error);
}

void sync_thread_wrapper::stop()
{
    if (m_state != Running || !m_manager) {
        emit stopped(Error(Error::InvalidState, QString()));
        return;
    }
    // The completion may run inside this call or on a later turn, so it does the whole ending
    // itself: Idle first, so that a receiver of stopped can start again at once.
    const Error error = m_manager->stop([this] {
        m_state = Idle;
        dropManager();
        emit stopped(Error());
    });
    if (error.type() != Error::NoError) {
        // Refused: the completion never runs, so the run ends here.
        m_state = Idle;
        dropManager();
        emit stopped(error);
        return;
    }
    // Still Running means the completion is yet to come. If it already ran, m_state is Idle, and
    // setting Stopping would refuse every later start.
    if (m_state == Running)
        m_state = Stopping;
}

void sync_thread_wrapper::dropManager()
{
    if (!m_manager)
        return;
    m_manager->disconnect(this);
    disconnect(this, nullptr, m_manager.get(), nullptr);
    // The queued call holds the reference until the event loop comes round, as the manager may
    // still be on the call stack here.
    QMetaObject::invokeMethod(
        this,
        [manager = std::move(m_manager)] { Q_UNUSED(manager) },
        Qt::QueuedConnection);
    m_manager.reset();
}

void sync_thread_wrapper::query(QString path)
{
    // While stopping, the answer is Error although the manager still exists.
    const shellext::net::PathState state = m_manager && m_state == Running
                                               ? m_manager->pathState(path)
                                               : shellext::net::PathStates::Error;
    emit query_response(path, state);
}

void sync_thread_wrapper::retry_errors()
{
    if (m_manager)
        m_manager->retry_blocks_requested();
}

void sync_thread_wrapper::removal_answer(quint64 question, bool atService, bool remove)
{
    if (m_manager && m_state == Running)
        m_manager->removal_answer(question, atService, remove);
}

void sync_thread_wrapper::away_folder_gone(QString folder)
{
    if (m_manager && m_state == Running)
        m_manager->away_folder_gone(folder);
}

void sync_thread_wrapper::download_complete(SyncManagerMessage::SyncFile file, Error error)
{
    // Needs no Running state, so a download that ends while stopping still reaches the manager.
    if (m_manager)
        emit m_manager->download_completed(file, error);
}

} // namespace MSync

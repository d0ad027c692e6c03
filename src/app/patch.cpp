#include "app/patch.h"

#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"

#include <vector>

namespace {

const Log::LoggerRef patchLog("STPTCH");

} // namespace

Patch::Patch(QObject *parent)
    : QObject(parent)
    , m_patcher(
          std::make_shared<Patcher>(app_data_dir(), MWSettings::instance()->syncLocalLocation()))
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("patcher"));
    Patcher::registerMetaTypes();
    connect(m_patcher.get(), &Patcher::finished, this, &Patch::patch_finished);
    connect(m_patcher.get(),
            SIGNAL(progress(int, int, QString)),
            this,
            SLOT(patch_progress(int, int, QString)));
}

Patch::~Patch()
{
    // The run stops at its next folder or file: what it wrote is whole.
    m_patcher->cancel();
    m_thread->quit();
    if (m_thread->wait(StopWaitMs)) {
        delete m_thread;
        return;
    }
    // Destroying a running thread aborts the program, and the run uses its
    // Patcher to the end: both stay, reachable, until the program ends. An
    // open transaction of a run ended with the process is rolled back when
    // the database is next opened.
    MLOG_ERROR(patchLog,
               QStringLiteral("Migration still running after %1 ms; left to end").arg(StopWaitMs));
    struct Left
    {
        QThread *thread;
        std::shared_ptr<Patcher> patcher;
    };
    static auto *const left = new std::vector<Left>;
    left->push_back({m_thread, m_patcher});
}

void Patch::emitFinished(const Error &error)
{
    QMetaObject::invokeMethod(
        this,
        [this, error] { emit finished(error); },
        Qt::QueuedConnection);
}

void Patch::start()
{
    MWSettings *settings = MWSettings::instance();
    if (!settings->isSetupCompleted()) {
        emitFinished(Error());
        return;
    }
    const char *slot = nullptr;
    if (!settings->isPatchApplied() && m_patcher->hasOldDatabase()) {
        MLOG_INFO(patchLog, QStringLiteral("Patch starting"));
        settings->setStartupMode(StartupMode::Migrating);
        slot = "start";
    } else if (!settings->isPatchAppliedAgain() && m_patcher->hasMissingMountpoints()) {
        MLOG_TRACE(patchLog, QStringLiteral("Patch restarting..."));
        slot = "start_windows_patch_patch";
    } else {
        settings->setPatchAppliedAgain(true);
        settings->setPatchApplied(true);
        emitFinished(Error());
        return;
    }
    // A second start of the same Patch finds its Patcher on the stopped
    // thread already.
    connect(m_patcher.get(),
            &Patcher::finished,
            this,
            &Patch::patch_finished,
            Qt::UniqueConnection);
    if (m_patcher->thread() == thread())
        m_patcher->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(m_patcher.get(), slot, Qt::QueuedConnection);
}

void Patch::patch_finished(Patcher::PatchStats stats, Error err)
{
    Q_UNUSED(stats)
    disconnect(m_patcher.get(), &Patcher::finished, this, &Patch::patch_finished);
    // The run has sent its last signal: the thread ends at once.
    m_thread->quit();
    m_thread->wait();
    if (err.type() != Error::NoError) {
        // The flags stay: the next start tries again.
        MLOG_ERROR(patchLog, QStringLiteral("Patch finished but fail : %1").arg(err.toString()));
    } else {
        MWSettings::instance()->setPatchAppliedAgain(true);
        MWSettings::instance()->setPatchApplied(true);
        MLOG_INFO(patchLog, QStringLiteral("Patch finished"));
    }
    emitFinished(err);
}

void Patch::patch_progress(int done, int total, QString current)
{
    Q_UNUSED(done)
    Q_UNUSED(total)
    Q_UNUSED(current)
}

#include "sync/core/msynccontext.h"

#include "mftp/stub.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDebug>

namespace MSync {

namespace {

// The one holder; only the sync thread touches it.
std::shared_ptr<context_instance> g_holder;

} // namespace

msynccontext::msynccontext()
{
    qDebug() << Q_FUNC_INFO;
}

msynccontext::msynccontext(std::shared_ptr<syncdata> state)
    : data(std::move(state))
    , stub(Mftp::make_stub())
{}

msynccontext::~msynccontext()
{
    qDebug() << Q_FUNC_INFO;
}

QString msynccontext::toLocalPath(const QString &remotePath) const
{
    return data ? data->toLocalPath(remotePath) : QString();
}

QString msynccontext::toRemotePath(const QString &localPath) const
{
    return data ? data->toRemotePath(localPath) : QString();
}

void msynccontext::reset()
{
    if (database)
        database->unload();
    database.reset();
    pathWatcher.reset();
    blackList.reset();
    ignoreList.reset();
    folderCache.reset();
    sharedFolders.reset();
    manager = nullptr;
    // A newer run's context stays current.
    if (context_instance::current().get() == this)
        context_instance::release();
}

context_instance::context_instance(std::shared_ptr<msynccontext> context)
    : m_context(std::move(context))
{}

context_instance::~context_instance()
{
    qDebug() << Q_FUNC_INFO;
}

std::shared_ptr<msynccontext> context_instance::current()
{
    return g_holder ? g_holder->m_context : nullptr;
}

void context_instance::install(std::shared_ptr<msynccontext> context)
{
    g_holder = std::shared_ptr<context_instance>(new context_instance(std::move(context)));
}

void context_instance::release()
{
    g_holder.reset();
}

} // namespace MSync

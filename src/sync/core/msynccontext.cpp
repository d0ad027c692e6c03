#include "sync/core/msynccontext.h"

#include "foundation/filesystem.h"
#include "foundation/platform/mounttable.h"
#include "mftp/stub.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDebug>
#include <QFile>

#include <sys/stat.h>

namespace MSync {

namespace {

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool isAsciiText(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The entry of the folder that is name in another normalization form, as
// the disk spells it; empty when no form of it is there. The composed and
// the fully decomposed forms, the two that systems write, are tried first;
// a name written partly decomposed (people type such names) is found by
// reading the folder for an entry of the same composed form.
QString entryByComposedForm(const QString &folder, const QString &name)
{
    const QString composed = nfc(name);
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    for (const QString &other : {decomposed, composed}) {
        if (other != name && exists(folder + QLatin1Char('/') + other))
            return other;
    }
    if (composed == decomposed)
        return QString(); // no other spelling is possible
    for (const QString &entry : list_directory(folder)) {
        if (entry != name && entry.size() >= composed.size() && nfc(entry) == composed)
            return entry;
    }
    return QString();
}

// The path below root with each name as the disk spells it, where the name
// as given is missing and one of the same composed form is there. Where
// both spellings are there (two files the service takes for one), the one
// that holds the item: the other is kept on this computer only, and what
// the service says of the item is never about it.
QString onDiskForm(const msynccontext &context, const QString &root, const QString &path)
{
    if (isAsciiText(path) || path.size() <= root.size())
        return path;
    QString current = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    const QStringList names = path.mid(current.size() + 1).split(QLatin1Char('/'));
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const QString asGiven = current + QLatin1Char('/') + name;
        if (name.isEmpty() || isAsciiText(name)) {
            current = asGiven;
            continue;
        }
        if (exists(asGiven)) {
            const QString holder = form_twin_holding(context, current, name);
            current += QLatin1Char('/') + (holder.isEmpty() ? name : holder);
            continue;
        }
        const QString spelled = entryByComposedForm(current, name);
        if (spelled.isEmpty()) {
            // Nothing of that form here, nor below: the rest as given.
            QStringList rest = names.mid(i);
            return current + QLatin1Char('/') + rest.join(QLatin1Char('/'));
        }
        current += QLatin1Char('/') + spelled;
    }
    return current;
}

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

QString msynccontext::localRoot() const
{
    return data ? data->local : QString();
}

QString msynccontext::toLocalPath(const QString &remotePath) const
{
    const QString local = data ? data->toLocalPath(remotePath) : QString();
    return local.isEmpty() ? local : onDiskForm(*this, data->local, local);
}

QString msynccontext::toRemotePath(const QString &localPath) const
{
    const QString remote = data ? data->toRemotePath(localPath) : QString();
    if (remote.isEmpty() || remote.size() <= data->remote.size() || isAsciiText(remote))
        return remote;
    // The root as the state record holds it, the names below in form C.
    return remote.left(data->remote.size()) + nfc(remote.mid(data->remote.size()));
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
    mountTable.reset();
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

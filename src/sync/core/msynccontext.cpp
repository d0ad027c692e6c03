#include "sync/core/msynccontext.h"

#include "mftp/stub.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QDebug>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool isAscii(const QString &text)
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
// the disk spells it; empty when no form is there. The composed and the
// fully decomposed form, the two that systems write, are tried first; a name
// mixing both (typed so by a user) is found by listing the folder.
QString entryByComposedForm(const QString &folder, const QString &name)
{
    for (const auto form : {QString::NormalizationForm_D, QString::NormalizationForm_C}) {
        const QString other = name.normalized(form);
        if (other != name && exists(folder + QLatin1Char('/') + other))
            return other;
    }
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return QString();
    }
    const QString composed = nfc(name);
    QString found;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        const QString entryName = QString::fromUtf8(bytes);
        // A name that is not UTF-8 names nothing here.
        if (entryName.toUtf8() == bytes && nfc(entryName) == composed) {
            found = entryName;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The path below root with each name as the disk spells it, where the name
// as given is missing and one of the same composed form is there.
QString onDiskForm(const QString &root, const QString &path)
{
    if (isAscii(path) || path.size() <= root.size())
        return path;
    QString current = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    const QStringList names = path.mid(current.size() + 1).split(QLatin1Char('/'));
    for (int i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const QString asGiven = current + QLatin1Char('/') + name;
        if (name.isEmpty() || isAscii(name) || exists(asGiven)) {
            current = asGiven;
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

QString msynccontext::toLocalPath(const QString &remotePath) const
{
    const QString local = data ? data->toLocalPath(remotePath) : QString();
    return local.isEmpty() ? local : onDiskForm(data->local, local);
}

QString msynccontext::toRemotePath(const QString &localPath) const
{
    const QString remote = data ? data->toRemotePath(localPath) : QString();
    if (remote.isEmpty() || remote.size() <= data->remote.size() || isAscii(remote))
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

/*
 * Works through copy requests one at a time. add queues a request under its path, processRequests
 * moves one to m_active, and start prepares a private folder for it and passes it to the Requester
 * on its own thread. The Requester's end comes back to finished, which checks the copy, and
 * finishRequest then completes the request or cleans up and queues it for another try. m_mutex
 * guards m_queue, m_active and m_byPath; it is released before requestCompleted is emitted, so a
 * slot may call add or cancel.
 */
#include "upload/vssclient.h"

#include "foundation/constants.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/privatedir.h"
#include "foundation/text.h"
#include "upload/vssrequester.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace MVss {

namespace {

const Log::LoggerRef vssClientLog("VssClient");

// Room a copy needs beyond its own size.
constexpr qint64 Margin = qint64(1) << 28;

QMutex &includesMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by includesMutex().
QSet<QString> &includes()
{
    // The built-in set applies until readIncludes replaces it.
    static QSet<QString> extensions = shadow_copy_extensions();
    return extensions;
}

bool trustedOwner(uid_t uid)
{
    return uid == ::getuid() || uid == 0;
}

Error copyError()
{
    return Error(Error::UnkownError, QStringLiteral("Vss copy error"));
}

// Compares pointers, so it removes this very request and not another for the same path. A request
// that is not in the list is no error; forget relies on that.
void removeFrom(std::vector<std::shared_ptr<CopyRequest>> &list,
                const std::shared_ptr<CopyRequest> &request)
{
    list.erase(std::remove(list.begin(), list.end(), request), list.end());
}

bool holds(const std::vector<std::shared_ptr<CopyRequest>> &list,
           const std::shared_ptr<CopyRequest> &request)
{
    return std::find(list.begin(), list.end(), request) != list.end();
}

} // namespace

QString CopyRequest::description() const
{
    // Each arg fills the lowest markers left, so source and size must come first for %1 and %2,
    // then id for %3 and attempts for %4.
    return QStringLiteral("VSS(id:%3)(attempts:%4)  %1 - %2")
        .arg(source, format_size(size))
        .arg(id)
        .arg(attempts);
}

// cleanPath matters beyond looks: removeCopy compares a folder's parent with m_root as text, and a
// trailing slash here would make it refuse every copy.
Client::Client(const QString &copyRoot, QObject *parent)
    : QObject(parent)
    , m_root(QDir::cleanPath(copyRoot.isEmpty()
                                 ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                       + QStringLiteral("/vss")
                                 : copyRoot))
{
    qRegisterMetaType<std::shared_ptr<MVss::CopyRequest>>("std::shared_ptr<MVss::CopyRequest>");
    Error::registerMetaType();
    // Copies a former run left behind are not needed by anyone.
    if (PrivateDir::ensure(m_root)) {
        // The root must belong to this client alone, as everything in it goes, hidden entries
        // included.
        const QStringList left = QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden
                                                        | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : left)
            delete_tree(m_root + QLatin1Char('/') + name);
    } else {
        MLOG_ERROR(vssClientLog,
                   QStringLiteral("Unable to make the copy folder private: %1").arg(m_root));
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("vssrequester"));
    // Made without a parent, since Qt does not move an object with a parent to another thread.
    m_requester = new Requester;
    m_requester->moveToThread(m_thread);
    // Queued, so finished runs on the client's thread although the Requester emits from its own.
    connect(m_requester, &Requester::finished, this, &Client::finished, Qt::QueuedConnection);
    m_thread->start(QThread::InheritPriority);
}

Client::~Client()
{
    // Comes before quit: the thread's event loop can act on quit only once the Requester has
    // returned to it.
    m_requester->stop();
    m_thread->quit();
    // The requester's waits end at their next step once stopped.
    if (m_thread->wait(10000)) {
        // Only after the thread has ended, because deleting a running QThread aborts the program.
        // After 10 seconds without an end both objects are left in memory.
        delete m_requester;
        delete m_thread;
    } else {
        MLOG_ERROR(vssClientLog, QStringLiteral("Requester thread did not end; left running"));
    }
}

// One request per absolute path at a time: a path that is queued, active or waiting for a retry is
// refused with AlreadyExists and id 0. Symbolic links are not resolved, so a link and its target
// count as two sources.
std::pair<Error, int> Client::add(const QFileInfo &file)
{
    const QString source = file.absoluteFilePath();
    QMutexLocker lock(&m_mutex);
    if (m_byPath.contains(source))
        return {Error(Error::AlreadyExists, QString()), 0};
    MLOG_TRACE(vssClientLog, QStringLiteral("Added request %1").arg(source));
    auto request = std::make_shared<CopyRequest>();
    request->id = ++m_counter;
    request->source = source;
    request->size = file.size();
    m_queue.push_back(request);
    m_byPath.insert(source, request);
    // processRequests takes the same mutex itself.
    lock.unlock();
    processRequests();
    return {Error(), request->id};
}

void Client::cancel(const QString &source)
{
    QMutexLocker lock(&m_mutex);
    const auto request = m_byPath.value(source);
    if (!request)
        return;
    // Set before anything else because finishRequest reads it: a copy that succeeds at this very
    // moment still ends as Cancelled.
    request->cancelled = true;
    if (!holds(m_queue, request)) {
        // The requester's end ends it, at once.
        m_requester->cancel(request->id);
        return;
    }
    // The request is waiting, for its first try or a retry, so no result will come from the
    // Requester and it is ended here.
    forget(request);
    request->error = Error(Error::Cancelled, QString());
    clean(*request);
    lock.unlock();
    // Emitted only after cancel has returned to the event loop; the lambda's copy keeps the
    // request alive now that the lists have dropped it.
    QMetaObject::invokeMethod(
        this,
        [this, request] { emit requestCompleted(request); },
        Qt::QueuedConnection);
}

void Client::processRequests()
{
    QMutexLocker lock(&m_mutex);
    if (!m_active.empty() || m_queue.empty())
        return;
    // The newest request goes first: with A, B and C added in turn, A starts at once, then C, then
    // B. A failed request returns to the back and is next again unless a newer one is added.
    const auto request = m_queue.back();
    m_queue.pop_back();
    m_active.push_back(request);
    start(request);
}

// Called with m_mutex held. Nothing here may call finishRequest directly, as it takes that mutex.
void Client::start(const std::shared_ptr<CopyRequest> &request)
{
    MLOG_TRACE(vssClientLog,
               QStringLiteral("Getting volume with enough free space for : %1")
                   .arg(request->source));
    // Capped instead of overflowing: a 1 GiB file needs more than 1280 MiB free, while a size near
    // the limit of qint64 needs the maximum and is refused as out of space.
    const qint64 needed = request->size > std::numeric_limits<qint64>::max() - Margin
                              ? std::numeric_limits<qint64>::max()
                              : request->size + Margin;
    Error refusal;
    // One folder per request directly below the root, the layout removeCopy expects.
    const QString location = m_root + QLatin1Char('/') + QString::number(request->id);
    if (!PrivateDir::ensure(m_root)) {
        MLOG_ERROR(vssClientLog,
                   QStringLiteral("Unable to make the copy folder private: %1").arg(m_root));
        refusal = copyError();
    } else if (free_disk_space(m_root) <= needed) {
        MLOG_ERROR(vssClientLog,
                   QStringLiteral(
                       "Unable to locate suitable location for temporary storage of %1 (%2)")
                       .arg(request->source, format_size(request->size)));
        refusal = Error(Error::UnkownError, QStringLiteral("Out of space"));
    } else if (!delete_tree(location) || !PrivateDir::ensure(location)) {
        // A fresh folder for every try: nothing a former try left is taken.
        MLOG_ERROR(vssClientLog, QStringLiteral("Unable to make the copy folder %1").arg(location));
        refusal = copyError();
    }
    if (refusal.type() != Error::NoError) {
        // Queued because the mutex is still held, and so that a refusal reaches finishRequest like
        // any other failure and is retried.
        QMetaObject::invokeMethod(
            this,
            [this, request, refusal] { finishRequest(request, refusal); },
            Qt::QueuedConnection);
        return;
    }
    // Set only once the folder is ready: clean skips an empty location, so a request refused on
    // its first try has nothing to delete.
    request->location = location;
    request->started = true;
    request->destination = location + QLatin1Char('/') + QFileInfo(request->source).fileName();
    MLOG_TRACE(vssClientLog, QStringLiteral("Started req %1").arg(request->description()));
    Requester *requester = m_requester;
    QMetaObject::invokeMethod(
        requester,
        [requester, request] { requester->startChecking(request); },
        Qt::QueuedConnection);
}

void Client::finished()
{
    const auto request = m_requester->currentRequest();
    if (!request)
        return;
    // The result still belongs to this request, since m_active holds it until finishRequest and no
    // other is handed over before that.
    const int code = m_requester->resultCode();
    finishRequest(request, code == CopyMade ? checkCopy(*request) : copyError());
}

Error Client::checkCopy(const CopyRequest &request) const
{
    // The helper is trusted to write into the request's own folder, nothing
    // more: what is there must be a plain file of this user's or root's, and
    // the folder still the private one made for it.
    struct stat folder = {};
    struct stat copy = {};
    QString reason;
    // lstat does not follow links, so a link in place of the folder or the copy is refused
    // whatever it points to. The mask 077 covers the rights of group and others: mode 0700 passes,
    // 0750 leaves 050 and is refused. The folder must be this user's own; only the copy may also
    // be root's.
    if (::lstat(QFile::encodeName(request.location).constData(), &folder) != 0
        || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() || (folder.st_mode & 077) != 0)
        reason = QStringLiteral("the copy folder changed");
    else if (::lstat(QFile::encodeName(request.destination).constData(), &copy) != 0)
        reason = QStringLiteral("no copy");
    else if (!S_ISREG(copy.st_mode))
        reason = QStringLiteral("not a regular file");
    else if (!trustedOwner(copy.st_uid))
        reason = QStringLiteral("owned by another user");
    if (reason.isEmpty())
        return Error();
    MLOG_ERROR(vssClientLog,
               QStringLiteral("Refused copy %1: %2").arg(request.destination, reason));
    return copyError();
}

void Client::finishRequest(std::shared_ptr<CopyRequest> request, Error error)
{
    if (!request)
        return;
    QMutexLocker lock(&m_mutex);
    // Once completed (a cancel while it waited), a request is never again.
    if (!holds(m_active, request) && !holds(m_queue, request))
        return;
    // On success the copy stays on disk; a cancelled request falls through and is cleaned up even
    // if its copy was made.
    if (error.type() == Error::NoError && !request->cancelled) {
        forget(request);
        MLOG_TRACE(vssClientLog, QStringLiteral("Finished OK req %1").arg(request->description()));
        lock.unlock();
        emit requestCompleted(request);
        processRequests();
        return;
    }
    // Tested before the count goes up: counting from 0, the first three failures lead to a retry
    // and the fourth is final.
    const bool final = request->cancelled || request->attempts >= 3;
    ++request->attempts;
    clean(*request);
    if (final) {
        request->error = request->cancelled ? Error(Error::Cancelled, QString()) : error;
        forget(request);
        lock.unlock();
        emit requestCompleted(request);
        processRequests();
        return;
    }
    MLOG_TRACE(vssClientLog,
               QStringLiteral("Finished FAIL req %1 %2")
                   .arg(request->description(), error.toString()));
    // Moved, not forgotten: it stays in m_byPath, so add still refuses the path and cancel can
    // find the request during the delay.
    removeFrom(m_active, request);
    m_queue.push_back(request);
    lock.unlock();
    // If another request is active when the timer fires, processRequests returns, and this one
    // gets its turn when that one ends.
    QTimer::singleShot(periods().retryDelay, this, &Client::processRequests);
}

// The caller holds m_mutex. The path entry is removed only if it is this request's, so a newer one
// for the same path would keep its place.
void Client::forget(const std::shared_ptr<CopyRequest> &request)
{
    removeFrom(m_queue, request);
    removeFrom(m_active, request);
    if (m_byPath.value(request->source) == request)
        m_byPath.remove(request->source);
}

void Client::clean(const CopyRequest &request) const
{
    if (!request.location.isEmpty())
        removeCopy(request.location + QStringLiteral("/x"));
}

bool Client::removeCopy(const QString &path) const
{
    const QString folder = QFileInfo(path).path();
    if (path.isEmpty() || QFileInfo(folder).path() != m_root)
        return false;
    return delete_tree(folder);
}

// A missing file is created from the current set, giving the user something to edit; an existing
// one replaces the set entirely, so an empty file leaves no extension included.
void Client::readIncludes(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        QByteArray text;
        {
            QMutexLocker lock(&includesMutex());
            // Leaves a comma at the end, which gives an empty last entry when read back; the loop
            // below skips it.
            for (const QString &extension : qAsConst(includes()))
                text += extension.toUtf8() + ',';
        }
        // In the log folder, the user's alone like every file there. A file
        // that cannot be written is not worth a word: the set stays.
        if (PrivateDir::ensureFile(path) && file.open(QIODevice::WriteOnly))
            file.write(text);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Unable to read vss_includes file");
        return;
    }
    QSet<QString> read;
    const QList<QByteArray> entries = file.readAll().split(',');
    for (const QByteArray &entry : entries) {
        if (!entry.isEmpty())
            read.insert(QString::fromUtf8(entry));
    }
    // The new set is built before the lock is taken, so isIncluded sees the old set or the new
    // one, not a part.
    QMutexLocker lock(&includesMutex());
    includes() = read;
}

// An exact, case-sensitive match with the entries as they stand in the set.
bool isIncluded(const QString &extension)
{
    QMutexLocker lock(&includesMutex());
    return includes().contains(extension);
}

} // namespace MVss

#include "mftp/upload/checksummer.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/fileops.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mftp {

namespace {

const Log::LoggerRef checksummerLog("Checksummer");

// Reads in a row that may return nothing before a job gives up, and the
// pause after each of them.
constexpr int MaxZeroReads = 30;
constexpr unsigned long ZeroReadPauseMs = 500;
// Every this many reads the open file's size is compared with the job's,
// at most MaxSizeChecks - 1 times (about 6 GB).
constexpr int ReadsPerSizeCheck = 1000;
constexpr int MaxSizeChecks = 100;
// How long a service being destroyed waits for its thread. A cancelled job
// stops after its current read, so only a hung file system takes longer.
constexpr unsigned long ThreadStopWaitMs = 30000;

// What a job checks of its file: size and last-modified time (whole
// seconds); found tells that a stat saw it.
struct Facts
{
    qint64 size = 0;
    uint modified = 0;
    bool found = false;
};

Facts factsOf(const struct stat &info)
{
    return {qint64(info.st_size), uint(info.st_mtime), true};
}

// The facts of the job's file from one stat: its open file's, else its
// path's, through the path's NFD form when it is not found as written. An
// open file that cannot be looked at has size -1; a path, size and time 0.
Facts factsOf(const ChecksumRequest &r)
{
    struct stat info;
    if (r.fd >= 0)
        return ::fstat(r.fd, &info) == 0 ? factsOf(info) : Facts{-1, 0, false};
    if (::stat(Platform::nativePath(r.path).constData(), &info) == 0)
        return factsOf(info);
    const QString nfd = r.path.normalized(QString::NormalizationForm_D);
    if (nfd != r.path && ::stat(Platform::nativePath(nfd).constData(), &info) == 0)
        return factsOf(info);
    return {};
}

Error dataChanged(const QString &message)
{
    return Error(Error::DataChanged, message);
}

} // namespace

ChecksumRequest::~ChecksumRequest()
{
    if (fd >= 0)
        ::close(fd);
}

bool ChecksumThread::takeCancel(int id)
{
    int expected = id;
    return m_cancelId.compare_exchange_strong(expected, 0);
}

void ChecksumThread::startChecksumming(ChecksumRequest *r)
{
    // Cancelled while it waited for this thread: the file is not touched.
    if (takeCancel(r->id)) {
        emit completed(r, Error(Error::Cancelled, QString()), QString());
        return;
    }
    const Facts facts = factsOf(*r);
    const qint64 size = facts.size;
    const uint modified = facts.modified;
    if (modified != r->modified) {
        emit completed(r,
                       dataChanged(
                           QStringLiteral("File %3 changed before checksum. %1 >> %2 modified ts")
                               .arg(QString::number(r->modified),
                                    QString::number(modified),
                                    r->path)),
                       QString());
        return;
    }
    if (size != r->size) {
        emit completed(r,
                       dataChanged(QStringLiteral("File changed before checksum. %1 >> %2 bytes")
                                       .arg(r->size)
                                       .arg(size)),
                       QString());
        return;
    }
    if (r->fd < 0 && !facts.found && !path_exists_any_normalization(r->path)) {
        emit completed(r,
                       Error(Error::UnkownError,
                             QStringLiteral("File does not exist. Cannot checksum %1")
                                 .arg(r->path)),
                       QString());
        return;
    }
    QFile file(r->path);
    bool opened = false;
    if (r->fd >= 0) {
        // The job's open file, read from its start with an offset of its own.
        const int fd = reopen_for_reading(r->fd);
        opened = fd >= 0
                 && file.open(fd,
                              QIODevice::ReadOnly | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !opened)
            ::close(fd);
        opened = opened && file.seek(0);
    } else {
        opened = open_file_any_normalization(file, QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    if (!opened) {
        const int error = errno;
        emit completed(r,
                       Error(Error::NotOpen,
                             QStringLiteral("[%1][%2] Unable to open file for checksum : %3")
                                 .arg(QString::number(error), Platform::errorText(error), r->path)),
                       QString());
        return;
    }

    m_buffer.resize(size_t(ReadSize));
    m_md5.reset();
    qint64 total = 0;
    int zeroReads = 0;
    int reads = 0;
    int sizeChecks = 0;
    bool changed = false;
    while (!file.atEnd()) {
        // A failed read counts as one that returned nothing: the file may
        // be readable again a moment later.
        const qint64 got = qMax<qint64>(file.read(m_buffer.data(), ReadSize), 0);
        m_md5.add(m_buffer.data(), got);
        total += got;
        if (takeCancel(r->id)) {
            file.close();
            emit completed(r, Error(Error::Cancelled, QString()), QString());
            return;
        }
        if (++reads % ReadsPerSizeCheck == 0 && ++sizeChecks < MaxSizeChecks
            && file.size() != r->size) {
            changed = true;
            break;
        }
        if (got > 0) {
            zeroReads = 0;
        } else if (++zeroReads > MaxZeroReads) {
            file.close();
            emit completed(r,
                           Error(Error::NotOpen,
                                 QStringLiteral("30 consecutive zero byte reads %1").arg(r->path)),
                           QString());
            return;
        } else {
            QThread::msleep(ZeroReadPauseMs);
        }
        if (total > r->size)
            break;
        emit progress(r, total, r->size);
    }

    const QString checksum = m_md5.hexResult();
    Error error;
    if (total != r->size || changed) {
        error = dataChanged(QStringLiteral("File %3 changed during checksum. %1 >> %2 bytes")
                                .arg(QString::number(r->size), QString::number(total), r->path));
    }
    file.close();
    const uint modifiedAfter = factsOf(*r).modified;
    if (modifiedAfter != r->modified) {
        error = dataChanged(QStringLiteral("File changed during checksum. %1 >> %2 modified ts")
                                .arg(r->modified)
                                .arg(modifiedAfter));
    }
    emit completed(r, error, checksum);
}

Checksummer::Checksummer()
    : m_worker(new ChecksumThread)
    , m_thread(new QThread)
{
    Error::registerMetaType();
    qRegisterMetaType<ChecksumResult>("Mftp::ChecksumResult");
    qRegisterMetaType<ChecksumRequest *>("Mftp::ChecksumRequest*");
    m_thread->setObjectName(QStringLiteral("Checksum"));
    crash_stack_on_start(m_thread);
    m_thread->start(QThread::InheritPriority);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &ChecksumThread::progress, this, &Checksummer::progresschecksum);
    connect(m_worker, &ChecksumThread::completed, this, &Checksummer::completedchecksum);
    connect(this, &Checksummer::startchecksumming, m_worker, &ChecksumThread::startChecksumming);
}

Checksummer::~Checksummer()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_workerId != 0)
            m_worker->cancel(m_workerId);
    }
    m_thread->quit();
    if (!m_thread->wait(ThreadStopWaitMs)) {
        // The worker still reads: what it uses must stay.
        MLOG_ERROR(checksummerLog,
                   QStringLiteral("The checksum thread did not stop; left running"));
        return;
    }
    delete m_worker;
    delete m_thread;
    // Completions still queued for this object go with it.
    qDeleteAll(m_running);
    qDeleteAll(m_queue);
}

int Checksummer::add(const QString &path)
{
    return enqueue(path, -1, Callback());
}

int Checksummer::add(const QString &path, Callback callback)
{
    return enqueue(path, -1, std::move(callback));
}

int Checksummer::add(const QString &path, int fd, Callback callback)
{
    return enqueue(path, fd, std::move(callback));
}

int Checksummer::enqueue(const QString &path, int fd, Callback callback)
{
    auto *request = new ChecksumRequest;
    request->path = path;
    request->fd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    const Facts facts = factsOf(*request);
    request->size = facts.size;
    request->modified = facts.modified;
    int id = 0;
    {
        QMutexLocker locker(&m_mutex);
        id = ++m_lastId;
        request->id = id;
        if (callback)
            m_callbacks.insert(id, std::move(callback));
        if (!m_running.isEmpty()) {
            m_queue.append(request);
            return id;
        }
        m_running.insert(id, request);
        m_workerId = id;
    }
    announce(request);
    return id;
}

void Checksummer::startNext()
{
    ChecksumRequest *next = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        // A cancelled queued job passes through the running table too: the
        // next job waits until nothing is running.
        if (!m_running.isEmpty() || m_queue.isEmpty())
            return;
        next = m_queue.takeFirst();
        m_running.insert(next->id, next);
        m_workerId = next->id;
    }
    announce(next);
}

void Checksummer::announce(ChecksumRequest *request)
{
    emit started(request->path, request->id);
    emit startchecksumming(request);
}

Error Checksummer::cancel(const QString &path)
{
    ChecksumRequest *queued = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        const ChecksumRequest *running = m_running.value(m_workerId);
        if (running && running->path == path) {
            // The worker reports the cancellation itself.
            m_worker->cancel(m_workerId);
            return Error();
        }
        for (int i = 0; i < m_queue.size(); ++i) {
            if (m_queue.at(i)->path == path) {
                queued = m_queue.takeAt(i);
                break;
            }
        }
        if (!queued) {
            return Error(Error::DoesNotExist,
                         QStringLiteral("There was no such checksum job to cancel"));
        }
        m_running.insert(queued->id, queued);
    }
    emit started(queued->path, queued->id);
    QMetaObject::invokeMethod(
        this,
        [this, queued] {
            completedchecksum(queued, Error(Error::Cancelled, QString()), QString());
        },
        Qt::QueuedConnection);
    return Error();
}

void Checksummer::progresschecksum(ChecksumRequest *r, qint64 sofar, qint64 total)
{
    emit progress(r->id, sofar, total);
}

void Checksummer::completedchecksum(ChecksumRequest *r, Error e, QString result)
{
    const ChecksumResult outcome{r->id, e, result};
    Callback callback;
    {
        QMutexLocker locker(&m_mutex);
        m_running.remove(r->id);
        if (m_workerId == r->id)
            m_workerId = 0;
        callback = m_callbacks.take(r->id);
    }
    delete r;
    // Scheduled before the result is handed out: a receiver may destroy
    // this service, and what is queued for it goes with it.
    QTimer::singleShot(0, this, &Checksummer::startNext);
    if (callback)
        callback(outcome);
    else
        emit completed(outcome.id, outcome);
}

} // namespace Mftp

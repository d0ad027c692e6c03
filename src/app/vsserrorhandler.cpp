/*
 * Turns an upload that failed with NotOpen into one that waits for a shadow copy and then reads
 * that copy. handle() parks the request in m_held and asks the wrapper for a copy; the client's
 * completion passes through finished_request() and the callback into copy_finished(), which queues
 * the result for take_handled(). The copy's path stays in m_copies until the upload ends or fails
 * with NotOpen again. Handler and wrapper share one recursive mutex, because calls between them
 * can arrive on different threads.
 */
#include "app/vsserrorhandler.h"

#include "upload/vssclient.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

vss_error_handler::vss_error_handler(const QString &copyRoot)
    : m_guard(std::make_shared<vss_guard>())
{
    // The callback keeps its own reference to the guard, so the mutex and the flag can still be
    // read after the handler is destroyed.
    const std::shared_ptr<vss_guard> guard = m_guard;
    auto callback = [this, guard](int id, QString copyPath, Error error) {
        // copy_finished() locks the same mutex again, which works only because it is recursive.
        // Holding it across the call keeps the destructor from finishing while the handler is in
        // use.
        QMutexLocker lock(&guard->mutex);
        if (!guard->gone)
            copy_finished(id, std::move(copyPath), std::move(error));
    };
    // Ended on its own thread: a completion in delivery there finishes first.
    m_wrapper =
        std::shared_ptr<vss_err_wrapper>(new vss_err_wrapper(callback, m_guard, copyRoot),
                                         [](vss_err_wrapper *wrapper) {
                                             // A thread that no longer runs has no event loop left
                                             // to carry out deleteLater(), so the wrapper is
                                             // deleted directly then.
                                             if (wrapper->thread() == QThread::currentThread()
                                                 || !wrapper->thread()->isRunning())
                                                 delete wrapper;
                                             else
                                                 wrapper->deleteLater();
                                         });
}

vss_error_handler::~vss_error_handler()
{
    // Waits for a callback already inside copy_finished(); later ones see gone and leave the
    // members alone.
    QMutexLocker lock(&m_guard->mutex);
    m_guard->gone = true;
    lock.unlock();
    m_wrapper.reset();
}

bool vss_error_handler::is_vss_candidate(const QString &path)
{
    // split() yields at least one element even for an empty path, so constLast() is valid.
    // "a.tar.gz" gives "gz", while "dir.d/file" gives "d/file".
    return MVss::isIncluded(path.split(QLatin1Char('.')).constLast());
}

mupl::error_handler::outcome vss_error_handler::handle(std::shared_ptr<mupl::uploadrequest> upload,
                                                       Error error)
{
    if (!upload || !upload->data || error.type() != Error::NotOpen)
        return {};
    const QString path = upload->data->local;
    if (!is_vss_candidate(path))
        return {};
    QString oldCopy;
    {
        QMutexLocker lock(&m_guard->mutex);
        // A copy that could not be read either: a new one replaces it.
        const auto copy = m_copies.find(upload->id);
        if (copy != m_copies.end()) {
            // The path is only taken here and the copy is removed after the lock's scope. Clearing
            // source keeps the upload from naming a copy that is about to go.
            oldCopy = copy->second;
            m_copies.erase(copy);
            upload->source.clear();
        }
        m_held.emplace(upload->id,
                       std::make_shared<vss_error_handler::request>(
                           vss_error_handler::request{upload}));
    }
    if (!oldCopy.isEmpty())
        m_wrapper->remove_copy(oldCopy);
    // After the entry above: a refusal comes back at once and must find it.
    m_wrapper->request_copy(path, upload->id);
    // Also returned when the copy was refused at once: the refusal is then already queued in
    // m_handled with its error.
    return {true, mupl::Waiting};
}

void vss_error_handler::copy_finished(int id, QString copyPath, Error error)
{
    QMutexLocker lock(&m_guard->mutex);
    const auto held = m_held.find(id);
    if (held == m_held.end()) {
        lock.unlock();
        // Aborted meanwhile: nobody reads this copy.
        if (error.type() == Error::NoError && !copyPath.isEmpty())
            m_wrapper->remove_copy(copyPath);
        return;
    }
    // A reference of its own, because erasing the entry below drops the one held by the map.
    const auto upload = held->second->upload;
    m_held.erase(held);
    if (error.type() != Error::NoError) {
        // The upload gets the copy's error here, not the NotOpen that led to it.
        m_handled.push_back(std::make_shared<mupl::handled_error>(upload, error));
        return;
    }
    // Set before the result is queued, and under the same lock, so whoever takes the result finds
    // the upload already pointing at the copy.
    upload->source = copyPath;
    m_copies[id] = copyPath;
    m_handled.push_back(std::make_shared<mupl::handled_error>(upload));
}

std::vector<std::shared_ptr<mupl::handled_error>> vss_error_handler::take_handled()
{
    QMutexLocker lock(&m_guard->mutex);
    std::vector<std::shared_ptr<mupl::handled_error>> out;
    // The swap leaves the queue empty, so each result is handed out once.
    out.swap(m_handled);
    return out;
}

bool vss_error_handler::abort(mupl::upload_id_t id)
{
    QMutexLocker lock(&m_guard->mutex);
    const auto held = m_held.find(id);
    // Also the case for an upload whose copy has already finished, since copy_finished() took it
    // out of m_held.
    if (held == m_held.end())
        return false;
    const auto upload = held->second->upload;
    m_handled.push_back(
        std::make_shared<mupl::handled_error>(upload, Error(Error::Cancelled, QString())));
    // With the entry gone, a copy that still completes finds no upload in copy_finished() and is
    // removed there.
    m_held.erase(held);
    lock.unlock();
    // The cancel wins over the copy's further tries.
    m_wrapper->cancel_copy(upload->data->local, id);
    return true;
}

int vss_error_handler::aborttag(mupl::tag_t tag)
{
    QMutexLocker lock(&m_guard->mutex);
    std::vector<std::shared_ptr<mupl::uploadrequest>> released;
    // erase() returns the next entry, so the iterator is advanced by hand only for uploads of
    // another tag.
    for (auto it = m_held.begin(); it != m_held.end();) {
        const auto upload = it->second->upload;
        if (upload->data->tag != tag) {
            ++it;
            continue;
        }
        m_handled.push_back(
            std::make_shared<mupl::handled_error>(upload, Error(Error::Cancelled, QString())));
        released.push_back(upload);
        it = m_held.erase(it);
    }
    lock.unlock();
    // The cancels wait until the loop is done and the lock released; released keeps the uploads
    // alive for that long.
    for (const auto &upload : released)
        m_wrapper->cancel_copy(upload->data->local, upload->id);
    return int(released.size());
}

QString vss_error_handler::name() const
{
    return QStringLiteral("vss_error_handler");
}

void vss_error_handler::ended(const std::shared_ptr<mupl::uploadrequest> &upload, const Error &)
{
    if (!upload)
        return;
    QMutexLocker lock(&m_guard->mutex);
    const auto copy = m_copies.find(upload->id);
    if (copy == m_copies.end())
        return;
    // Copied first, because erasing the entry destroys the string it holds.
    const QString path = copy->second;
    m_copies.erase(copy);
    lock.unlock();
    m_wrapper->remove_copy(path);
}

vss_err_wrapper::vss_err_wrapper(callback_t callback,
                                 std::shared_ptr<vss_guard> guard,
                                 const QString &copyRoot)
    : m_callback(std::move(callback))
    , m_client(std::make_shared<MVss::Client>(copyRoot))
    , m_guard(std::move(guard))
{
    // The default connection type delivers the signal on the wrapper's thread, even when it is
    // emitted on another one.
    connect(m_client.get(),
            &MVss::Client::requestCompleted,
            this,
            &vss_err_wrapper::finished_request);
}

vss_err_wrapper::~vss_err_wrapper() = default;

void vss_err_wrapper::request_copy(const QString &path, int id)
{
    // Keyed by the absolute path, as the client names its requests.
    const QFileInfo file(path);
    const QString source = file.absoluteFilePath();
    QMutexLocker lock(&m_guard->mutex);
    // Starts out as the refusal and is replaced only when no copy of this file is pending. If
    // upload 7 waits for a file and upload 8 asks for the same one, 8 gets AlreadyExists and 7
    // keeps waiting.
    std::pair<Error, int> answer{Error(Error::AlreadyExists, QString()), 0};
    if (!m_pending.contains(source))
        answer = m_client->add(file);
    if (answer.first.type() != Error::NoError) {
        lock.unlock();
        m_callback(id, QString(), answer.first);
        return;
    }
    // Recorded under the lock the completion takes: it cannot pass unseen.
    m_pending.insert(source, id);
}

void vss_err_wrapper::cancel_copy(const QString &path, int id)
{
    const QString source = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&m_guard->mutex);
    // The pending copy may belong to another upload of the same file, which must keep it; -1
    // stands for no pending copy. A match stays in m_pending until finished_request() takes it
    // out, so new requests for that file are refused until then.
    if (m_pending.value(source, -1) != id)
        return;
    lock.unlock();
    m_client->cancel(source);
}

bool vss_err_wrapper::remove_copy(const QString &copyPath)
{
    return m_client->removeCopy(copyPath);
}

void vss_err_wrapper::finished_request(std::shared_ptr<MVss::CopyRequest> req)
{
    if (!req)
        return;
    const bool copied = req->error.type() == Error::NoError;
    QMutexLocker lock(&m_guard->mutex);
    const auto found = m_pending.find(req->source);
    // Nobody waits for this source, so a copy that was made is deleted instead of being handed on.
    if (found == m_pending.end()) {
        lock.unlock();
        if (copied)
            m_client->removeCopy(req->destination);
        return;
    }
    const int id = found.value();
    m_pending.erase(found);
    // The entry is already gone, so a new request for the same file is no longer refused as
    // pending. An abort that slips in before the callback is caught by copy_finished(), which then
    // misses the id and removes the copy.
    lock.unlock();
    m_callback(id, copied ? req->destination : QString(), req->error);
}

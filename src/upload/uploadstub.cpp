/*
 * Each call builds its requests on the caller's thread, notes their ids in m_pending and queues
 * the work to the engine's thread. Results come back through the engine's finished and checksummed
 * signals and are matched against m_pending, where an id stays until its first finished. Requests
 * that cannot be handed over end through finished_internal as well, so a caller handles one kind
 * of ending.
 */
#include "upload/uploadstub.h"

#include "upload/uploader.h"

namespace mupl {

uploadstub::uploadstub(std::shared_ptr<uploader> engine)
    : m_engine(std::move(engine))
{
    // A null engine is allowed: nothing is connected, and hand_over then ends each request as
    // invalid.
    if (m_engine)
        m_connections.push_back(
            connect(m_engine.get(), &uploader::finished, this, &uploadstub::finished_internal));
    if (m_engine)
        m_connections.push_back(connect(m_engine.get(),
                                        &uploader::checksummed,
                                        this,
                                        &uploadstub::checksummed_internal));
}

uploadstub::~uploadstub()
{
    // Cut here because QObject's own destructor, which would also do it, runs only after m_pending
    // is gone.
    for (const auto &connection : m_connections)
        disconnect(connection);
}

upload_id_t uploadstub::start(const std::shared_ptr<uploaddata> &data)
{
    return hand_over(data, true);
}

std::vector<upload_id_t> uploadstub::start(const std::vector<std::shared_ptr<uploaddata>> &data)
{
    return hand_over(data, true);
}

upload_id_t uploadstub::post(const std::shared_ptr<uploaddata> &data)
{
    return hand_over(data, false);
}

upload_id_t uploadstub::hand_over(const std::shared_ptr<uploaddata> &data, bool checksum)
{
    std::vector<upload_id_t> ids =
        hand_over(std::vector<std::shared_ptr<uploaddata>>{data}, checksum);
    // The list version returns one id per item, a null item included, so front() exists.
    return ids.front();
}

std::vector<upload_id_t> uploadstub::hand_over(const std::vector<std::shared_ptr<uploaddata>> &data,
                                               bool checksum)
{
    std::vector<upload_id_t> ids;
    ids.reserve(data.size());
    std::vector<std::shared_ptr<uploadrequest>> valid;
    std::vector<std::shared_ptr<uploadrequest>> invalid;
    for (const auto &item : data) {
        auto request =
            std::make_shared<uploadrequest>(item ? item : std::make_shared<uploaddata>());
        // Noted before anything is queued, so even the quickest result finds its id. Of three
        // items with the second lacking a remote path, ids holds all three in order, valid two and
        // invalid one.
        m_pending.insert(request->id);
        ids.push_back(request->id);
        if (m_engine && !request->data->local.isEmpty() && !request->data->remote.isEmpty())
            valid.push_back(std::move(request));
        else
            invalid.push_back(std::move(request));
    }
    if (!valid.empty()) {
        // The copy held by the lambda keeps the engine alive until the call has run, even if this
        // object is gone by then.
        const std::shared_ptr<uploader> engine = m_engine;
        QMetaObject::invokeMethod(
            engine.get(),
            [engine, valid = std::move(valid), checksum] {
                for (const auto &request : valid) {
                    if (checksum)
                        engine->start(request);
                    else
                        engine->post(request);
                }
            },
            Qt::QueuedConnection);
    }
    if (!invalid.empty()) {
        const Error error(Error::InvalidRequest,
                          QStringLiteral("mupl::uploaddata is invalid. probably created with an "
                                         "invalid root object"));
        // Queued so that the caller has the ids before finished is emitted; Qt drops the call if
        // this object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, invalid = std::move(invalid), error] {
                for (const auto &request : invalid)
                    finished_internal(request, error);
            },
            Qt::QueuedConnection);
    }
    return ids;
}

void uploadstub::abort(upload_id_t id)
{
    if (!m_engine)
        return;
    // Queued behind any earlier start from this thread, so the engine sees the start first. The id
    // stays in m_pending until a finished for it arrives.
    const std::shared_ptr<uploader> engine = m_engine;
    QMetaObject::invokeMethod(
        engine.get(),
        [engine, id] { engine->abort(id); },
        Qt::QueuedConnection);
}

void uploadstub::abort(const std::vector<upload_id_t> &ids)
{
    if (!m_engine)
        return;
    const std::shared_ptr<uploader> engine = m_engine;
    QMetaObject::invokeMethod(
        engine.get(),
        [engine, ids] { engine->abort(ids); },
        Qt::QueuedConnection);
}

void uploadstub::aborttag(tag_t tag)
{
    if (!m_engine)
        return;
    const std::shared_ptr<uploader> engine = m_engine;
    QMetaObject::invokeMethod(
        engine.get(),
        [engine, tag] { engine->aborttag(tag); },
        Qt::QueuedConnection);
}

void uploadstub::finished_internal(std::shared_ptr<mupl::uploadrequest> req, Error err)
{
    if (!req)
        return;
    const auto pending = m_pending.find(req->id);
    if (pending != m_pending.end()) {
        // Erased before the emit: a slot may call start, whose insert can rehash the set and
        // invalidate the iterator. A second result for the id passes only with forward_all.
        m_pending.erase(pending);
        emit finished(req, err);
    } else if (forward_all) {
        emit finished(req, err);
    }
}

void uploadstub::checksummed_internal(std::shared_ptr<mupl::uploadrequest> req, QString checksum)
{
    // The id is kept, as its finished is still to come; forward_all has no effect here.
    if (req && m_pending.count(req->id) > 0)
        emit checksummed(req, checksum);
}

} // namespace mupl

#pragma once

#include "foundation/error.h"
#include "upload/uploaddata.h"

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <unordered_set>
#include <vector>

namespace mupl {

class uploader;

// A component's own way to the upload engine: builds requests, hands them to
// the engine thread and re-emits the engine's results for its own requests
// only (every result with forward_all). Lives on, and is used only on, the
// thread that made it.
class uploadstub : public QObject, public std::enable_shared_from_this<uploadstub>
{
    Q_OBJECT

public:
    explicit uploadstub(std::shared_ptr<uploader> engine);
    ~uploadstub() override;

    // The new request's id. Data without a local or remote path ends in
    // InvalidRequest (19), delivered after this returned.
    upload_id_t start(const std::shared_ptr<uploaddata> &data);
    // As start for each, in one hand-off to the engine thread rather than
    // one each; the ids in the order of `data`.
    std::vector<upload_id_t> start(const std::vector<std::shared_ptr<uploaddata>> &data);
    // As start, without checksum: the data carries checksum, size and times.
    upload_id_t post(const std::shared_ptr<uploaddata> &data);
    void abort(upload_id_t id);
    void abort(const std::vector<upload_id_t> &ids);
    void aborttag(tag_t tag);

    bool forward_all = false;

signals:
    void finished(std::shared_ptr<mupl::uploadrequest> req, Error err);
    // One of its own requests was checksummed (before its allocation).
    void checksummed(std::shared_ptr<mupl::uploadrequest> req, QString checksum);

public slots:
    void finished_internal(std::shared_ptr<mupl::uploadrequest> req, Error err);
    void checksummed_internal(std::shared_ptr<mupl::uploadrequest> req, QString checksum);

private:
    upload_id_t hand_over(const std::shared_ptr<uploaddata> &data, bool checksum);
    std::vector<upload_id_t> hand_over(const std::vector<std::shared_ptr<uploaddata>> &data,
                                       bool checksum);

    std::shared_ptr<uploader> m_engine;
    std::vector<QMetaObject::Connection> m_connections;
    std::unordered_set<upload_id_t> m_pending;
};

} // namespace mupl

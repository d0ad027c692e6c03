#pragma once

#include "foundation/error.h"
#include "upload/mupl.h"
#include "upload/vsscopyrequest.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace MVss {
class Client;
}

class vss_err_wrapper;

// The one lock of a handler and its wrapper, shared so that it outlives
// whichever ends first; gone once the handler has ended, after which its
// wrapper calls nothing of it.
struct vss_guard
{
    QRecursiveMutex mutex;
    bool gone = false;
};

// The upload engine's handler for files that another program holds locked
// (NotOpen, 29) and whose extension is in the shadow-copy set: it has a copy
// read from a volume snapshot and hands the upload back to read the copy,
// under the file's own remote path; the copy is removed once the upload has
// ended. Registered with the engine at start, after the engine's delay
// handler. The engine calls it on its own thread; the copies' completions
// arrive on the thread that made it, through its wrapper.
class vss_error_handler : public mupl::error_handler
{
public:
    struct request
    {
        std::shared_ptr<mupl::uploadrequest> upload;
    };

    // copyRoot: where the copies go; empty: the shadow-copy client's default.
    explicit vss_error_handler(const QString &copyRoot = QString());
    ~vss_error_handler() override;

    outcome handle(std::shared_ptr<mupl::uploadrequest> request, Error error) override;
    std::vector<std::shared_ptr<mupl::handled_error>> take_handled() override;
    bool abort(mupl::upload_id_t id) override;
    int aborttag(mupl::tag_t tag) override;
    QString name() const override;
    void ended(const std::shared_ptr<mupl::uploadrequest> &request, const Error &err) override;

    // The wrapper's callback: a copy asked for upload id has ended.
    void copy_finished(int id, QString copyPath, Error error);
    // Whether the text after the path's last "." (the whole path without
    // one) is in the shadow-copy extension set, letter case included.
    static bool is_vss_candidate(const QString &path);

    // For tests: the wrapper and its shadow-copy client.
    vss_err_wrapper *wrapper() const { return m_wrapper.get(); }

private:
    // Guards m_held, m_handled, m_copies and the wrapper's pending map:
    // the engine's thread and the wrapper's both reach them.
    std::shared_ptr<vss_guard> m_guard;
    std::unordered_map<mupl::upload_id_t, std::shared_ptr<request>> m_held;
    std::shared_ptr<vss_err_wrapper> m_wrapper;
    std::vector<std::shared_ptr<mupl::handled_error>> m_handled;
    // The copy each handed-back upload reads, until the upload ends.
    std::unordered_map<mupl::upload_id_t, QString> m_copies;
};

// The handler's companion on the thread that made it: owns the shadow-copy
// client, asks it for copies and turns its completions into calls of the
// callback. Its pending map (absolute path to upload id) is guarded by the
// lock it shares with the handler.
class vss_err_wrapper : public QObject
{
    Q_OBJECT

public:
    using callback_t = std::function<void(int, QString, Error)>;

    vss_err_wrapper(callback_t callback,
                    std::shared_ptr<vss_guard> guard,
                    const QString &copyRoot = QString());
    ~vss_err_wrapper() override;

    // Asks for a copy of path for upload id; a refusal (AlreadyExists while
    // one for the same file runs) reaches the callback at once. Any thread;
    // the mutex must not be held.
    void request_copy(const QString &path, int id);
    // Stops asking for the copy of path that upload id waits for. Any thread.
    void cancel_copy(const QString &path, int id);
    // Removes a copy the client made. Any thread.
    bool remove_copy(const QString &copyPath);

    MVss::Client *client() const { return m_client.get(); }

public slots:
    void finished_request(std::shared_ptr<MVss::CopyRequest> req);

private:
    callback_t m_callback;
    std::shared_ptr<MVss::Client> m_client;
    std::shared_ptr<vss_guard> m_guard;
    QHash<QString, int> m_pending;
};

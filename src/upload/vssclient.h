#pragma once

#include "foundation/error.h"
#include "upload/vsscopyrequest.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QThread;

namespace MVss {

class Requester;

// Turns requests for readable copies of locked files into work for the
// shadow-copy helper (see MVss::Requester): queues them, runs them one at a
// time, newest first, each into a folder of its own named by its id inside
// the copy folder (the user's alone, emptied at start), retries a failed
// copy three times and signals each request's end once. Lives on the thread
// that made it; add and cancel may be called from any thread. Its requester
// works on a thread the client owns.
class Client : public QObject
{
    Q_OBJECT

public:
    // copyRoot: where the copies go; empty: "vss" in the application's cache folder.
    explicit Client(const QString &copyRoot = QString(), QObject *parent = nullptr);
    ~Client() override;

    // Queues a copy of file: no error and the request's id, or AlreadyExists
    // (8) while a request for the same absolute path has not completed.
    std::pair<Error, int> add(const QFileInfo &file);
    // Ends the request for source: at once when it waits, else when the
    // helper's answer comes; either way without another try, Cancelled (14).
    void cancel(const QString &source);
    // Removes a copy this client made (path: a request's destination) with
    // its folder; any other path is left alone. Any thread.
    bool removeCopy(const QString &path) const;
    QString copyRoot() const { return m_root; }

    // Reads the comma-separated extension list in path. When the file exists
    // and can be read, its distinct non-empty entries (taken as they are)
    // replace the process-wide set; when it does not exist, the current set
    // is written to it, each entry followed by ",". Warns "Unable to read
    // vss_includes file" when it exists but cannot be read. Any thread.
    static void readIncludes(const QString &path);

signals:
    // Once per request: succeeded (no error, its destination holds the copy)
    // or failed for good (its error set).
    void requestCompleted(std::shared_ptr<MVss::CopyRequest> request);

public slots:
    void processRequests();
    void finished();
    void finishRequest(std::shared_ptr<MVss::CopyRequest> request, Error error);

private:
    // Chooses the request's folder and hands it to the requester; the
    // lock is held.
    void start(const std::shared_ptr<CopyRequest> &request);
    // Whether what the helper left at the destination is a copy to use.
    Error checkCopy(const CopyRequest &request) const;
    // Removes what the request's tries left; the request's folder goes too.
    void clean(const CopyRequest &request) const;
    // Takes the request out of queue, active and byPath; the lock is held.
    void forget(const std::shared_ptr<CopyRequest> &request);

    const QString m_root;
    QThread *m_thread = nullptr;
    Requester *m_requester = nullptr;
    // Guards m_counter, m_queue, m_active, m_byPath and the requests' fields.
    mutable QMutex m_mutex;
    int m_counter = 1;
    std::vector<std::shared_ptr<CopyRequest>> m_queue;
    std::vector<std::shared_ptr<CopyRequest>> m_active;
    QHash<QString, std::shared_ptr<CopyRequest>> m_byPath;
};

// True when extension (exact, case-sensitive) is in the process-wide set,
// which starts as shadow_copy_extensions(). Any thread.
bool isIncluded(const QString &extension);

} // namespace MVss

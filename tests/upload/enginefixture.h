#pragma once

#include "mftp/upload/ratecontroller.h"
#include "support/logcapture.h"
#include "transferfixture.h"
#include "upload/mupl.h"
#include "upload/uploadstub.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// The process's upload engine against the test service, with a stub on the
// test thread that records every result it is given.
struct EngineFixture
{
    TransferFixture t;
    std::shared_ptr<mupl::uploadstub> stub;
    // Results by upload id, in arrival order.
    QHash<mupl::upload_id_t, QList<Error>> results;
    std::unique_ptr<TestSupport::LogCapture> log;

    // rate: bytes per second of all bodies together, 0 for no limit.
    bool start(int maxUploads = 2, qint64 rate = 0)
    {
        if (!t.start())
            return false;
        RateController::create(maxUploads, rate);
        log = std::make_unique<TestSupport::LogCapture>();
        if (mupl::initialize(t.allocateUrl()).type() != 0)
            return false;
        mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});
        stub = mupl::make_stub();
        QObject::connect(stub.get(),
                         &mupl::uploadstub::finished,
                         stub.get(),
                         [this](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                             results[req->id].append(err);
                         });
        return true;
    }

    void reset()
    {
        t.reset();
        results.clear();
        log->clear();
    }

    bool done(mupl::upload_id_t id) const { return results.contains(id); }
    int endings(mupl::upload_id_t id) const { return results.value(id).size(); }
    int error(mupl::upload_id_t id) const
    {
        const auto list = results.value(id);
        return list.isEmpty() ? -1 : list.first().type();
    }

    // An observer that aborts `id` once its body has started to flow and sets
    // *asked then; keep it for as long as the upload runs.
    std::shared_ptr<mupl::observer> abortWhenBodyFlows(mupl::upload_id_t id, bool *asked)
    {
        auto observer = mupl::make_observer();
        observer->on_added = [](int, QString, mupl::Action, qint64) {
        };
        observer->on_removed = [](int) {
        };
        observer->on_counts = [](Count, Count) {
        };
        observer->on_tags = [](int, Count, Count) {
        };
        observer->on_updated = [this, id, asked](int, mupl::Action action, qint64 sent, qint64) {
            if (!*asked && action == mupl::Uploading && sent > 0) {
                *asked = true;
                stub->abort(id);
            }
        };
        return observer;
    }

    // Appends `more` to the file at `path` every millisecond, from its
    // making until stop() (at most a minute): a checksum that reads the file
    // meanwhile finds it changed, however late the test would hear that the
    // checksum began. appends() counts the writes made.
    class Growing
    {
    public:
        Growing(const QString &path, QByteArray more)
            : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC))
            , m_more(std::move(more))
            , m_thread([this] { run(); })
        {}
        ~Growing() { stop(); }
        void stop()
        {
            m_stop = true;
            if (m_thread.joinable())
                m_thread.join();
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
        int appends() const { return m_appends; }

    private:
        void run()
        {
            for (int i = 0; i < 60000 && m_fd >= 0 && !m_stop; ++i) {
                if (::write(m_fd, m_more.constData(), size_t(m_more.size())) == m_more.size())
                    ++m_appends;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }

        int m_fd;
        const QByteArray m_more;
        std::atomic<bool> m_stop{false};
        std::atomic<int> m_appends{0};
        std::thread m_thread;
    };

    // Waits until every id has its result (at most timeoutMs), then a little
    // longer to catch a second one.
    bool waitAll(const QList<mupl::upload_id_t> &ids, int timeoutMs = 30000)
    {
        const bool all = QTest::qWaitFor(
            [&] {
                for (const auto id : ids)
                    if (!done(id))
                        return false;
                return true;
            },
            timeoutMs);
        QTest::qWait(50);
        return all;
    }
};

// What the engine's observer reports of transfers: each row's path, the rows
// whose body is being sent, the most sent at once and the Queued reports.
struct TransferWatch
{
    std::shared_ptr<mupl::observer> observer;
    QHash<int, QString> paths;
    QSet<int> uploading;
    int mostUploading = 0;
    int queuedReports = 0;

    void attach()
    {
        observer = mupl::make_observer();
        observer->on_added = [this](int row, QString path, mupl::Action action, qint64) {
            paths.insert(row, path);
            if (action == mupl::Queued)
                ++queuedReports;
        };
        observer->on_updated = [this](int row, mupl::Action action, qint64, qint64) {
            if (action == mupl::Uploading) {
                uploading.insert(row);
                mostUploading = std::max(mostUploading, int(uploading.size()));
            }
        };
        observer->on_removed = [this](int row) {
            uploading.remove(row);
        };
        observer->on_counts = [](Count, Count) {
        };
        observer->on_tags = [](int, Count, Count) {
        };
    }

    void clear()
    {
        uploading.clear();
        mostUploading = 0;
        queuedReports = 0;
    }

    bool isUploading(const QString &path) const
    {
        for (const int row : uploading)
            if (paths.value(row) == path)
                return true;
        return false;
    }
};

#pragma once

// The upload event's test bed: the process's upload engine against the test
// service (its upload store, a signed-in user), and per test a sync run (a
// sync folder and its database in a temporary folder), the block index
// initialised on it, a least sync manager and an event queue whose finished
// events are kept for the test to read.

#include "eventrun.h"
#include "finishedevents.h"
#include "mftp/upload/ratecontroller.h"
#include "support/logcapture.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/muploadevent.h"
#include "upload/mupl.h"
#include "upload/transferfixture.h"
#include "upload/uploadstub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

#include <memory>
#include <vector>

namespace SyncTest {

class UploadRun
{
public:
    // Once per test program: the service and the engine.
    bool startEngine(int maxUploads = 4)
    {
        if (!service.start())
            return false;
        RateController::create(maxUploads, 0);
        if (mupl::initialize(service.allocateUrl()).type() != 0)
            return false;
        mupl::update_config({QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0")});
        // Sees every result of the engine, whoever started the upload.
        results = mupl::make_stub();
        results->forward_all = true;
        QObject::connect(results.get(),
                         &mupl::uploadstub::finished,
                         results.get(),
                         [this](std::shared_ptr<mupl::uploadrequest> req, Error err) {
                             outcomes[req->id].append(err.type());
                             outcomePaths[req->id] = req->data->local;
                         });
        return true;
    }

    // Before each test: a new sync run, the service without faults.
    bool open()
    {
        service.reset();
        outcomes.clear();
        outcomePaths.clear();
        run = std::make_unique<EventRun>();
        if (!run->isValid())
            return false;
        manager = std::make_unique<MSync::MSyncManager>();
        run->context->manager = manager.get();
        if (!MSync::BlockIndex::init(run->context))
            return false;
        queue = std::make_unique<MSync::MSyncEventQueue>(run->context);
        QObject::connect(queue.get(),
                         &MSync::MSyncEventQueue::eventFinished,
                         queue.get(),
                         [this](MSync::MAbstractEvent *event) {
                             finished.emplace_back(event);
                             queue->pushNextEvent();
                         });
        log = std::make_unique<TestSupport::LogCapture>();
        return true;
    }

    void close()
    {
        // Uploads still running end before the next test's service reset.
        queue.reset();
        finished.clear();
        MSync::BlockIndex::clear();
        run.reset();
        manager.reset();
        log.reset();
    }

    QString local(const QString &relative) const { return run->local(QLatin1Char('/') + relative); }
    // Where the service keeps an uploaded file of the sync folder.
    static QString stored(const QString &relative) { return QStringLiteral("Sync/") + relative; }

    // Writes the file (and its folders) below the sync folder.
    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = local(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    static QString md5(const QByteArray &bytes)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    MSync::MSyncFile row(const QString &path) const
    {
        return run->context->database->getFileByLocalPath(path);
    }
    QString stateOf(const QString &path) const
    {
        const MSync::MSyncFile file = row(path);
        return file.isValid() ? MSync::fileStateName(file.state()) : QString();
    }

    MSync::MUploadEvent *add(MSync::MUploadEvent *event)
    {
        queue->addEvent(event);
        return event;
    }
    bool isFinished(const MSync::MAbstractEvent *event) const
    {
        return SyncTest::isFinished(finished, event);
    }
    bool waitFinished(const MSync::MAbstractEvent *event, int timeoutMs = 60000) const
    {
        return SyncTest::waitFinished(finished, event, timeoutMs);
    }
    // Allocations the service received for the file.
    int allocations(const QString &relative) const
    {
        int count = 0;
        for (const auto &request : service.fixture.service.requests()) {
            if (request.path == QLatin1String("/files/v1/allocate")
                && request.body.contains(stored(relative).toUtf8()))
                ++count;
        }
        return count;
    }

    TransferFixture service;
    std::shared_ptr<mupl::uploadstub> results;
    QHash<mupl::upload_id_t, QList<int>> outcomes;
    QHash<mupl::upload_id_t, QString> outcomePaths;
    std::unique_ptr<EventRun> run;
    std::unique_ptr<MSync::MSyncManager> manager;
    std::unique_ptr<MSync::MSyncEventQueue> queue;
    FinishedEvents finished;
    std::unique_ptr<TestSupport::LogCapture> log;
};

} // namespace SyncTest

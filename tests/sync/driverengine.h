#pragma once

// The upload driver's live run: the sync engine itself on FOLDER/Sync (the
// sync manager with the program's event factory, its file-system watch and
// its push listener), as the program runs it, with downloads through a
// download manager of the folder. The manager's start decides the catch-up
// (a full confirmation on a first run or after remote changes, a local one
// otherwise); from then on local changes reach it through the watch and
// remote ones as push notifications. Every finished event is printed as
// "event <class> ok|failed <text>", followed by "confirmed <uuid>" when the
// newest notification whose effects are applied changed.
// Standard input at its end stops the engine (the running event returns
// first, the state file is saved); exit code 0 then.

#include "driverdownloads.h"
#include "eventrun.h"
#include "mftp/mnote/mnote.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncsetup.h"
#include "sync/events/mabstractevent.h"
#include "sync/events/msynceventqueue.h"
#include "sync/events/synceventfactory.h"
#include "sync/events/syncqueueadapter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace SyncTest {

// The program's factory, telling of every event the run's queue finishes.
class ReportingFactory : public MSync::SyncEventFactory
{
public:
    std::shared_ptr<MSync::SyncQueue> makeQueue(
        std::shared_ptr<MSync::msynccontext> context) override
    {
        const std::weak_ptr<MSync::msynccontext> run = context;
        auto made = MSync::SyncEventFactory::makeQueue(std::move(context));
        auto *adapter = dynamic_cast<MSync::SyncQueueAdapter *>(made.get());
        if (!adapter)
            return made;
        // Connected after the adapter's own hand-over to the manager, which
        // has settled the event (and only scheduled its deletion) by now.
        QObject::connect(adapter->queue(),
                         &MSync::MSyncEventQueue::eventFinished,
                         adapter,
                         [run, confirmed = MUuid()](MSync::MAbstractEvent *event) mutable {
                             std::printf("event %s %s %s\n",
                                         event->metaObject()->className(),
                                         event->succeeded() ? "ok" : "failed",
                                         qPrintable(event->text()));
                             const auto running = run.lock();
                             if (running && running->data
                                 && running->data->lastConfirmed != confirmed) {
                                 confirmed = running->data->lastConfirmed;
                                 std::printf("confirmed %s\n", qPrintable(confirmed.toString()));
                             }
                             std::fflush(stdout);
                         });
        return made;
    }
};

// The state record of the driver's folder: the one a former run saved, else
// a new one (with the sync database and its root row made).
inline std::shared_ptr<MSync::syncdata> driverState(const QString &folder)
{
    const QString root = folder + QStringLiteral("/Sync");
    const QString stateFile = MSync::syncStateFilePath(root);
    auto data = std::make_shared<MSync::syncdata>();
    if (QFileInfo::exists(stateFile))
        return data->load(stateFile) ? data : nullptr;
    {
        EventRun made(folder);
        if (!made.isValid())
            return nullptr;
    }
    *data = MSync::syncdata(EventRun::remoteRoot(),
                            root,
                            QStringLiteral("u"),
                            folder,
                            folder + QStringLiteral("/dlsq.db"));
    return data->save(stateFile) ? data : nullptr;
}

// Runs the engine until standard input ends; a line "restart" on it stops
// the engine and starts it again on the same record, as the program does
// when sync is switched off and on (the last confirmed notification kept).
// 0 after a clean stop, 2 when it would not start, 3 after ten minutes.
inline int runLiveEngine(QCoreApplication &app,
                         const QString &base,
                         const QString &folder,
                         const QString &pushAddress)
{
    const std::shared_ptr<MSync::syncdata> data = driverState(folder);
    if (!data)
        return 2;
    MSync::EventFactory::install(std::make_shared<ReportingFactory>());
    MNote::setup(QStringLiteral("Desktop_Test 1.0"), pushAddress, true);
    std::unique_ptr<MSync::MSyncManager> manager;
    std::unique_ptr<Downloadmanager> downloads;
    const auto start = [&] {
        downloads.reset();
        manager =
            std::make_unique<MSync::MSyncManager>(base, QString(), QStringLiteral("portal.test"));
        downloads = connectDownloads(*manager, folder);
        const Error started = manager->start(data);
        if (started.type() != Error::NoError) {
            std::fprintf(stderr, "no start: %s\n", qPrintable(started.toString()));
            return false;
        }
        std::printf("started 0\n");
        std::fflush(stdout);
        return true;
    };
    if (!start())
        return 2;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray lines;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            if (manager->stop([&app] { app.quit(); }).type() != Error::NoError)
                app.exit(1);
            return;
        }
        lines.append(buffer, int(got));
        for (int end = lines.indexOf('\n'); end >= 0; end = lines.indexOf('\n')) {
            const QByteArray line = lines.left(end).trimmed();
            lines.remove(0, end + 1);
            if (line != "restart")
                continue;
            // The stop may end inside the manager's own call: the next
            // start waits for the event loop.
            const Error stopping = manager->stop([&] {
                QTimer::singleShot(0, &app, [&] {
                    if (!start())
                        app.exit(2);
                });
            });
            if (stopping.type() != Error::NoError)
                app.exit(1);
        }
    });
    QTimer::singleShot(10 * 60 * 1000, &app, [&app] { app.exit(3); });
    const int result = app.exec();
    std::printf("done 0\n");
    std::fflush(stdout);
    manager.reset();
    downloads.reset();
    MNote::stop();
    MSync::EventFactory::install(nullptr);
    return result;
}

} // namespace SyncTest

#pragma once

// Shared by the benchmarks that carry many small files between one sync
// event and the loopback test service in this process, beside curl making
// the same requests over one kept-alive connection: the service and a sync
// run with its block index in a work folder, the files' names and bytes,
// the timed loops of one event through an event queue and of curl on its
// config, and the download manager fetching for real.

#include "download/downloadmanager.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"
#include "support/benchmain.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/msyncmanager.h"
#include "sync/eventrun.h"
#include "sync/events/mabstractevent.h"
#include "sync/events/msynceventqueue.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace SmallFilesBench {

// The number of files: the environment variable's value where it is set
// above 0, else fallback.
inline int fileCount(const char *variable, int fallback)
{
    const int count = qEnvironmentVariableIntValue(variable);
    return count > 0 ? count : fallback;
}

// The i-th file below the folder the files are in, 100 a folder.
inline QString relativePath(int i)
{
    return QStringLiteral("d%1/f%2.bin").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i);
}

// 4 KiB of random bytes: no two files alike, so none is copied from another.
inline QByteArray randomBytes()
{
    QByteArray bytes(4096, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return bytes;
}

inline QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// curl's config file: one request a call, each with every option of its
// own, since "next" starts a request afresh.
class CurlConfig
{
public:
    explicit CurlConfig(const QString &path)
        : m_file(path)
    {}

    bool open() { return m_file.open(QIODevice::WriteOnly); }
    // options: whole lines ("name = value\n").
    void add(const QByteArray &url, const QByteArray &options)
    {
        if (m_requests++ > 0)
            m_file.write("next\n");
        m_file.write("url = \"" + url + "\"\n" + options);
    }
    bool finish() { return m_file.flush(); }

private:
    QFile m_file;
    int m_requests = 0;
};

// Runs curl with these options on a config file and waits for it; false,
// its exit and errors on stderr, when it fails.
inline bool runCurl(QStringList options, const QString &config)
{
    QProcess curl;
    options << QStringLiteral("--config") << config;
    curl.start(QStringLiteral("curl"), options);
    if (curl.waitForFinished(-1) && curl.exitCode() == 0)
        return true;
    std::fprintf(stderr,
                 "curl: exit %d: %s\n",
                 curl.exitCode(),
                 curl.readAllStandardError().constData());
    return false;
}

struct Fixture
{
    explicit Fixture(const char *benchName)
        : name(benchName)
    {}

    // The summary line of a benchmark that could not be set up; 1, main's
    // exit code.
    int fail(const char *why) const
    {
        std::printf("%s: ours=none reference=none ratio=none (%s)\n", name, why);
        return 1;
    }
    bool startService() { return service.start() && work.isValid(); }
    // The sync run below the work folder, with its block index.
    bool openRun()
    {
        run = std::make_unique<SyncTest::EventRun>(work.filePath(QStringLiteral("run")));
        return run->isValid() && MSync::BlockIndex::init(run->context);
    }
    void closeRun()
    {
        MSync::BlockIndex::clear();
        run.reset();
    }

    // The "cacert" line that makes curl trust the service.
    QByteArray curlAuthority() const
    {
        return "cacert = \"" + service.service.authorityFile().toUtf8() + "\"\n";
    }
    // curl's options of a GET as the service's signed-in user, its output
    // written to a file below the work folder (its folders made).
    QByteArray curlGet(const QString &output) const
    {
        return curlAuthority()
               + "header = \"Authorization: Bearer token-1\"\n"
                 "header = \"User-Agent: Desktop_Test 1.0\"\n"
                 "create-dirs\n"
                 "output = \""
               + work.filePath(output).toUtf8() + "\"\n";
    }

    // Our side's timed loop: each iteration runs the event make() builds
    // through a new event queue until the queue reports it finished (the
    // queue made untimed); then, untimed, done() says whether it did all its
    // work. The figure is items a second.
    template<typename Make, typename Done>
    void eventLoop(benchmark::State &state, int items, const char *failure, Make make, Done done)
    {
        for (auto _ : state) {
            state.PauseTiming();
            MSync::MSyncEventQueue queue(run->context);
            QEventLoop loop;
            bool ok = false;
            QObject::connect(&queue,
                             &MSync::MSyncEventQueue::eventFinished,
                             &loop,
                             [&](MSync::MAbstractEvent *event) {
                                 ok = event->succeeded();
                                 delete event;
                                 loop.quit();
                             });
            state.ResumeTiming();
            queue.addEvent(make());
            loop.exec();
            state.PauseTiming();
            ok = ok && done();
            state.ResumeTiming();
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * items);
    }

    // curl's timed loop: before each iteration, untimed, writeConfig(path)
    // writes curl's config; curl then runs on it with these options, timed;
    // then, untimed, done() says whether it did all its work.
    template<typename Write, typename Done>
    void curlLoop(benchmark::State &state,
                  int items,
                  const QStringList &options,
                  Write writeConfig,
                  Done done)
    {
        const QString config = work.filePath(QStringLiteral("curl.conf"));
        for (auto _ : state) {
            state.PauseTiming();
            if (!writeConfig(config)) {
                state.SkipWithError("no curl config");
                break;
            }
            state.ResumeTiming();
            bool ok = runCurl(options, config);
            state.PauseTiming();
            ok = ok && done();
            state.ResumeTiming();
            if (!ok) {
                state.SkipWithError("curl failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * items);
    }

    // Runs "<name>/ours" beside "<name>/curl", once each; main's exit code.
    int compare(int argc,
                char **argv,
                void (*ours)(benchmark::State &),
                void (*curl)(benchmark::State &)) const
    {
        return MivraBench::runRatePair(argc, argv, name, "ours", ours, "curl", curl, "files", 1);
    }

    const char *name;
    ServiceFixture service;
    std::unique_ptr<SyncTest::EventRun> run;
    QTemporaryDir work;
};

// The download manager (4 at once, no rate limit) fetching from the service
// what the run's sync manager relays.
struct ServiceDownloads
{
    void start(Fixture &fixture)
    {
        fixture.run->context->manager = &manager;
        downloads = std::make_unique<Downloadmanager>(4,
                                                      0,
                                                      fixture.work.path(),
                                                      Downloadmanager::Credentials());
        QObject::connect(&manager,
                         &MSync::MSyncManager::download_please,
                         downloads.get(),
                         &Downloadmanager::download_please);
        QObject::connect(downloads.get(),
                         &Downloadmanager::download_completed,
                         &manager,
                         &MSync::MSyncManager::download_completed);
        // Its start makes downloads available.
        downloads->start();
    }
    // main()'s work: the service, the request worker, the sync run, the
    // files store() puts on the service, the download manager; then ours
    // beside curl. Main's exit code.
    template<typename Store>
    int compare(Fixture &fixture,
                int argc,
                char **argv,
                Store store,
                void (*ours)(benchmark::State &),
                void (*curl)(benchmark::State &))
    {
        if (!fixture.startService())
            return fixture.fail("no service");
        Mftp::start_worker();
        if (!fixture.openRun() || !store())
            return fixture.fail("no sync folder");
        start(fixture);
        const int result = fixture.compare(argc, argv, ours, curl);
        downloads.reset();
        fixture.closeRun();
        return result;
    }

    MSync::MSyncManager manager;
    std::unique_ptr<Downloadmanager> downloads;
};

} // namespace SmallFilesBench

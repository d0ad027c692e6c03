// The checksum service: checksums as md5sum computes them, files that change
// before or while they are read, the order of jobs, cancelling, callbacks,
// and a service destroyed while it works.
#include "foundation/fsfixture.h"
#include "mftp/upload/checksummer.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using Mftp::Checksummer;
using Mftp::ChecksumRequest;
using Mftp::ChecksumResult;
using Mftp::ChecksumThread;

namespace {

// The tests drive a checksum service over files in a fresh temporary directory. A job goes in
// through add(), which announces it with started if the service is idle; the worker thread reads
// the file and reports progress, and the result comes back to the test's thread through the event
// loop, so a test sees it only while it waits. Where a test must act at an exact point of a read,
// it connects directly to the worker's signals, and that code runs on the worker's thread. State
// shared with such code is therefore atomic, a semaphore or behind a mutex.
constexpr int WaitMs = 20000;
// The modified time the change cases start from.
constexpr qint64 Modified = 1600000000;

// The checksum md5sum prints for the file; empty when it fails.
QString md5sumOf(const QString &path)
{
    QProcess md5sum;
    // The "--" ends the options, so a path that begins with a dash is still taken as a file.
    md5sum.start(QStringLiteral("md5sum"), {QStringLiteral("--"), path});
    // A program that cannot be started also ends up here, since waitForFinished() then returns
    // false.
    if (!md5sum.waitForFinished(WaitMs) || md5sum.exitCode() != 0)
        return QString();
    // md5sum prints the 32 hex digits first and the file name after them.
    return QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
}

// The in-process counterpart of md5sumOf(), for expected contents that are literals or only a part
// of a file.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The flush makes a failed write count as a failure and puts the bytes in the file before the
// caller goes on, for instance to set its modified time.
bool appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush();
}

// A file of the given size that reads as zeros and takes no disk space:
// a job on it runs long enough for a test to act while it runs.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// The results of one service, in the order they arrived.
struct Outcomes
{
    // The service is the context of both connections, so the lambdas run on its thread, which is
    // the test's, and the members need no lock. They hold the address of this object, so it must
    // not be copied or moved.
    explicit Outcomes(Checksummer &service)
    {
        QObject::connect(&service, &Checksummer::started, &service, [this](QString, int id) {
            events.append(QStringLiteral("started %1").arg(id));
        });
        QObject::connect(&service,
                         &Checksummer::completed,
                         &service,
                         [this](int id, const ChecksumResult &result) {
                             events.append(QStringLiteral("completed %1").arg(id));
                             results.insert(id, result);
                         });
    }

    // Runs the event loop until the job's completed signal has arrived, or gives up after WaitMs.
    // A job added with a callback sends no such signal and would time out here.
    bool waitFor(int id)
    {
        return QTest::qWaitFor([&] { return results.contains(id); }, WaitMs);
    }

    // Keeps repeated and misplaced signals visible, whereas a second result for an id would just
    // replace the first in the hash.
    QStringList events;
    QHash<int, ChecksumResult> results;
};

// Holds the worker at its first progress report until released, so that a
// test acts while a job certainly runs.
class WorkerGate
{
public:
    // Must be built before the job is added, or the first report could pass unheld. The direct
    // connection is what makes the lambda block the worker; a queued one would run after the read
    // had moved on.
    explicit WorkerGate(Checksummer &service)
    {
        QObject::connect(
            service.worker(),
            &ChecksumThread::progress,
            service.worker(),
            [this](ChecksumRequest *, qint64, qint64) {
                // fetch_add() returns the count before the addition: the first report sees 0 and
                // is held, the second sees 1 and passes.
                if (m_reports.fetch_add(1) == 0) {
                    m_reached.release();
                    // The limit keeps a test that never releases from blocking the worker for
                    // good.
                    m_open.tryAcquire(1, WaitMs);
                }
            },
            Qt::DirectConnection);
    }
    // A failed check returns from the test early, and the worker would otherwise stay held until
    // its time limit. Releasing a second time does no harm, as nobody takes the extra permit.
    ~WorkerGate() { release(); }

    // Blocks the test's thread without running the event loop, so results that arrive meanwhile
    // stay queued until the test waits for them.
    bool waitUntilHeld() { return m_reached.tryAcquire(1, WaitMs); }
    void release() { m_open.release(); }
    // Progress reports of the worker so far: one per read.
    int reports() const { return m_reports.load(); }

private:
    QSemaphore m_reached;
    QSemaphore m_open;
    std::atomic<int> m_reports{0};
};

} // namespace

class ChecksummerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void checksums_data();
    void checksums();
    void changes_data();
    void changes();
    void jobsRunInSubmissionOrder();
    void cancelRunningJob();
    void cancelQueuedJob();
    void cancelUnknownPath();
    void callbackInsteadOfSignal();
    void destroyedMidJob();

private:
    QString pathOf(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void ChecksummerTest::init()
{
    // Qt Test calls init() before each test function and before each data row, so no row sees the
    // files of another. The assignment removes the previous directory.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The expected reads are the size divided by 64 KiB, rounded up: 300 KiB is four full reads and
// one of 44 KiB, so 5. An empty file needs none.
void ChecksummerTest::checksums_data()
{
    QTest::addColumn<QString>("name");     // the name the job is given
    QTest::addColumn<QString>("diskName"); // the name on disk
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("reads");

    const QString nfc = QStringLiteral("caf\u00e9.txt");
    const QString nfd = nfc.normalized(QString::NormalizationForm_D);
    // The accented letter is one code point in NFC and two in NFD. If both forms were equal, the
    // last row would prove nothing.
    QVERIFY(nfc != nfd);
    QTest::newRow("empty") << "empty"
                           << "empty" << 0 << 0;
    QTest::newRow("exactly one read") << "64k"
                                      << "64k" << 64 * 1024 << 1;
    QTest::newRow("300 KiB") << "300k"
                             << "300k" << 300 * 1024 << 5;
    QTest::newRow("NFD name found by its NFC name") << nfc << nfd << 300 * 1024 << 5;
}

void ChecksummerTest::checksums()
{
    QFETCH(QString, name);
    QFETCH(QString, diskName);
    QFETCH(int, size);
    QFETCH(int, reads);
    QVERIFY(FsFixture::writeFile(pathOf(diskName), FsFixture::patternBytes(size)));
    const QString expected = md5sumOf(pathOf(diskName));
    // Stops here when md5sum failed, so that an empty expected value is never compared with the
    // result.
    QCOMPARE(expected.size(), 32);

    Checksummer service;
    Outcomes outcomes(service);
    QSignalSpy started(&service, &Checksummer::started);
    QSignalSpy progress(&service, &Checksummer::progress);
    const int id = service.add(pathOf(name));
    QCOMPARE(id, 2); // the first job of a service
    // No event loop has run since add(), so started was emitted inside that call.
    QCOMPARE(started.count(), 1);
    // The signal carries the path as it was given, even where the name on disk has the other
    // normal form.
    QCOMPARE(started.first().at(0).toString(), pathOf(name));
    QVERIFY(outcomes.waitFor(id));

    const ChecksumResult result = outcomes.results.value(id);
    QCOMPARE(result.id, id);
    QCOMPARE(result.error.type(), int(Error::NoError));
    QCOMPARE(result.checksum, expected);
    // One report per 64 KiB read, the last one at the full size.
    QCOMPARE(progress.count(), reads);
    // An empty file gives no report, and last() must not be called on an empty list.
    if (reads > 0) {
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(size));
        QCOMPARE(progress.last().at(2).toLongLong(), qint64(size));
    }
}

namespace {

// The first two are applied in the handler of started and the last two in that of the worker's
// progress; the other two are set up before the service exists. The values travel through the data
// table as int.
enum class Change {
    ModifiedBeforeStart,
    SizeBeforeStart,
    Missing,
    Unreadable,
    GrowsWhileRead,
    ModifiedWhileRead,
};

} // namespace

void ChecksummerTest::changes_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("code");
    // {path} stands for the file's path.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("hasChecksum");

    // The size stays the same here, so the modified time alone, 60 seconds later, must be enough
    // to stop the job.
    QTest::newRow("modified time changed before the start")
        << int(Change::ModifiedBeforeStart) << int(Error::DataChanged)
        << "File {path} changed before checksum. 1600000000 >> 1600000060 modified ts" << false;
    // 300 KiB is 307200 bytes, and the ten appended bytes make 307210.
    QTest::newRow("size changed before the start")
        << int(Change::SizeBeforeStart) << int(Error::DataChanged)
        << "File changed before checksum. 307200 >> 307210 bytes" << false;
    QTest::newRow("file missing") << int(Change::Missing) << int(Error::UnkownError)
                                  << "File does not exist. Cannot checksum {path}" << false;
    QTest::newRow("unreadable file")
        << int(Change::Unreadable) << int(Error::NotOpen)
        << "[13][Permission denied] Unable to open file for checksum : {path}" << false;
    // Each report adds 16 KiB. After four reads, 256 KiB are read and the file has 364 KiB, so the
    // fifth read is a full one and ends at 320 KiB, which is 327680 bytes. The second number is
    // thus the amount read, not the final size of 380 KiB.
    QTest::newRow("grows while it is read")
        << int(Change::GrowsWhileRead) << int(Error::DataChanged)
        << "File {path} changed during checksum. 307200 >> 327680 bytes" << true;
    // The contents stay as they were, so the checksum still equals that of the whole file although
    // the job ends with an error.
    QTest::newRow("modified while it is read")
        << int(Change::ModifiedWhileRead) << int(Error::DataChanged)
        << "File changed during checksum. 1600000000 >> 1600000060 modified ts" << true;
}

void ChecksummerTest::changes()
{
    QFETCH(int, change);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, hasChecksum);

    const QString path = pathOf(QStringLiteral("changing.bin"));
    const Change kind = Change(change);
    if (kind != Change::Missing) {
        QVERIFY(FsFixture::writeFile(path, FsFixture::patternBytes(300 * 1024)));
        QVERIFY(FsFixture::setTimes(path, Modified));
    }

    // Root reads anything: the service's thread starts without the
    // capabilities that let it ignore permission bits.
    std::unique_ptr<FsFixture::PermissionBitsApply> permissions;
    if (kind == Change::Unreadable) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        permissions = std::make_unique<FsFixture::PermissionBitsApply>();
        if (!permissions->applies())
            QSKIP("Permission bits cannot be made to apply here");
    }
    Checksummer service;
    // Dropped only after the service is built, because a thread takes its capabilities from the
    // one that starts it.
    permissions.reset();

    // Changes before the start land between the job's creation and its
    // start on the worker; changes while it is read land between reads.
    QObject::connect(&service, &Checksummer::started, &service, [&] {
        // This runs inside add(), when the job has already noted the file's size and time but the
        // worker has not yet compared them.
        if (kind == Change::ModifiedBeforeStart)
            FsFixture::setTimes(path, Modified + 60);
        if (kind == Change::SizeBeforeStart) {
            appendTo(path, QByteArray(10, 'x'));
            // Appending moves the modified time, so it is put back to leave the size as the only
            // difference.
            FsFixture::setTimes(path, Modified);
        }
    });
    QObject::connect(
        service.worker(),
        &ChecksumThread::progress,
        service.worker(),
        [&] {
            // Being called directly, this finishes before the worker's next read. Here too the
            // time is put back, so that only the growth can be reported.
            if (kind == Change::GrowsWhileRead) {
                appendTo(path, FsFixture::patternBytes(16 * 1024, 7));
                FsFixture::setTimes(path, Modified);
            }
            if (kind == Change::ModifiedWhileRead)
                FsFixture::setTimes(path, Modified + 60);
        },
        Qt::DirectConnection);

    Outcomes outcomes(service);
    const int id = service.add(path);
    QVERIFY(outcomes.waitFor(id));
    const ChecksumResult result = outcomes.results.value(id);
    QCOMPARE(result.error.type(), code);
    // The directory is new for each row, so the path can only be filled in here; replace() works
    // on a copy of the fetched text.
    QCOMPARE(result.error.message(), QString(message).replace(QStringLiteral("{path}"), path));
    if (kind == Change::GrowsWhileRead) {
        // The checksum of what was read: the first 320 KiB of the grown file.
        QCOMPARE(result.checksum, md5Of(FsFixture::readFile(path).left(320 * 1024)));
    } else if (hasChecksum) {
        QCOMPARE(result.checksum, md5sumOf(path));
    } else {
        QVERIFY(result.checksum.isEmpty());
    }
}

void ChecksummerTest::jobsRunInSubmissionOrder()
{
    for (const char *name : {"a", "b", "c", "d"})
        QVERIFY(FsFixture::writeFile(pathOf(name), FsFixture::patternBytes(200 * 1024, name[0])));
    Checksummer service;
    Outcomes outcomes(service);
    // The first runs at once; the others are added while it runs, since its
    // completion cannot arrive before the test returns to the event loop.
    const int a = service.add(pathOf("a"));
    const int b = service.add(pathOf("b"));
    const int c = service.add(pathOf("c"));
    const int d = service.add(pathOf("d"));
    // Ids count up by one in the order of the calls, also for jobs that have to wait.
    QCOMPARE(QList<int>({a, b, c, d}), QList<int>({2, 3, 4, 5}));
    QCOMPARE(outcomes.events, QStringList{"started 2"});
    // Waiting for the last job is enough, since the order checked next means the other three have
    // ended before it.
    QVERIFY(outcomes.waitFor(d));
    QCOMPARE(outcomes.events,
             QStringList({"started 2",
                          "completed 2",
                          "started 3",
                          "completed 3",
                          "started 4",
                          "completed 4",
                          "started 5",
                          "completed 5"}));
    for (const char *name : {"a", "b", "c", "d"}) {
        // The ids follow the letters: 'c' is two after 'a', so its job is 4.
        const int id = 2 + (name[0] - 'a');
        QCOMPARE(outcomes.results.value(id).checksum, md5sumOf(pathOf(name)));
    }
}

void ChecksummerTest::cancelRunningJob()
{
    const QString path = pathOf(QStringLiteral("large.bin"));
    // Spans 64 reads, so a cancel that went unnoticed would show as 64 reports instead of one.
    QVERIFY(makeSparseFile(path, 64 * ChecksumThread::ReadSize));
    Checksummer service;
    WorkerGate gate(service);
    Outcomes outcomes(service);
    const int id = service.add(path);
    QVERIFY(gate.waitUntilHeld());
    // The call returns while the worker is still held, so it only asks for the stop; the job's own
    // result arrives later through completed. Releasing the gate first would let further reads
    // slip in before the request.
    QCOMPARE(service.cancel(path), Error());
    gate.release();
    QVERIFY(outcomes.waitFor(id));

    const ChecksumResult result = outcomes.results.value(id);
    QCOMPARE(result.error, Error(Error::Cancelled, QString()));
    QVERIFY(result.checksum.isEmpty());
    // Stopped at the read after the cancel, before reporting it.
    QCOMPARE(gate.reports(), 1);
}

void ChecksummerTest::cancelQueuedJob()
{
    const QString running = pathOf(QStringLiteral("running.bin"));
    const QString queued = pathOf(QStringLiteral("queued.bin"));
    const QString next = pathOf(QStringLiteral("next.bin"));
    QVERIFY(makeSparseFile(running, 4 * ChecksumThread::ReadSize));
    QVERIFY(FsFixture::writeFile(queued, "queued"));
    QVERIFY(FsFixture::writeFile(next, "next"));
    Checksummer service;
    WorkerGate gate(service);
    Outcomes outcomes(service);
    // The jobs the worker is handed, seen on its own thread.
    QStringList handed;
    // Guards the list, which is filled in whichever thread emits the signal and read by the test
    // at the end.
    QMutex handedMutex;
    QObject::connect(
        &service,
        &Checksummer::startchecksumming,
        service.worker(),
        [&](ChecksumRequest *request) {
            QMutexLocker locker(&handedMutex);
            handed.append(request->path);
        },
        Qt::DirectConnection);

    const int runningId = service.add(running);
    const int queuedId = service.add(queued);
    const int nextId = service.add(next);
    QVERIFY(gate.waitUntilHeld());
    QCOMPARE(service.cancel(queued), Error());
    // The gate is still closed, so this result has to come without any help from the worker.
    QVERIFY(outcomes.waitFor(queuedId));
    QCOMPARE(outcomes.results.value(queuedId).error, Error(Error::Cancelled, QString()));
    QVERIFY(outcomes.results.value(queuedId).checksum.isEmpty());
    // The next job waits for the running one, which still holds the worker.
    QCoreApplication::processEvents();
    // The cancelled job still gets its started before its completed, so a listener sees the same
    // pair for it as for a job that ran.
    QCOMPARE(outcomes.events,
             QStringList({QStringLiteral("started %1").arg(runningId),
                          QStringLiteral("started %1").arg(queuedId),
                          QStringLiteral("completed %1").arg(queuedId)}));

    gate.release();
    QVERIFY(outcomes.waitFor(nextId));
    // The first three events were checked above; the next job may start only after the running one
    // has completed.
    QCOMPARE(outcomes.events.mid(3),
             QStringList({QStringLiteral("completed %1").arg(runningId),
                          QStringLiteral("started %1").arg(nextId),
                          QStringLiteral("completed %1").arg(nextId)}));
    QCOMPARE(outcomes.results.value(runningId).error.type(), int(Error::NoError));
    QCOMPARE(outcomes.results.value(nextId).error.type(), int(Error::NoError));
    QMutexLocker locker(&handedMutex);
    QCOMPARE(handed, QStringList({running, next})); // the cancelled file was never opened
}

void ChecksummerTest::cancelUnknownPath()
{
    QVERIFY(FsFixture::writeFile(pathOf("a"), "a"));
    QVERIFY(FsFixture::writeFile(pathOf("b"), "b"));
    Checksummer service;
    const Error none(Error::DoesNotExist,
                     QStringLiteral("There was no such checksum job to cancel"));
    // The service has no job at all yet; the second try below is made while other jobs are
    // present.
    QCOMPARE(service.cancel(pathOf("a")), none);

    Outcomes outcomes(service);
    const int a = service.add(pathOf("a"));
    const int b = service.add(pathOf("b"));
    QCOMPARE(service.cancel(pathOf("c")), none);
    QVERIFY(outcomes.waitFor(b));
    // The failed cancel must leave both jobs and their order untouched.
    QCOMPARE(outcomes.events,
             QStringList({"started 2", "completed 2", "started 3", "completed 3"}));
    QCOMPARE(outcomes.results.value(a).error.type(), int(Error::NoError));
    QCOMPARE(outcomes.results.value(b).error.type(), int(Error::NoError));
    // A finished job cannot be cancelled either.
    QCOMPARE(service.cancel(pathOf("a")), none);
}

void ChecksummerTest::callbackInsteadOfSignal()
{
    QVERIFY(FsFixture::writeFile(pathOf("a"), "callback"));
    QVERIFY(FsFixture::writeFile(pathOf("b"), "signal"));
    Checksummer service;
    QSignalSpy completed(&service, &Checksummer::completed);
    QList<ChecksumResult> called;
    const int a = service.add(pathOf("a"), [&](ChecksumResult result) { called.append(result); });
    const int b = service.add(pathOf("b"));
    // Only the second job should emit the signal. As jobs run in order, the callback of the first
    // has been called by the time this returns.
    QVERIFY(completed.wait(WaitMs));
    QCOMPARE(called.size(), 1);
    QCOMPARE(called.first().id, a);
    QCOMPARE(called.first().checksum, md5Of("callback"));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toInt(), b);
    QCOMPARE(completed.first().at(1).value<ChecksumResult>().checksum, md5Of("signal"));
}

void ChecksummerTest::destroyedMidJob()
{
    const QString path = pathOf(QStringLiteral("huge.bin"));
    // One GiB is 16384 reads of 64 KiB, so the job is still far from done when the service is
    // deleted.
    QVERIFY(makeSparseFile(path, qint64(1) << 30));
    QVERIFY(FsFixture::writeFile(pathOf("queued"), "queued"));
    QVERIFY(FsFixture::writeFile(pathOf("cancelled"), "cancelled"));
    auto *service = new Checksummer;
    QThread *thread = service->workerThread();
    // Set from the ending thread through a direct connection, hence atomic.
    std::atomic<bool> threadEnded{false};
    QObject::connect(
        thread,
        &QThread::finished,
        thread,
        [&] { threadEnded = true; },
        Qt::DirectConnection);
    // Stays at -1 if the worker never reports an end.
    std::atomic<int> workerCode{-1};
    QObject::connect(
        service->worker(),
        &ChecksumThread::completed,
        service->worker(),
        [&](ChecksumRequest *, Error error) { workerCode = error.type(); },
        Qt::DirectConnection);

    bool called = false;
    QSignalSpy progress(service, &Checksummer::progress);
    QSignalSpy completed(service, &Checksummer::completed);
    service->add(path, [&](ChecksumResult) { called = true; });
    service->add(pathOf("queued"), [&](ChecksumResult) { called = true; });
    service->add(pathOf("cancelled"));
    // A report has arrived, so the first job is being read and the second is waiting behind it.
    QVERIFY(progress.wait(WaitMs));
    // Its completion is still queued when the service goes.
    QCOMPARE(service->cancel(pathOf("cancelled")), Error());
    delete service;

    // Checked right after the delete with no wait between, so the destructor itself must stop the
    // job and wait for the thread to end.
    QVERIFY(threadEnded);
    QCOMPARE(workerCode.load(), int(Error::Cancelled)); // the running job was stopped
    // Gives any delivery left in the event queue its chance to run; neither a callback nor a
    // completed signal may come out of it.
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(completed.count(), 0);
}

QTEST_GUILESS_MAIN(ChecksummerTest)
#include "tst_checksummer.moc"

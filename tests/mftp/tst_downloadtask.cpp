// The file download against the test service: whole files, resumes, checks
// and retries, the range a service ignores, failures that keep or remove
// the part on disk, a full volume and rate limits.
#include "foundation/filesystem.h"
#include "mftp/download/downloadratecontroller.h"
#include "mftp/download/downloadtask.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/launch.h"
#include "mftp/upload/md5pipe.h"
#include "servicefixture.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Downloads generated files from the test service and compares the result byte by byte, along with
// the requests the service recorded. A typical case stores content with putRemote(), describes it
// with metadataFor(), may put a part on disk or set a fault, and then calls run(), which launches
// the task and waits for its end. The metadata is what the task verifies against, so failures are
// provoked by changing it and not the content. The local folder is shared by the cases and keeps
// its files between them.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // The seed is the size, so the same size gives the same bytes on each run and a failure can be
    // repeated.
    QRandomGenerator generator{quint32(size)};
    for (int i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

QString md5Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty. A case that expects empty content has to check
    // for existence separately.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Opening for writing cuts an existing file to zero first. A short write, as on a full volume,
    // gives false.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A small volume that fills up: a tmpfs where mounting works (as root), else
// a limit on the size of the files this process writes.
class SmallVolume
{
public:
    // None means that neither way worked; the caller then has to skip, as it has no limit to test
    // against.
    enum class Kind { None, Tmpfs, FileSizeLimit };

    SmallVolume(const QString &folder, qint64 bytes)
        : m_folder(folder)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        // The mount covers the folder, so anything already in it is out of sight until the
        // unmount. It fails without the right to mount, and the constructor goes on to the size
        // limit.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
            == 0) {
            m_kind = Kind::Tmpfs;
            return;
        }
        // The old limit is kept for the destructor. With the signal ignored, a write past the
        // limit fails with an error; by default the signal would end the test process.
        if (::getrlimit(RLIMIT_FSIZE, &m_previous) == 0) {
            rlimit limit = m_previous;
            // Lowers the soft limit and leaves the hard one, so the old value can be restored
            // without special rights. It holds per file and for the whole process, not for the
            // folder or the sum of its files.
            limit.rlim_cur = rlim_t(bytes);
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) == 0)
                m_kind = Kind::FileSizeLimit;
        }
    }
    // Undoes whichever of the two was set up. The detached unmount works even while a file on the
    // volume is still open.
    ~SmallVolume()
    {
        if (m_kind == Kind::Tmpfs)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        else if (m_kind == Kind::FileSizeLimit)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
    }
    Kind kind() const { return m_kind; }

private:
    QString m_folder;
    Kind m_kind = Kind::None;
    // Holds a real value only after getrlimit() succeeded, and is read back only for
    // FileSizeLimit.
    rlimit m_previous{};
};

} // namespace

class DownloadTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void md5PipeMatchesOneShotHash();
    void wholeFile();
    void wholeAddressElsewhereGetsNoToken();
    void bareNameInTheWorkingFolder();
    void resumeFromAPart_data();
    void resumeFromAPart();
    void completeFileSendsNothing();
    void largerFileIsReplaced();
    void failedVerification_data();
    void failedVerification();
    void sizeDiffersButChecksumMatches();
    void resumedChecksumFailureStartsOver();
    void rangeIgnoredStartsTheFileOver();
    void goneFromTheServiceRemovesThePart();
    void failuresKeepThePartForAResume();
    void errorBodyNeverReachesTheFile();
    void tooLongNameNeverWritesTheTarget_data();
    void tooLongNameNeverWritesTheTarget();
    void invalidSizeIsRefused_data();
    void invalidSizeIsRefused();
    void modificationTimeAcrossEpochs_data();
    void modificationTimeAcrossEpochs();
    void abortWhileHashingThePart();
    void notEnoughSpaceToStart();
    void volumeFillsUp();
    void startWhileInFlight();
    void rateLimitHolds();
    void progressThroughPauses();

private:
    // A path in the form the task takes, together with the bytes expected on disk afterwards. The
    // path may also be a whole address.
    struct Remote
    {
        QString path;
        QByteArray content;
    };
    Remote putRemote(const QString &name, int size);
    Mftp::FileMetaData metadataFor(const Remote &remote, const QString &localPath) const;
    // Launches a download and waits for its one finished().
    std::unique_ptr<Mftp::DownloadTask> run(const Remote &remote,
                                            const Mftp::FileMetaData &metadata,
                                            int flags = 0,
                                            Mftp::DownloadRateController *rate = nullptr);
    std::unique_ptr<Mftp::DownloadTask> waitFor(Mftp::DownloadTask *task, int timeoutMs = 60000);
    // Adds the download suffix to the name, so the task is given a path that is already marked as
    // a temporary file.
    QString local(const QString &name) const
    {
        return m_dir.filePath(name + Mftp::DownloadTask::temporarySuffix());
    }

    // Declared before the manager, so the manager is destroyed first, while the service it talks
    // to still exists.
    ServiceFixture m_fixture;
    MNetworkAccessManager m_manager;
    // No case sets a rate on this one; run() uses it whenever no other controller is passed.
    Mftp::DownloadRateController m_unlimited;
    // Not emptied by init(). Cases therefore use names of their own, and rows that share a name
    // remove or overwrite the file first.
    QTemporaryDir m_dir;
};

void DownloadTaskTest::initTestCase()
{
    QVERIFY(m_fixture.start());
    QVERIFY(m_dir.isValid());
}

void DownloadTaskTest::init()
{
    m_fixture.reset();
}

DownloadTaskTest::Remote DownloadTaskTest::putRemote(const QString &name, int size)
{
    Remote remote{QStringLiteral("/u/dev/") + name, randomBytes(size)};
    // The service takes the path without the leading slash that the task's path has. A failure
    // ends the program, because QVERIFY cannot be used in a function that returns a value.
    if (!m_fixture.service.putFile(QStringLiteral("u/dev/") + name, remote.content))
        qFatal("cannot store %s", qPrintable(name));
    return remote;
}

// Size and checksum come from the content itself, so an unchanged result passes the task's
// verification. The fixed time and revision are what wholeFile() looks for on disk and in the
// query.
Mftp::FileMetaData DownloadTaskTest::metadataFor(const Remote &remote,
                                                 const QString &localPath) const
{
    Mftp::FileMetaData metadata;
    metadata.localPath = localPath;
    metadata.size = remote.content.size();
    metadata.md5 = md5Of(remote.content);
    metadata.modified = 1600000000;
    metadata.revision = 4;
    return metadata;
}

std::unique_ptr<Mftp::DownloadTask> DownloadTaskTest::run(const Remote &remote,
                                                          const Mftp::FileMetaData &metadata,
                                                          int flags,
                                                          Mftp::DownloadRateController *rate)
{
    return waitFor(Mftp::launch<Mftp::DownloadTask>(remote.path,
                                                    metadata,
                                                    &m_manager,
                                                    rate ? rate : &m_unlimited,
                                                    flags));
}

std::unique_ptr<Mftp::DownloadTask> DownloadTaskTest::waitFor(Mftp::DownloadTask *task,
                                                              int timeoutMs)
{
    // Takes ownership before anything else, so the task is deleted on each way out. Callers must
    // not delete it or use the raw pointer after the returned owner is gone.
    std::unique_ptr<Mftp::DownloadTask> owned(task);
    // Connected after the launch, which works because a task reports its end from the event loop
    // and not from inside the launching call.
    QSignalSpy spy(task, &Mftp::NetworkRequest::finished);
    if (!spy.wait(timeoutMs))
        qWarning("download did not finish");
    // The wait returns at the first finished(). Running what is still queued gives a second one
    // the chance to be counted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (spy.count() != 1)
        qWarning("download finished %d times", spy.count());
    return owned;
}

void DownloadTaskTest::md5PipeMatchesOneShotHash()
{
    // Chunks of every size, across many batches; a reset forgets, and a
    // result starts the next digest, whether the caller hashed the last one
    // (less than a batch, before the thread's start) or the thread did.
    const QByteArray data = randomBytes(5 * 1024 * 1024 + 123);
    Mftp::Md5Pipe pipe;
    pipe.add(QByteArray("forgotten"));
    pipe.reset();
    // Two small pieces must give the digest of abc, with no trace of the bytes added before the
    // reset.
    pipe.add(QByteArray("ab"));
    pipe.add(QByteArray("c"));
    QCOMPARE(pipe.hexResult(), md5Of("abc"));
    int offset = 0;
    // The sizes grow as 1, 10, 37, 118 and so on, so small pieces and pieces of several megabytes
    // both occur. mid() returns a shorter last piece, and adding its real length makes the offset
    // stop exactly at the end.
    for (int size = 1; offset < data.size(); size = size * 3 + 7)
        offset += [&] {
            const QByteArray chunk = data.mid(offset, size);
            pipe.add(chunk);
            return chunk.size();
        }();
    QCOMPARE(pipe.hexResult(), md5Of(data));
    // Nothing was added since the last result, so this is the digest of no bytes; a result that
    // left the old state in place would repeat the previous digest.
    QCOMPARE(pipe.hexResult(), md5Of(QByteArray()));
    pipe.add(QByteArray("abc"));
    QCOMPARE(pipe.hexResult(), md5Of("abc"));
}

void DownloadTaskTest::wholeFile()
{
    const Remote remote = putRemote(QStringLiteral("whole.bin"), 1500000);
    // Neither new nor new/folder exists yet, so the task has to create both before it can open the
    // file.
    const QString path = m_dir.filePath(QStringLiteral("new/folder/whole.bin.mivraclouddownload"));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(path) == remote.content);
    // The file carries the time from the metadata, not the time of the download.
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1600000000));
    QCOMPARE(task->position(), qint64(remote.content.size()));
    QVERIFY(!task->suffixDropped());
    QCOMPARE(task->describe(), QStringLiteral("Download /u/dev/whole.bin"));

    const RecordedRequest request = m_fixture.service.lastRequest();
    QCOMPARE(request.path, QByteArray("/mfs/u/dev/whole.bin"));
    QCOMPARE(request.query().queryItemValue(QStringLiteral("mode")), QStringLiteral("bin"));
    QCOMPARE(request.query().queryItemValue(QStringLiteral("revision")), QStringLiteral("4"));
    // Without a part on disk there must be no range, not even one that starts at 0.
    QVERIFY(!request.hasHeader("Range"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
}

void DownloadTaskTest::wholeAddressElsewhereGetsNoToken()
{
    const Remote stored = putRemote(QStringLiteral("elsewhere.bin"), 4000);
    // The same service under a name that is none of the server roots.
    const Remote remote{QStringLiteral("https://localhost:%1/mfs/u/dev/elsewhere.bin")
                            .arg(m_fixture.service.port()),
                        stored.content};
    const QString path = local(QStringLiteral("elsewhere"));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(path) == remote.content);
    // The token belongs to the configured server roots. A host outside them must not receive it,
    // even though the rest of the request, such as the mode, is the same.
    QVERIFY(!m_fixture.service.lastRequest().hasHeader("Authorization"));
    QCOMPARE(m_fixture.service.lastRequest().query().queryItemValue(QStringLiteral("mode")),
             QStringLiteral("bin"));
}

void DownloadTaskTest::bareNameInTheWorkingFolder()
{
    // A relative path without a folder is a file in the working folder.
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // The working folder belongs to the whole process. The guard is declared after the temporary
    // folder, so it switches back before that folder is deleted, also when a check below returns
    // early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    const Remote remote = putRemote(QStringLiteral("bare.bin"), 70000);
    const QString name = QStringLiteral("bare.bin") + Mftp::DownloadTask::temporarySuffix();
    auto task = run(remote, metadataFor(remote, name));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(QFileInfo(folder.filePath(name)).isFile());
    QVERIFY(readFile(folder.filePath(name)) == remote.content);
}

void DownloadTaskTest::resumeFromAPart_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("part");
    // Here 60 bytes are missing and the range is bytes=40-99, as both ends are inclusive.
    QTest::newRow("40 of 100") << 100 << 40;
    QTest::newRow("a large part") << 3000000 << 2100000;
    // The smallest possible rest: first and last byte of the range are both 69999.
    QTest::newRow("all but one byte") << 70000 << 69999;
    // Sent by the service from the file, not from memory.
    QTest::newRow("a stored file above 8 MiB") << 20000000 << 12345678;
}

void DownloadTaskTest::resumeFromAPart()
{
    QFETCH(int, size);
    QFETCH(int, part);
    const Remote remote = putRemote(QStringLiteral("resume.bin"), size);
    // The size is part of the name, so no row finds the finished file of another row in place of
    // its part.
    const QString path = local(QStringLiteral("resume%1").arg(size));
    QVERIFY(writeFile(path, remote.content.left(part)));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    // One request is enough when the part really is the beginning of the file; a second one would
    // mean that the resumed whole was not accepted.
    QCOMPARE(m_fixture.service.requestCount(), 1);
    QCOMPARE(m_fixture.service.lastRequest().header("Range"),
             QByteArray("bytes=") + QByteArray::number(part) + '-' + QByteArray::number(size - 1));
    QCOMPARE(task->resumeOffset(), qint64(part));
    // The checksum covered the part from disk and the rest from the service.
    QVERIFY(readFile(path) == remote.content);
}

void DownloadTaskTest::completeFileSendsNothing()
{
    const Remote remote = putRemote(QStringLiteral("complete.bin"), 200000);
    const QString path = local(QStringLiteral("complete"));
    // The file on disk already has the full size and the right checksum, so nothing is left to
    // fetch. The time is still set to that of the metadata.
    QVERIFY(writeFile(path, remote.content));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QCOMPARE(m_fixture.service.requestCount(), 0);
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1600000000));
}

void DownloadTaskTest::largerFileIsReplaced()
{
    const Remote remote = putRemote(QStringLiteral("larger.bin"), 1000);
    const QString path = local(QStringLiteral("larger"));
    // 5000 bytes cannot be the beginning of a 1000-byte file, so the task drops them and asks for
    // the whole without a range.
    QVERIFY(writeFile(path, QByteArray(5000, 'z')));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(!m_fixture.service.lastRequest().hasHeader("Range"));
    QVERIFY(readFile(path) == remote.content);
}

void DownloadTaskTest::failedVerification_data()
{
    QTest::addColumn<qint64>("sizeDelta");
    QTest::addColumn<bool>("wrongChecksum");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("kept");
    // The sizes agree, so the checksum alone decides and the file is removed.
    QTest::newRow("checksum differs")
        << qint64(0) << true << 0 << int(Error::FullTransferChecksumFail) << false;
    QTest::newRow("checksum differs, kept")
        << qint64(0) << true << int(Mftp::DownloadTask::KeepOnFailure)
        << int(Error::FullTransferChecksumFail) << true;
    // With both wrong the size is what gets reported, as InvalidState and not as a checksum
    // failure.
    QTest::newRow("size and checksum differ")
        << qint64(10) << true << 0 << int(Error::InvalidState) << false;
}

void DownloadTaskTest::failedVerification()
{
    QFETCH(qint64, sizeDelta);
    QFETCH(bool, wrongChecksum);
    QFETCH(int, flags);
    QFETCH(int, code);
    QFETCH(bool, kept);
    const Remote remote = putRemote(QStringLiteral("verify.bin"), 50000);
    const QString path = local(QStringLiteral("verify"));
    // The row that keeps its file would otherwise leave 50000 bytes for the next one, which
    // expects 50010 and would resume from them.
    QFile::remove(path);
    Mftp::FileMetaData metadata = metadataFor(remote, path);
    metadata.size += sizeDelta;
    if (wrongChecksum)
        metadata.md5 = md5Of("something else");
    auto task = run(remote, metadata, flags);
    QCOMPARE(task->requestError().type(), code);
    if (code == Error::FullTransferChecksumFail) {
        // The first value is the checksum of what arrived, the second the one that was asked for.
        QCOMPARE(task->requestError().message(),
                 QStringLiteral("Checksum diff %1 != %2").arg(md5Of(remote.content), metadata.md5));
    } else {
        QCOMPARE(task->requestError().message(), QStringLiteral("Size diff 50000 != 50010"));
    }
    QCOMPARE(QFile::exists(path), kept);
    // A whole download that fails its verification is not repeated. Only a resumed one is fetched
    // again, as resumedChecksumFailureStartsOver() shows.
    QCOMPARE(m_fixture.service.requestCount(), 1);
}

void DownloadTaskTest::sizeDiffersButChecksumMatches()
{
    // Has to exist before the download runs, as the message checked at the end is logged during
    // it.
    LogCapture log;
    const Remote remote = putRemote(QStringLiteral("sizediff.bin"), 30000);
    const QString path = local(QStringLiteral("sizediff"));
    Mftp::FileMetaData metadata = metadataFor(remote, path);
    // The metadata says 30100 while 30000 bytes arrive. The matching checksum outweighs the size,
    // so this is logged and is no error.
    metadata.size += 100;
    auto task = run(remote, metadata);
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(path) == remote.content);
    QCOMPARE(log.count(QStringLiteral("Size diff, but checksum match 30000 != 30100")), 1);
}

void DownloadTaskTest::resumedChecksumFailureStartsOver()
{
    // The part on disk is not the file's beginning: the resumed whole does
    // not add up, so the file is fetched once more from byte 0.
    const Remote remote = putRemote(QStringLiteral("badpart.bin"), 80000);
    const QString path = local(QStringLiteral("badpart"));
    QVERIFY(writeFile(path, QByteArray(30000, 'q')));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    const QList<RecordedRequest> requests = m_fixture.service.requests();
    QCOMPARE(requests.size(), 2);
    // The first request trusts the length of the part alone: 30000 wrong bytes and 50000 right
    // ones have the right size but not the right checksum.
    QCOMPARE(requests[0].header("Range"), QByteArray("bytes=30000-79999"));
    QVERIFY(!requests[1].hasHeader("Range"));
    QVERIFY(readFile(path) == remote.content);
    // Reads 1 although two requests were sent, so it must not be taken for the number of requests.
    QCOMPARE(task->attempts(), 1);
}

void DownloadTaskTest::rangeIgnoredStartsTheFileOver()
{
    LogCapture log;
    const Remote remote = putRemote(QStringLiteral("norange.bin"), 120000);
    // The service sends the whole file with 200 whatever the range.
    m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                               Fault::delay(0).ignoringRange());
    const QString path = local(QStringLiteral("norange"));
    QVERIFY(writeFile(path, remote.content.left(50000)));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    // The reply with the whole file is used as it comes; no second request without a range is
    // needed.
    QCOMPARE(m_fixture.service.requestCount(), 1);
    QCOMPARE(m_fixture.service.lastRequest().header("Range"), QByteArray("bytes=50000-119999"));
    // Had the body been appended to the part, the file would have 170000 bytes. The old 50000 have
    // to be dropped, from the file and from the running checksum.
    QCOMPARE(QFileInfo(path).size(), qint64(remote.content.size()));
    QVERIFY(readFile(path) == remote.content);
    QCOMPARE(log.count(QStringLiteral("ignored by the service")), 1);
}

void DownloadTaskTest::goneFromTheServiceRemovesThePart()
{
    // Built by hand and not with putRemote(), so the service does not have this file.
    const Remote remote{QStringLiteral("/u/dev/gone.bin"), randomBytes(1000)};
    const QString path = local(QStringLiteral("gone"));
    QVERIFY(writeFile(path, remote.content.left(100)));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::DoesNotExist));
    // A part is kept for a later resume, and there is nothing left to resume from once the remote
    // file is gone.
    QVERIFY(!QFile::exists(path));
}

void DownloadTaskTest::failuresKeepThePartForAResume()
{
    // A transfer cut short keeps what arrived; the next download resumes.
    const Remote remote = putRemote(QStringLiteral("cut.bin"), 400000);
    // The fault applies once, so the second download gets a normal reply from the same path.
    m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                               Fault::truncatedBody(remote.content, 150000).times(1));
    const QString path = local(QStringLiteral("cut"));
    auto first = run(remote, metadataFor(remote, path));
    QVERIFY(first->requestError().type() != Error::NoError);
    // How much reached the disk before the connection ended varies from run to run. The checks
    // below therefore use the measured size and only bound it by the 150000 bytes sent.
    const qint64 kept = QFileInfo(path).size();
    QVERIFY2(kept > 0 && kept <= 150000, qPrintable(QString::number(kept)));
    QVERIFY(readFile(path) == remote.content.left(int(kept)));

    auto second = run(remote, metadataFor(remote, path));
    QCOMPARE(second->requestError().type(), int(Error::NoError));
    QCOMPARE(m_fixture.service.lastRequest().header("Range"),
             QByteArray("bytes=") + QByteArray::number(kept) + "-399999");
    QVERIFY(readFile(path) == remote.content);
}

void DownloadTaskTest::errorBodyNeverReachesTheFile()
{
    const Remote remote = putRemote(QStringLiteral("busy.bin"), 1000);
    // An error reply has a body too. Appended to the part, it would spoil the later resume, so the
    // 300 bytes on disk must stay exactly as they were.
    m_fixture.service
        .setFault(QStringLiteral("/mfs") + remote.path,
                  Fault::status(500, Reply::errorBody(5001, "busy", "overloaded")).ignoringRange());
    const QString path = local(QStringLiteral("busy"));
    QVERIFY(writeFile(path, remote.content.left(300)));
    auto task = run(remote, metadataFor(remote, path));
    QCOMPARE(task->requestError().type(), int(Error::MfsError));
    QVERIFY(readFile(path) == remote.content.left(300));
}

void DownloadTaskTest::tooLongNameNeverWritesTheTarget_data()
{
    QTest::addColumn<int>("oldSize"); // -1: no file at the target
    QTest::addColumn<bool>("cut");
    // Three states of the target with two endings each make six rows. The old files are longer and
    // shorter than the 200000 bytes to download, so either a write over the target or a truncation
    // of it would show.
    for (const bool cut : {false, true}) {
        const char *end = cut ? "reply cut after the first chunk" : "success";
        QTest::addRow("no old file, %s", end) << -1 << cut;
        QTest::addRow("longer old file, %s", end) << 400000 << cut;
        QTest::addRow("shorter old file, %s", end) << 10000 << cut;
    }
}

void DownloadTaskTest::tooLongNameNeverWritesTheTarget()
{
    QFETCH(int, oldSize);
    QFETCH(bool, cut);
    const Remote remote = putRemote(QStringLiteral("long.bin"), 200000);
    if (cut)
        m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                                   Fault::truncatedBody(remote.content, 65536).times(1));
    // 250 characters fit a name; with the suffix they do not.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
    // The tag of the row makes the name unique and the padding brings it to 250 characters,
    // whatever the length of the tag.
    const QString target = m_dir.filePath(tag + QString(250 - tag.size(), QLatin1Char('n')));
    const QByteArray old = oldSize < 0 ? QByteArray() : QByteArray(oldSize, 'o');
    if (oldSize >= 0)
        QVERIFY(writeFile(target, old));
    // A target that was missing must still be missing, and an old one must have the same bytes.
    // The existence check is needed because readFile() also returns empty for a missing file.
    const auto targetUntouched = [&] {
        return oldSize < 0 ? !QFileInfo::exists(target) : readFile(target) == old;
    };

    auto task = run(remote, metadataFor(remote, target + Mftp::DownloadTask::temporarySuffix()));
    QVERIFY(targetUntouched());
    // A short hidden name beside the target, still marked as a download.
    QVERIFY(task->suffixDropped());
    // The task reports the path it really wrote to in its metadata; the one passed in no longer
    // tells where the file is.
    const QFileInfo written(task->metadata().localPath);
    QCOMPARE(written.absolutePath(), QFileInfo(target).absolutePath());
    QVERIFY2(written.fileName().startsWith(QLatin1String(".~"))
                 && written.fileName().endsWith(Mftp::DownloadTask::temporarySuffix())
                 && written.fileName().size() < 100,
             qPrintable(written.fileName()));

    if (cut) {
        QVERIFY(task->requestError().type() != Error::NoError);
        const QByteArray part = readFile(written.filePath());
        QVERIFY2(!part.isEmpty() && part.size() <= 65536, qPrintable(QString::number(part.size())));
        QVERIFY(remote.content.startsWith(part));
        // The next download of the same target finds the part and resumes it.
        task = run(remote, metadataFor(remote, target + Mftp::DownloadTask::temporarySuffix()));
        // The short name has to come out the same for the same target, or the second download
        // could not find the part of the first.
        QCOMPARE(task->metadata().localPath, written.filePath());
        QCOMPARE(m_fixture.service.lastRequest().header("Range"),
                 QByteArray("bytes=") + QByteArray::number(part.size()) + "-199999");
        QVERIFY(targetUntouched());
    }
    // In the cut rows this is already the second task, which finished what the first had begun.
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(written.filePath()) == remote.content);
    // The caller then puts the verified file in place of the old one.
    QVERIFY(!QFileInfo::exists(target) || QFile::remove(target));
    QVERIFY(rename_path(written.filePath(), target));
    QVERIFY(readFile(target) == remote.content);
}

void DownloadTaskTest::invalidSizeIsRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    const int refused = Error::InvalidRequest;
    const qint64 max = std::numeric_limits<qint64>::max();
    QTest::newRow("-1") << qint64(-1) << refused << 0;
    QTest::newRow("0, an empty file") << qint64(0) << int(Error::NoError) << 1;
    // The largest values would overflow if anything were added to them, so they have to be refused
    // before any arithmetic on sizes or free space.
    QTest::newRow("2^63-1") << max << refused << 0;
    QTest::newRow("2^63-2") << max - 1 << refused << 0;
    // Together with the last row this marks the limit from both sides: MaxFileSize itself passes
    // the size check and fails for lack of space, one more byte is refused.
    QTest::newRow("past the maximum") << Mftp::DownloadTask::MaxFileSize + 1 << refused << 0;
    // Taken, but more than the volume holds.
    QTest::newRow("the maximum") << Mftp::DownloadTask::MaxFileSize << int(Error::NoSpaceOnDevice)
                                 << 0;
}

void DownloadTaskTest::invalidSizeIsRefused()
{
    QFETCH(qint64, size);
    QFETCH(int, code);
    QFETCH(int, requests);
    // The empty row needs an empty remote file, so that size and checksum fit and the download
    // succeeds.
    const Remote remote = putRemote(QStringLiteral("sized.bin"), size == 0 ? 0 : 3000);
    const QString path = local(QStringLiteral("sized"));
    // A part from an earlier download stays as it is.
    QVERIFY(writeFile(path, remote.content.left(1000)));
    Mftp::FileMetaData metadata = metadataFor(remote, path);
    metadata.size = size;
    // StartOver asks for the part to be dropped. That it survives an invalid size shows that the
    // check comes before any change to the disk.
    auto task = run(remote, metadata, Mftp::DownloadTask::StartOver);
    QCOMPARE(task->requestError().type(), code);
    if (code == Error::InvalidRequest)
        QCOMPARE(task->requestError().message(),
                 QStringLiteral("Invalid size %1 for %2: not between 0 and %3 bytes")
                     .arg(size)
                     .arg(remote.path)
                     .arg(Mftp::DownloadTask::MaxFileSize));
    QCOMPARE(m_fixture.service.requestCount(), requests);
    // Limited to the refused rows, since the others get past the size check with StartOver set.
    if (code == Error::InvalidRequest)
        QVERIFY(readFile(path) == remote.content.left(1000));
    if (code == Error::NoError)
        QCOMPARE(QFileInfo(path).size(), qint64(0));
}

void DownloadTaskTest::modificationTimeAcrossEpochs_data()
{
    QTest::addColumn<qint64>("modified");
    // The lowest value of a signed 32-bit number; a time kept in 32 bits would go wrong from one
    // of the later rows on.
    QTest::newRow("1901") << -Q_INT64_C(2147483648);
    // A valid time one second before the epoch. It must not be taken for an unset value or an
    // error.
    QTest::newRow("last second of 1969") << Q_INT64_C(-1);
    QTest::newRow("1970") << Q_INT64_C(0);
    QTest::newRow("2038, last 31-bit second") << Q_INT64_C(2147483647);
    QTest::newRow("2038, past 31 bits") << Q_INT64_C(2147483648);
    QTest::newRow("2106, last 32-bit second") << Q_INT64_C(4294967295);
    QTest::newRow("2106, past 32 bits") << Q_INT64_C(4294967296);
    QTest::newRow("2200") << Q_INT64_C(7258118400);
}

void DownloadTaskTest::modificationTimeAcrossEpochs()
{
    QFETCH(qint64, modified);
    const Remote remote = putRemote(QStringLiteral("dated.bin"), 2000);
    const QString path = local(QStringLiteral("dated"));
    // Without this the file of the previous row would count as complete and no row after the first
    // would download anything.
    QFile::remove(path);
    Mftp::FileMetaData metadata = metadataFor(remote, path);
    metadata.modified = modified;
    auto task = run(remote, metadata);
    QCOMPARE(task->requestError().type(), int(Error::NoError));
    QCOMPARE(task->metadata().modified, modified);
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), modified);

    // Through the worker's argument as well.
    Mftp::DownloadFileMetadata argument;
    // The conversion must carry both times over unchanged, without passing them through a narrower
    // type.
    argument.modified = modified;
    argument.created = modified;
    QCOMPARE(argument.toFileMetaData().modified, modified);
    QCOMPARE(argument.toFileMetaData().created, modified);
}

void DownloadTaskTest::abortWhileHashingThePart()
{
    const Remote remote = putRemote(QStringLiteral("hashing.bin"), 4000000);
    const QString path = local(QStringLiteral("hashing"));
    QVERIFY(writeFile(path, remote.content.left(3000000)));
    Mftp::DownloadTask *task = Mftp::launch<Mftp::DownloadTask>(remote.path,
                                                                metadataFor(remote, path),
                                                                &m_manager,
                                                                &m_unlimited,
                                                                0);
    // Called before the event loop has run again, with 3000000 bytes on disk still to be hashed
    // before a request could go out. finished() must still follow afterwards, as waitFor()
    // connects only after this call.
    task->abort();
    auto done = waitFor(task);
    QCOMPARE(done->requestError().type(), int(Error::Cancelled));
    QCOMPARE(m_fixture.service.requestCount(), 0);
    // An abort is no reason to drop the part; it keeps its full length for the next download.
    QCOMPARE(QFileInfo(path).size(), qint64(3000000));
}

void DownloadTaskTest::notEnoughSpaceToStart()
{
    const Remote remote = putRemote(QStringLiteral("huge.bin"), 10);
    Mftp::FileMetaData metadata = metadataFor(remote, local(QStringLiteral("huge")));
    // The free space is compared with the size in the metadata, 2^60 bytes here, and not with the
    // 10 bytes the service holds. The check comes before the request, so nothing is sent.
    metadata.size = qint64(1) << 60;
    auto task = run(remote, metadata);
    QCOMPARE(task->requestError().type(), int(Error::NoSpaceOnDevice));
    QCOMPARE(m_fixture.service.requestCount(), 0);
}

void DownloadTaskTest::volumeFillsUp()
{
    QTemporaryDir folder;
    constexpr qint64 VolumeBytes = 12 * 1024 * 1024;
    // Declared after the temporary folder, so the volume is unmounted before the folder is
    // deleted.
    SmallVolume volume(folder.path(), VolumeBytes);
    if (volume.kind() == SmallVolume::Kind::None)
        QSKIP(
            "Neither a tmpfs mount nor a file-size limit works here: no full volume to test with");
    LogCapture log;
    const Remote remote = putRemote(QStringLiteral("full.bin"), 1500000);
    m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                               Fault::stallAfterHeaders(remote.content)
                                   .withHeader("Content-Type", "application/octet-stream"));
    const QString path = folder.filePath(QStringLiteral("full.bin.mivraclouddownload"));
    Mftp::DownloadTask *task = Mftp::launch<Mftp::DownloadTask>(remote.path,
                                                                metadataFor(remote, path),
                                                                &m_manager,
                                                                &m_unlimited,
                                                                0);
    // A stalled reply means that the request has gone out, so the task has passed its check for
    // free space. Filling the volume any earlier would make that check fail, and no write would be
    // tried.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    if (volume.kind() == SmallVolume::Kind::Tmpfs) {
        // The start found room; now another writer takes nearly all of it.
        const qint64 room = free_disk_space(folder.path());
        QVERIFY(room > 0);
        // Leaves 64 KiB, or 65536 bytes, for a body of 1500000, so the download runs out of room
        // part of the way through.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("filler")),
                          QByteArray(int(room - 64 * 1024), 'f')));
    }
    m_fixture.service.releaseStalls();
    auto done = waitFor(task);
    if (volume.kind() == SmallVolume::Kind::Tmpfs) {
        QCOMPARE(done->requestError().type(), int(Error::NoSpaceOnDevice));
        QVERIFY2(done->requestError().message().contains(QLatin1String("No space left on device")),
                 qPrintable(done->requestError().message()));
    } else {
        // The size limit looks like any other write failure: its reason is told.
        QCOMPARE(done->requestError().type(), int(Error::UnkownError));
        QVERIFY2(done->requestError().message().contains(QLatin1String("File too large")),
                 qPrintable(done->requestError().message()));
    }
    // The task does not give up at the first failed write but after 20 in a row, and must say so
    // once.
    QCOMPARE(log.count(QStringLiteral("20 consecutive write errors. Aborting")), 1);
    // What was written stays for a later resume.
    QVERIFY(QFile::exists(path));
    // Whatever length was reached, the content must be an unbroken beginning of the remote file,
    // or a resume would build on wrong bytes.
    QVERIFY(readFile(path) == remote.content.left(int(QFileInfo(path).size())));
}

void DownloadTaskTest::startWhileInFlight()
{
    const Remote remote = putRemote(QStringLiteral("twice.bin"), 1000);
    m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                               Fault::stallAfterHeaders(remote.content));
    Mftp::DownloadTask *task =
        Mftp::launch<Mftp::DownloadTask>(remote.path,
                                         metadataFor(remote, local(QStringLiteral("twice"))),
                                         &m_manager,
                                         &m_unlimited,
                                         0);
    // Holds the transfer between headers and body, so the second start() is certain to meet a
    // running request.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.activeStalls(), 1, 30000);
    // Calls start() on the task that launch() has already started. The refusal is returned
    // directly and must not set the error of the running transfer or cause another finished().
    QCOMPARE(task->start().type(), int(Error::AlreadyStarted));
    m_fixture.service.releaseStalls();
    auto done = waitFor(task);
    // The refused start leaves the transfer in flight alone.
    QCOMPARE(done->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(local(QStringLiteral("twice"))) == remote.content);
}

void DownloadTaskTest::rateLimitHolds()
{
    // 400 kB/s: 200 000 bytes per half-second period (and at most 511 more).
    Mftp::DownloadRateController limited;
    // The controller is declared before the owner of the task, so it outlives the download that
    // draws from it.
    limited.setRate(400000);
    const qint64 budget = 200000;
    const Remote remote = putRemote(QStringLiteral("limited.bin"), 1000000);
    // What the controller granted within a period, sampled whenever the
    // download reports progress; the periods are counted as they end.
    qint64 mostGranted = 0;
    int periods = 0;
    connect(&limited, &Mftp::DownloadRateController::starvedDownloadsGogo, this, [&] {
        ++periods;
    });
    const QString path = local(QStringLiteral("limited"));
    Mftp::DownloadTask *task = Mftp::launch<Mftp::DownloadTask>(remote.path,
                                                                metadataFor(remote, path),
                                                                &m_manager,
                                                                &limited,
                                                                0);
    connect(task, &Mftp::NetworkRequest::progress, this, [&](qint64, qint64) {
        // used() goes back to 0 with each period, so the highest value seen is kept here; a single
        // look at the end would show the last period only.
        mostGranted = qMax(mostGranted, limited.used());
    });
    auto done = waitFor(task);
    QCOMPARE(done->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(path) == remote.content);
    // The controller's arithmetic, not the clock: no period granted more than
    // its budget (and one last short read of at most 511 bytes), so the file
    // took at least size / budget periods. A loaded machine only adds periods.
    QVERIFY2(mostGranted > 0, "the download never consulted the controller");
    QVERIFY2(mostGranted <= budget + 511, qPrintable(QString::number(mostGranted)));
    // In numbers: 1000000 / 200511 is 4 in whole numbers, less 1 gives at least 3 period ends. The
    // first budget is there from the start without a signal, hence the one less.
    QVERIFY2(periods >= int(remote.content.size() / (budget + 511)) - 1,
             qPrintable(QString::number(periods)));
}

void DownloadTaskTest::progressThroughPauses()
{
    // The body comes in bursts of several reads with a pause after each.
    // Reports are paced, yet each burst's end is reported: a position that
    // only lasts through the pause after it (the report held back by the
    // interval comes at the interval's end). The last report is the whole
    // file, and none follows finished().
    constexpr int Burst = 100000;
    // Three bursts of 100000 bytes, so the positions at 100000 and 200000 are each followed by a
    // pause in which the held-back report can come out.
    const Remote remote = putRemote(QStringLiteral("bursts.bin"), 3 * Burst);
    m_fixture.service.setFault(QStringLiteral("/mfs") + remote.path,
                               Fault::trickle(remote.content, Burst, 1000));
    Mftp::DownloadTask *task =
        Mftp::launch<Mftp::DownloadTask>(remote.path,
                                         metadataFor(remote, local(QStringLiteral("bursts"))),
                                         &m_manager,
                                         &m_unlimited,
                                         0);
    QList<qint64> reports;
    bool ended = false;
    int afterEnd = 0;
    connect(task, &Mftp::NetworkRequest::finished, this, [&] { ended = true; });
    connect(task, &Mftp::NetworkRequest::progress, this, [&](qint64 bytes, qint64 total) {
        reports.append(bytes);
        // Counts reports that arrive while the wait is still handling events after the end; the
        // spy further down covers the time after that.
        afterEnd += ended ? 1 : 0;
        QCOMPARE(total, qint64(remote.content.size()));
    });
    auto done = waitFor(task);
    QCOMPARE(done->requestError().type(), int(Error::NoError));
    QVERIFY(readFile(local(QStringLiteral("bursts"))) == remote.content);
    QSignalSpy late(done.get(), &Mftp::NetworkRequest::progress);
    // Four intervals are long enough for a report still held back by a timer to come out, so this
    // wait has to time out.
    QVERIFY(!late.wait(4 * Mftp::DownloadTask::ProgressIntervalMs));
    QCOMPARE(afterEnd, 0);
    QStringList seen;
    for (qint64 bytes : qAsConst(reports))
        seen.append(QString::number(bytes));
    // Has to come before last(), which must not be called on an empty list. On failure the
    // positions seen are printed.
    QVERIFY2(reports.contains(Burst) && reports.contains(2 * Burst),
             qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(reports.last(), qint64(remote.content.size()));
    // A position may be reported twice, but it must never go back.
    QVERIFY(std::is_sorted(reports.cbegin(), reports.cend()));
}

QTEST_GUILESS_MAIN(DownloadTaskTest)
#include "tst_downloadtask.moc"

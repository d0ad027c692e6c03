// The copy event: a download settled by copying a local file with the same
// bytes on Qt's global pool, through "<target>.mivraclouddownload", put in
// place only when its size and MD5 are the record's and never over an
// existing file; an abort waits for the copy and then reports nothing.
#include "downloadrun.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/stub.h"
#include "servicedownloads.h"
#include "servicefixture.h"
#include "sync/events/mcopyevent.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using MSync::MCopyEvent;
using SyncTest::DownloadRun;

namespace {

const QString Suffix = QStringLiteral(".mivraclouddownload");

} // namespace

class TestCopy : public QObject
{
    Q_OBJECT

    DownloadRun d;
    ServiceFixture m_service;
    std::unique_ptr<Downloadmanager> m_downloads;

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        Mftp::start_worker();
    }
    void init()
    {
        m_service.reset();
        m_service.service.tree().clear();
        QVERIFY(d.open());
    }
    void cleanup()
    {
        d.close();
        m_downloads.reset();
    }

    void remoteAddOfASyncedFileIsCopied();
    void copyOfACopyAtTheService_data();
    void copyOfACopyAtTheService();
    void copy_data();
    void copy();
    void startChecksum_data();
    void startChecksum();
    void abortWaitsForTheCopy();
};

// A file the service lists anew with the bytes of a synced file: copied,
// never fetched.
void TestCopy::remoteAddOfASyncedFileIsCopied()
{
    m_downloads = SyncTest::serviceDownloads(d);
    const QByteArray bytes = QByteArray(200000, 'c') + "tail";
    QVERIFY(d.seed(d.record(QStringLiteral("old/source.bin"), bytes), bytes));
    QVERIFY(m_service.service.putFile(QStringLiteral("u/Mivra/Sync/new/copy.bin"), bytes));
    const SyncManagerMessage::SyncFile file =
        d.record(QStringLiteral("new/copy.bin"), bytes, 1600001234);
    auto *event = d.add(new MSync::MDownloadEvent(file));
    QVERIFY(d.waitFinished(event));
    QVERIFY(event->succeeded());
    QVERIFY(d.requests.isEmpty());
    for (const auto &request : m_service.service.requests())
        QVERIFY2(!request.path.contains("copy.bin"), request.path.constData());
    QCOMPARE(DownloadRun::readFile(file.localpath), bytes);
    QCOMPARE(QFileInfo(file.localpath).lastModified().toSecsSinceEpoch(), qint64(1600001234));
    QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
    QCOMPARE(d.row(file.localpath).checksum(), DownloadRun::md5(bytes));
    QCOMPARE(d.stateOf(file.localpath), QStringLiteral("UpdatedFileState"));
}

// Another device kept the service's version of "x(Conflicted 1).bin" as
// "x(Conflicted 2).bin" by a copy at the service. Here the copy is made
// from the file it copied, or from another of those bytes, only while that
// file is still as its row records (an edit not uploaded yet leaves the
// row's checksum behind); with none such the bytes are fetched.
void TestCopy::copyOfACopyAtTheService_data()
{
    QTest::addColumn<bool>("copiedEdited"); // x(Conflicted 1).bin, the file copied
    QTest::addColumn<bool>("otherEdited");  // x(Conflicted).bin, of the same bytes
    QTest::addColumn<QString>("source");    // the file copied from; empty: fetched

    QTest::newRow("the copied file as recorded, the other edited")
        << false << true << "x(Conflicted 1).bin";
    QTest::newRow("both as recorded") << false << false << "x(Conflicted 1).bin";
    QTest::newRow("the copied file edited, the other as recorded")
        << true << false << "x(Conflicted).bin";
    QTest::newRow("both edited") << true << true << QString();
}

void TestCopy::copyOfACopyAtTheService()
{
    QFETCH(bool, copiedEdited);
    QFETCH(bool, otherEdited);
    QFETCH(QString, source);

    const QByteArray bytes = "the service's version of x(Conflicted 1).bin";
    // The other file's row comes first: a look-up by checksum alone finds it.
    const SyncManagerMessage::SyncFile other = d.record(QStringLiteral("x(Conflicted).bin"), bytes);
    const SyncManagerMessage::SyncFile copied =
        d.record(QStringLiteral("x(Conflicted 1).bin"), bytes);
    QVERIFY(d.seed(other, bytes));
    QVERIFY(d.seed(copied, bytes));
    const QByteArray otherEdit = "x(Conflicted).bin edited here, not uploaded yet";
    const QByteArray copiedEdit = "x(Conflicted 1).bin edited here";
    if (otherEdited)
        QVERIFY(DownloadRun::writeFile(other.localpath, otherEdit));
    if (copiedEdited)
        QVERIFY(DownloadRun::writeFile(copied.localpath, copiedEdit));

    const SyncManagerMessage::SyncFile target =
        d.record(QStringLiteral("x(Conflicted 2).bin"), bytes, 1600000888);
    MNote::MNotification note(MNote::Copy,
                              QStringLiteral("u"),
                              QStringLiteral("Laptop"),
                              copied.remotepath,
                              target.remotepath);
    note.setMd5(target.md5);
    note.setSize(target.size);
    note.setModified(target.modified);
    note.setCreated(target.created);
    note.setRevision(1);
    auto *event = d.add(new MSync::MDownloadEvent(note));
    if (source.isEmpty()) {
        QVERIFY(d.waitRequests(1));
        d.answer(d.requests.first(), bytes);
    }
    QVERIFY(d.waitFinished(event));
    QVERIFY(event->succeeded());
    QCOMPARE(DownloadRun::readFile(target.localpath), bytes);
    QCOMPARE(d.stateOf(target.localpath), QStringLiteral("UpdatedFileState"));
    QCOMPARE(d.requests.size(), source.isEmpty() ? 1 : 0);
    if (!source.isEmpty())
        QCOMPARE(d.log->count(QStringLiteral("Copy %1 >> %2 >> %3")
                                  .arg(target.md5, d.local(source), target.localpath)),
                 1);
    QCOMPARE(DownloadRun::readFile(other.localpath), otherEdited ? otherEdit : bytes);
    QCOMPARE(DownloadRun::readFile(copied.localpath), copiedEdited ? copiedEdit : bytes);
}

// What the record says of the source's bytes and what stands at the target
// → the outcome; a failed copy leaves neither a target nor a temporary file
// of its own.
void TestCopy::copy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");

    QTest::newRow("same bytes") << "same" << true << QString();
    QTest::newRow("upper-case MD5") << "upper" << true << QString();
    QTest::newRow("existing target kept")
        << "existing" << false << QStringLiteral("Unable to complete copy");
    QTest::newRow("size mismatch") << "size" << false << QStringLiteral("Size fail (");
    QTest::newRow("MD5 mismatch") << "md5" << false << QStringLiteral("Checksum fail after copy");
    QTest::newRow("source gone") << "gone" << false << QStringLiteral("Unable to complete copy");
}

void TestCopy::copy()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(QString, line);

    const QByteArray bytes = QByteArray(70000, 's') + "end";
    const QString source = d.local(QStringLiteral("a/source.bin"));
    QVERIFY(DownloadRun::writeFile(source, bytes));
    SyncManagerMessage::SyncFile file = d.record(QStringLiteral("b/target.bin"), bytes, 1600000777);
    file.origin = QStringLiteral("web");
    // The download event makes the target's folder before a copy.
    QVERIFY(QDir().mkpath(QFileInfo(file.localpath).absolutePath()));
    if (kind == QLatin1String("upper"))
        file.md5 = file.md5.toUpper();
    else if (kind == QLatin1String("size"))
        file.size += 1;
    else if (kind == QLatin1String("md5"))
        file.md5 = DownloadRun::md5("other bytes");
    else if (kind == QLatin1String("existing"))
        QVERIFY(DownloadRun::writeFile(file.localpath, "left alone"));

    MCopyEvent event(file, source, file.localpath);
    QCOMPARE(event.text(), QStringLiteral("Copy %1 >> %2 --- web").arg(source, file.localpath));
    QCOMPARE(event.type(), 15);
    QVERIFY(event.covers(file.localpath));
    QVERIFY(event.validate());
    if (kind == QLatin1String("gone")) {
        QVERIFY(QFile::remove(source));
        QVERIFY(!event.validate());
    }
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QVERIFY(!event.start());
    QVERIFY(completed.wait(30000));
    QCOMPARE(event.succeeded(), ok);
    QCOMPARE(event.result().ok, ok);
    QCOMPARE(event.source(), source);
    QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
    if (!line.isEmpty())
        QVERIFY2(d.log->count(line) == 1, qPrintable(d.log->lines().join('\n')));
    if (ok) {
        QCOMPARE(DownloadRun::readFile(file.localpath), bytes);
        QCOMPARE(QFileInfo(file.localpath).lastModified().toSecsSinceEpoch(), qint64(1600000777));
    } else if (kind == QLatin1String("existing")) {
        QCOMPARE(DownloadRun::readFile(file.localpath), QByteArray("left alone"));
    } else {
        QVERIFY(!QFileInfo::exists(file.localpath));
    }
    if (kind != QLatin1String("gone"))
        QCOMPARE(DownloadRun::readFile(source), bytes);
    QTest::qWait(20);
    QCOMPARE(completed.count(), 1);
}

void TestCopy::startChecksum_data()
{
    QTest::addColumn<bool>("upper");
    QTest::addColumn<bool>("started");
    QTest::newRow("the record's MD5 in another case") << true << true;
    QTest::newRow("another MD5") << false << false;
}

void TestCopy::startChecksum()
{
    QFETCH(bool, upper);
    QFETCH(bool, started);
    const QByteArray bytes = "checksummed";
    const QString source = d.local(QStringLiteral("source.txt"));
    QVERIFY(DownloadRun::writeFile(source, bytes));
    const SyncManagerMessage::SyncFile file = d.record(QStringLiteral("target.txt"), bytes);
    MCopyEvent event(file, source, file.localpath);
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    event.startChecksum(upper ? file.md5.toUpper() : DownloadRun::md5("else"));
    QCOMPARE(event.hasStarted(), started);
    if (started) {
        QVERIFY(completed.wait(30000));
        QVERIFY(event.succeeded());
        QCOMPARE(DownloadRun::readFile(file.localpath), bytes);
    } else {
        QTest::qWait(50);
        QCOMPARE(completed.count(), 0);
        QVERIFY(!QFileInfo::exists(file.localpath));
    }
}

// The copy cannot be interrupted: the abort returns once it ended (its
// temporary file is gone again, the MD5 being wrong), and nothing follows.
void TestCopy::abortWaitsForTheCopy()
{
    const QString source = d.local(QStringLiteral("large.bin"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 30));
    }
    SyncManagerMessage::SyncFile file = d.record(QStringLiteral("large copy.bin"), "x");
    file.size = qint64(1) << 30;
    file.md5 = DownloadRun::md5("not the zeros");
    auto *event = new MCopyEvent(file, source, file.localpath);
    QSignalSpy completed(event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file.localpath + Suffix).size() > 0, 30000);
    QVERIFY(event->abortEvent());
    QVERIFY(!QFileInfo::exists(file.localpath + Suffix));
    QVERIFY(!QFileInfo::exists(file.localpath));
    QVERIFY(!event->succeeded());
    QTest::qWait(100);
    QCOMPARE(completed.count(), 0);
    delete event;
}

QTEST_GUILESS_MAIN(TestCopy)
#include "tst_copy.moc"

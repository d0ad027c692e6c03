// The checksum event: the MD5 of a local file compared, without regard to
// letter case, with the expected one and the bytes read with the file's
// size; its completion always queued, one block read per turn of the event
// loop, and an abort noticed after the next block.
#include "eventrun.h"
#include "support/logcapture.h"
#include "sync/events/mchecksumevent.h"
#include "syncfiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using MSync::MChecksumEvent;

namespace {

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + (i >> 16)) & 0xff);
    return bytes;
}

} // namespace

class TestChecksum : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncTest::EventRun> m_run;
    std::unique_ptr<TestSupport::LogCapture> m_log;

    QString local(const QString &name) const { return m_run->local(QLatin1Char('/') + name); }

private slots:
    void init()
    {
        m_run = std::make_unique<SyncTest::EventRun>();
        QVERIFY(m_run->isValid());
        m_log = std::make_unique<TestSupport::LogCapture>();
    }
    void cleanup()
    {
        m_log.reset();
        m_run.reset();
    }

    void checksum_data();
    void checksum();
    void abortBeforeStartReadsOneBlock();
    void abortDuringALongRead();
};

// What stands at the path and the checksum expected → the result and a
// line the log must hold (empty: none asked for).
void TestChecksum::checksum_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");

    const QByteArray large = pattern(12 * 1024 * 1024);
    QTest::newRow("empty file") << "file" << QByteArray() << md5(QByteArray()) << true << QString();
    QTest::newRow("upper-case expected MD5")
        << "file" << QByteArray("hello") << md5("hello").toUpper() << true << QString();
    QTest::newRow("12 MiB file") << "file" << large << md5(large) << true
                                 << QStringLiteral("Checksum ok in ");
    QTest::newRow("appended to during the read")
        << "append" << large << md5(large) << false
        << QStringLiteral("Read size diff %1 != %2").arg(large.size() + 5).arg(large.size());
    QTest::newRow("wrong MD5") << "file" << QByteArray("hello") << md5("hellO") << false
                               << QStringLiteral("Checksum diff ");
    // Neither is opened: a link below the sync folder is not followed, and
    // a pipe is no file.
    QTest::newRow("link to a file") << "link" << QByteArray("hello") << md5("hello") << false
                                    << QStringLiteral("Failed to open file for checksum");
    QTest::newRow("pipe") << "pipe" << QByteArray() << md5(QByteArray()) << false
                          << QStringLiteral("Failed to open file for checksum");
    QTest::newRow("missing file") << "missing" << QByteArray() << md5(QByteArray()) << false
                                  << QStringLiteral("Failed to open file for checksum");
}

void TestChecksum::checksum()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(bool, ok);
    QFETCH(QString, line);

    const QString path = local(QStringLiteral("file.bin"));
    if (kind == QLatin1String("link")) {
        const QString target = m_run->root() + QStringLiteral("/../outside.bin");
        QVERIFY(SyncTest::writeFile(target, bytes));
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(SyncTest::writeFile(path, bytes));
    }

    MChecksumEvent event{QFileInfo(path), expected};
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    QVERIFY(!event.start());
    // Never from inside start().
    QCOMPARE(completed.count(), 0);
    if (kind == QLatin1String("append")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("extra"), qint64(5));
    }
    QVERIFY(completed.wait(60000));
    QCOMPARE(event.succeeded(), ok);
    QCOMPARE(event.type(), 14);
    if (ok) {
        QCOMPARE(event.checksum(), expected.toLower());
        QCOMPARE(event.text(), QStringLiteral("Checksum %1 '%2'").arg(path, expected.toLower()));
    }
    if (!line.isEmpty())
        QVERIFY2(m_log->count(line) == 1, qPrintable(m_log->lines().join('\n')));
    // The start is logged for files above 5 MiB only.
    QCOMPARE(m_log->count(QStringLiteral("Starting checksum of file [")),
             bytes.size() > 5 * 1024 * 1024 && kind != QLatin1String("link") ? 1 : 0);
    QTest::qWait(20);
    QCOMPARE(completed.count(), 1);
}

void TestChecksum::abortBeforeStartReadsOneBlock()
{
    const QByteArray bytes = pattern(1024 * 1024);
    const QString path = local(QStringLiteral("one.bin"));
    QVERIFY(SyncTest::writeFile(path, bytes));
    MChecksumEvent event{QFileInfo(path), md5(bytes)};
    QSignalSpy completed(&event, &MSync::MAbstractEvent::eventCompleted);
    QVERIFY(!event.abortEvent());
    QVERIFY(event.start());
    QVERIFY(completed.wait(10000));
    QVERIFY(!event.succeeded());
    QCOMPARE(event.bytesRead(), MChecksumEvent::BlockBytes);
    QCOMPARE(event.checksum(), QString());
}

// The sync thread goes on meanwhile: a timer of the test ticks during the
// read, the abort lands between two blocks, and the event is deleted as
// soon as it completed.
void TestChecksum::abortDuringALongRead()
{
    const QString path = local(QStringLiteral("large.bin"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 30));
    }
    auto *event = new MChecksumEvent(QFileInfo(path), md5("whatever"));
    QSignalSpy completed(event, &MSync::MAbstractEvent::eventCompleted);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(1);
    QVERIFY(event->start());
    QTRY_VERIFY_WITH_TIMEOUT(event->bytesRead() > 4 * MChecksumEvent::BlockBytes && ticks > 2,
                             30000);
    QVERIFY(!event->abortEvent());
    QVERIFY(completed.wait(10000));
    QVERIFY(!event->succeeded());
    QVERIFY(event->bytesRead() < (qint64(1) << 30));
    const qint64 read = event->bytesRead();
    delete event;
    QTest::qWait(50);
    QCOMPARE(completed.count(), 1);
    QVERIFY(read > 0);
}

QTEST_GUILESS_MAIN(TestChecksum)
#include "tst_checksum.moc"

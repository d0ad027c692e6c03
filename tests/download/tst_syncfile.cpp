// The sync file record: its defaults, its state texts, and every field kept
// when it crosses threads in a queued signal, as sync downloads travel.
#include "managers/messages/syncmanagermessage.h"

#include <QDateTime>
#include <QTest>
#include <QThread>

using SyncFile = SyncManagerMessage::SyncFile;

namespace {

// Emits a record from the thread it lives on; connected by signature text,
// as the program connects the sync engine to the download manager.
class Sender : public QObject
{
    Q_OBJECT

public slots:
    // As a slot this can be invoked by name, so the queued call in queuedAcrossThreads makes the
    // emit run on the sender's thread rather than the caller's.
    void send(SyncManagerMessage::SyncFile file) { emit file_ready(file); }

signals:
    // The parameter keeps its full scope because string-based connections match signature text:
    // written with the SyncFile alias, it would not match the SIGNAL() text in
    // queuedAcrossThreads.
    void file_ready(SyncManagerMessage::SyncFile file);
};

// Stays on the test's thread while the sender moves away, so a queued delivery writes both fields
// on the thread that later reads them, and no lock is needed.
class Receiver : public QObject
{
    Q_OBJECT

public:
    QList<SyncFile> received;
    // Null until the first delivery; each later one overwrites it.
    QThread *receivedOn = nullptr;

public slots:
    void take(SyncManagerMessage::SyncFile file)
    {
        received.append(file);
        receivedOn = QThread::currentThread();
    }
};

// Every field set away from its default; sizes and times out of 32 bits.
SyncFile everyField()
{
    SyncFile file;
    // Cut to 32 bits, this would come out as 705032704 (5000000000 - 4294967296).
    file.size = 5000000000LL;
    file.revision = 17;
    // One below the largest signed 32-bit value.
    file.id = 2147483646;
    file.folderid = 12;
    file.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    file.modified = 2208988800LL; // 2040-01-01 00:00:00 UTC
    // Negative, so a trip through an unsigned type would show.
    file.created = -86400;        // 1969-12-31
    file.reserved2 = 5;
    file.name = QStringLiteral("r\u00e9sum\u00e9.txt");
    file.localpath = QStringLiteral("/home/u/Mivra/r\u00e9sum\u00e9.txt.mivraclouddownload");
    file.remotepath = QStringLiteral("/u/Mivra/Sync/r\u00e9sum\u00e9.txt");
    file.mountpoint = QStringLiteral("Documents");
    file.uuid = QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    file.origin = QStringLiteral("web");
    file.existing = true;
    file.reserved3 = 9;
    file.deleted = true;
    file.state = SyncFile::Corrupt;
    return file;
}

// A failing QCOMPARE returns from this function only: the first differing field ends the
// comparison and fails the test, but the caller runs on. A field added to the record needs a line
// here and a non-default value in everyField, or its loss goes unnoticed.
void compareAll(const SyncFile &got, const SyncFile &want)
{
    QCOMPARE(got.size, want.size);
    QCOMPARE(got.revision, want.revision);
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.folderid, want.folderid);
    QCOMPARE(got.md5, want.md5);
    QCOMPARE(got.modified, want.modified);
    QCOMPARE(got.created, want.created);
    QCOMPARE(got.reserved2, want.reserved2);
    QCOMPARE(got.name, want.name);
    QCOMPARE(got.localpath, want.localpath);
    QCOMPARE(got.remotepath, want.remotepath);
    QCOMPARE(got.mountpoint, want.mountpoint);
    QCOMPARE(got.uuid, want.uuid);
    QCOMPARE(got.origin, want.origin);
    QCOMPARE(got.existing, want.existing);
    QCOMPARE(got.reserved3, want.reserved3);
    QCOMPARE(got.deleted, want.deleted);
    QCOMPARE(got.state, want.state);
}

} // namespace

class TestSyncFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests; queuedAcrossThreads relies on the type names registered here.
    void initTestCase() { SyncManagerMessage::registerMetaTypes(); }

    void defaults()
    {
        const SyncFile file;
        QCOMPARE(file.size, 0);
        QCOMPARE(file.revision, 0);
        // The one number whose default is not 0.
        QCOMPARE(file.id, -1);
        QCOMPARE(file.folderid, 0);
        QCOMPARE(file.modified, 0);
        QCOMPARE(file.created, 0);
        QCOMPARE(file.reserved2, 0);
        QCOMPARE(file.reserved3, 0);
        QCOMPARE(file.state, int(SyncFile::Invalid));
        QVERIFY(!file.existing);
        QVERIFY(!file.deleted);
        for (const QString &text : {file.md5,
                                    file.name,
                                    file.localpath,
                                    file.remotepath,
                                    file.mountpoint,
                                    file.uuid,
                                    file.origin})
            QVERIFY(text.isEmpty());
    }

    void stateFromText_data()
    {
        // Letter case does not matter: three spellings of "completed" all give 3. Unknown text
        // such as "DONE" gives 0, the same as empty text. The states are plain numbers, so
        // renumbering the enum fails these rows.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::newRow("completed") << "completed" << 3;
        QTest::newRow("Completed") << "Completed" << 3;
        QTest::newRow("COMPLETED") << "COMPLETED" << 3;
        QTest::newRow("corrupt") << "corrupt" << 4;
        QTest::newRow("Added") << "Added" << 1;
        QTest::newRow("incomplete") << "incomplete" << 2;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("DONE") << "DONE" << 0;
    }

    void stateFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, state);
        QCOMPARE(SyncFile::stateFromText(text), state);
    }

    void stateName_data()
    {
        // Numbers outside 0 to 4 take the name of state 0, as the rows for 5 and -1 show.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "SyncFile::Invalid";
        QTest::newRow("1") << 1 << "SyncFile::Added";
        QTest::newRow("2") << 2 << "SyncFile::Incomplete";
        QTest::newRow("3") << 3 << "SyncFile::Completed";
        QTest::newRow("4") << 4 << "SyncFile::Corrupt";
        QTest::newRow("5") << 5 << "SyncFile::Invalid";
        QTest::newRow("-1") << -1 << "SyncFile::Invalid";
    }

    void stateName()
    {
        QFETCH(int, state);
        QFETCH(QString, name);
        QCOMPARE(SyncFile::stateName(state), name);
    }

    // A record emitted on another thread reaches a slot connected by its
    // registered name with every field, a time of 2040 and one before 1970
    // included.
    void queuedAcrossThreads()
    {
        // A queued connection copies its arguments by their registered type, so an unregistered
        // name could not be delivered.
        QVERIFY(QMetaType::type("SyncManagerMessage::SyncFile") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<SyncManagerMessage::SyncFile>") != QMetaType::UnknownType);

        QThread thread;
        thread.setObjectName(QStringLiteral("sender"));
        Sender sender;
        sender.moveToThread(&thread);
        Receiver receiver;
        // The signature texts are matched only at run time, so a mismatch shows up solely in the
        // returned connection.
        QVERIFY(connect(&sender,
                        SIGNAL(file_ready(SyncManagerMessage::SyncFile)),
                        &receiver,
                        SLOT(take(SyncManagerMessage::SyncFile)),
                        Qt::QueuedConnection));
        thread.start();
        const SyncFile sent = everyField();
        // This may be posted before the new thread's event loop is running; the call waits in that
        // thread's queue until it is.
        QVERIFY(QMetaObject::invokeMethod(&sender,
                                          "send",
                                          Qt::QueuedConnection,
                                          Q_ARG(SyncManagerMessage::SyncFile, sent)));
        // The wait runs this thread's event loop, without which the queued call to take() would
        // never be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), 1, 20000);
        // The thread has to finish before the sender and the QThread object are destroyed at the
        // end of the scope.
        thread.quit();
        QVERIFY(thread.wait(20000));

        // Shows that the slot ran on the receiver's thread, not on the emitting one.
        QCOMPARE(receiver.receivedOn, QThread::currentThread());
        compareAll(receiver.received.at(0), sent);
        // 2208988800 seconds are 25567 days of 86400: 70 years of 365 days plus 17 leap days.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(receiver.received.at(0).modified, Qt::UTC),
                 QDateTime(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC));
    }
};

// Supplies a core application, enough for the event loop the queued delivery needs, without a
// display.
QTEST_GUILESS_MAIN(TestSyncFile)
#include "tst_syncfile.moc"

// The bus records between the download manager and the restore-job manager:
// what each constructor and action sets, what a message owns and releases,
// and the restore records crossing threads under their registered names.
#include "download/downloadjobdatabase.h"
#include "managers/message.h"
#include "managers/messages/downloadmanagermessage.h"
#include "managers/messages/jobmanagermessage.h"

#include <QTest>
#include <QThread>

namespace {

// Emits a job and a batch of its files from the thread it lives on;
// connected by signature text, as the restore set-up connects them.
class Sender : public QObject
{
    Q_OBJECT

public slots:
    // Runs in whichever thread delivers the queued call. The test moves the object to its own
    // thread first, so the signal leaves from there and not from the test's thread.
    void send(DownloadJobDescription job, QList<DownloadJobDatabase::File> files)
    {
        emit ready(job, files);
    }

signals:
    // The parameter types are spelled as in the SIGNAL() text and in the registered names.
    // DownloadJobFile names the same type as DownloadJobDatabase::File, but a connection by text
    // compares spellings, so swapping one for the other here would break it.
    void ready(DownloadJobDescription job, QList<DownloadJobDatabase::File> files);
};

// Stays in the test's thread. A queued delivery runs take() there, from the event loop, so the
// test reads the fields without a lock.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // The test polls this to learn that the delivery took place. Raising it before the two
    // assignments does no harm, because the poll and take() run in the same thread, one after the
    // other.
    int calls = 0;
    DownloadJobDescription job;
    QList<DownloadJobFile> files;

public slots:
    void take(DownloadJobDescription got, QList<DownloadJobDatabase::File> gotFiles)
    {
        ++calls;
        job = got;
        files = gotFiles;
    }
};

// A text on the heap, shared by whoever copies it: isDetached() tells when
// every copy but this one is gone.
QString heapText(const char *text)
{
    // Joining two strings builds a new one on the heap: heapText("/a") gives "/a1". A
    // QStringLiteral would not do, since its data is static and has no count of owners that could
    // fall back to one.
    return QString::fromLatin1(text) + QString::number(1);
}

// Only the id and the uri differ between files. The other values are chosen to show a lost or
// narrowed field: 5000000000 does not fit in 32 bits, 2208988800 is past the signed 32-bit limit
// of 2147483647, and created lies before 1970.
DownloadJobFile jobFile(int id, const QString &uri)
{
    DownloadJobFile file;
    file.id = id;
    file.jobid = 4;
    file.filename = QStringLiteral("a.txt");
    file.uri = uri;
    file.relativeuri = QStringLiteral("docs/a.txt");
    file.localpath = QStringLiteral("/restore/docs/a.txt");
    file.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    file.status = DownloadJobFile::Sent;
    file.bytes = 5000000000LL;
    file.modified = 2208988800LL; // 2040-01-01
    file.created = -86400;        // 1969-12-31
    file.revision = 8;
    file.attempts = 2;
    file.lastAttempt = true;
    return file;
}

} // namespace

class TestBusRecords : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Queued calls build copies of their arguments from the registered
    // type names, so restoreRecordsAcrossThreads() depends on this registration.
    void initTestCase() { JobmanagerMessage::registerMetaTypes(); }

    // The actions and error types are written as plain numbers, so renumbering an enumerator fails
    // here. The value stays -1 in every row, and only the default message has no payload.
    void downloadManagerMessage_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("payload");
        QTest::newRow("default") << "default" << 0 << -1 << 0 << 0 << false;
        QTest::newRow("failure") << "failure" << 1 << -1 << 0 << 11 << true;
        QTest::newRow("downloaded") << "downloaded" << 2 << -1 << 1 << 40 << true;
        // The same action as the row before but with error type 0: a finished file counts as
        // payload whether or not an error comes with it.
        QTest::newRow("downloaded without error") << "downloaded ok" << 2 << -1 << 1 << 0 << true;
        QTest::newRow("available") << "available" << 3 << -1 << 0 << 0 << true;
        QTest::newRow("unavailable") << "unavailable" << 4 << -1 << 0 << 0 << true;
    }

    void downloadManagerMessage()
    {
        QFETCH(QString, made);
        QFETCH(int, action);
        QFETCH(int, value);
        QFETCH(int, files);
        QFETCH(int, error);
        QFETCH(bool, payload);

        Mftp::FileMetaData file;
        file.localPath = QStringLiteral("/restore/a.txt");
        file.size = 5000000000LL;
        file.modified = 2208988800LL;
        std::unique_ptr<DownloadManagerMessage> message;
        // "made" picks the constructor. The last branch serves both "available" and "unavailable",
        // and takes an unknown text for the latter, so a new kind of message needs a branch of its
        // own here.
        if (made == QLatin1String("default"))
            message = std::make_unique<DownloadManagerMessage>();
        else if (made == QLatin1String("failure"))
            message = std::make_unique<DownloadManagerMessage>(
                Error(Error::AuthenticationError, QStringLiteral("token refused")));
        else if (made == QLatin1String("downloaded"))
            message =
                std::make_unique<DownloadManagerMessage>(file,
                                                         Error(Error::FullTransferChecksumFail,
                                                               QStringLiteral("md5")));
        else if (made == QLatin1String("downloaded ok"))
            message = std::make_unique<DownloadManagerMessage>(file, Error());
        else
            message =
                std::make_unique<DownloadManagerMessage>(made == QLatin1String("available")
                                                             ? DownloadManagerMessage::Started
                                                             : DownloadManagerMessage::Stopped,
                                                         -1);

        QCOMPARE(message->action, action);
        QCOMPARE(message->value, value);
        QCOMPARE(message->files.size(), files);
        QCOMPARE(message->error.type(), error);
        QCOMPARE(message->hasPayload(), payload);
        // Rows without files have an empty list, on which at(0) is not allowed.
        if (files) {
            QCOMPARE(message->files.at(0).localPath, file.localPath);
            QCOMPARE(message->files.at(0).size, file.size);
            QCOMPARE(message->files.at(0).modified, file.modified);
        }
        // The bus reads it through its envelope, whatever the content class.
        const Message envelope(Message::Downloader, std::move(message));
        // The message has been moved into the envelope by now, so the checks on its fields had to
        // come first. contentAs() must find the class that was put in and give nothing for the
        // other one.
        QVERIFY(envelope.contentAs<DownloadManagerMessage>());
        QVERIFY(!envelope.contentAs<JobmanagerMessage>());
    }

    // An id of -1 and a jobId of -2 stand for unset: Abort fills the first and Started the second.
    // In the files column -1 means that there is no list, which is not the same as an empty one.
    void jobmanagerMessage_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("jobId");
        QTest::addColumn<bool>("owned"); // counts and description
        QTest::addColumn<int>("files");
        QTest::newRow("Download") << 1 << -1 << -2 << false << 2;
        QTest::newRow("Deactivated") << 2 << -1 << -2 << false << -1;
        QTest::newRow("Activated") << 3 << -1 << -2 << false << -1;
        QTest::newRow("Abort") << 4 << 4 << -2 << false << -1;
        QTest::newRow("Started") << 5 << -1 << 4 << true << -1;
    }

    void jobmanagerMessage()
    {
        QFETCH(int, action);
        QFETCH(int, id);
        QFETCH(int, jobId);
        QFETCH(bool, owned);
        QFETCH(int, files);

        DownloadJobDescription job;
        job.uri = QStringLiteral("/alice/laptop/Documents");
        job.name = QStringLiteral("dljdb.1700000000.db");
        job.path = QStringLiteral("/restore");
        job.files = 2;
        job.bytes = 5000000001LL;
        const CountPair counts{Count(1, 1), Count(2, 5000000001LL)};
        std::unique_ptr<JobmanagerMessage> message;
        // Activated and Deactivated have no factory call here and go through the plain constructor
        // in the default branch. The rows carry numbers and the cases enumerators, so a renumbered
        // Download would miss its case and the expected two files.
        switch (action) {
        case JobmanagerMessage::Download:
            message = JobmanagerMessage::download(
                {jobFile(1, QStringLiteral("/a")), jobFile(2, QStringLiteral("/b"))});
            break;
        case JobmanagerMessage::Abort:
            message = JobmanagerMessage::abort(4);
            break;
        case JobmanagerMessage::Started:
            message = JobmanagerMessage::started(4, job, counts);
            break;
        default:
            message = std::make_unique<JobmanagerMessage>(action);
        }

        QCOMPARE(message->action, action);
        QCOMPARE(message->id, id);
        QCOMPARE(message->jobId, jobId);
        QCOMPARE(message->error, Error());
        // Holds for each of the five actions, including Activated and Deactivated, which carry
        // neither files nor a description.
        QVERIFY(message->hasPayload());
        // Counts and description are optional and come together: Started sets both, the other
        // actions neither.
        QCOMPARE(bool(message->counts), owned);
        QCOMPARE(bool(message->description), owned);
        if (owned) {
            QCOMPARE(*message->counts, counts);
            QCOMPARE(message->description->uri, job.uri);
            QCOMPARE(message->description->path, job.path);
            QCOMPARE(message->description->bytes, job.bytes);
        }
        QCOMPARE(message->files ? message->files->size() : -1, files);
        // The test is for more than zero because -1 stands for no list, and a plain truth test
        // would let that through to the dereference.
        if (files > 0)
            QCOMPARE(message->files->at(1).uri, QStringLiteral("/b"));
    }

    // Destroying a Started or a Download message (as the bus does, through
    // its envelope) releases the description, the counts and the files: the
    // texts they held are ours alone again.
    void messageReleasesWhatItOwns()
    {
        QString uri = heapText("/alice/laptop/Documents");
        QString fileUri = heapText("/alice/laptop/Documents/a.txt");
        // The job is built inside the lambda so that it is gone when the lambda returns. Were it
        // still in scope, its own copy of the uri would keep the text shared after the message is
        // destroyed.
        auto started = [&] {
            DownloadJobDescription job;
            job.uri = uri;
            return JobmanagerMessage::started(4, job, CountPair{Count(0, 0), Count(1, 10)});
        }();
        auto download = JobmanagerMessage::download({jobFile(1, fileUri)});
        // Shows that the messages really hold the texts. Without these two checks the later ones
        // would also pass for a message that had dropped them at once.
        QVERIFY(!uri.isDetached());
        QVERIFY(!fileUri.isDetached());

        {
            // The inner scope ends the envelope's life at its closing brace, and the message goes
            // with it before the next check.
            const Message envelope(Message::JobManager, std::move(started));
        }
        QVERIFY(uri.isDetached());
        {
            const Message envelope(Message::JobManager, std::move(download));
        }
        QVERIFY(fileUri.isDetached());
    }

    // A job and its files cross threads in a queued connection made by
    // their registered names, every field kept.
    void restoreRecordsAcrossThreads()
    {
        for (const char *name : {"DownloadJobDescription",
                                 "DownloadJobDatabase::File",
                                 "QList<DownloadJobDatabase::File>"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

        QThread thread;
        thread.setObjectName(QStringLiteral("sender"));
        Sender sender;
        // The object must belong to the thread before the call is queued, since the event goes to
        // the thread the object lives in.
        sender.moveToThread(&thread);
        Receiver receiver;
        // The texts are matched at run time, and connect() returns false when a signature does not
        // fit or a slot is missing, hence the check.
        QVERIFY(connect(&sender,
                        SIGNAL(ready(DownloadJobDescription, QList<DownloadJobDatabase::File>)),
                        &receiver,
                        SLOT(take(DownloadJobDescription, QList<DownloadJobDatabase::File>)),
                        Qt::QueuedConnection));
        thread.start();

        DownloadJobDescription job;
        job.uri = QStringLiteral("2 files from /alice/laptop/Documents");
        job.name = QStringLiteral("dljdb.2208988800.db");
        job.path = QStringLiteral("/restore");
        job.databasepath = QStringLiteral("/data/db/jobs/dljdb.2208988800.db");
        job.reserved = 3;
        job.longestPath = 40;
        job.files = 2;
        job.bytes = 5000000001LL;
        const QList<DownloadJobFile> files{jobFile(1, QStringLiteral("/a")),
                                           jobFile(2, QStringLiteral("/b"))};
        // Queued, so the arguments are copied here and send() runs later in the other thread. The
        // lists thus cross twice: into the thread with this call and back with the signal.
        QVERIFY(QMetaObject::invokeMethod(&sender,
                                          "send",
                                          Qt::QueuedConnection,
                                          Q_ARG(DownloadJobDescription, job),
                                          Q_ARG(QList<DownloadJobDatabase::File>, files)));
        // Keeps this thread's event loop turning while it waits. A plain sleep would never let the
        // queued take() run.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.calls, 1, 20000);
        // The loop has to end and the thread be joined before the sender and the thread object go
        // out of scope.
        thread.quit();
        QVERIFY(thread.wait(20000));

        QCOMPARE(receiver.job.uri, job.uri);
        QCOMPARE(receiver.job.name, job.name);
        QCOMPARE(receiver.job.path, job.path);
        QCOMPARE(receiver.job.databasepath, job.databasepath);
        QCOMPARE(receiver.job.reserved, job.reserved);
        QCOMPARE(receiver.job.longestPath, job.longestPath);
        QCOMPARE(receiver.job.files, job.files);
        QCOMPARE(receiver.job.bytes, job.bytes);
        QCOMPARE(receiver.files.size(), 2);
        const DownloadJobFile &got = receiver.files.at(1);
        const DownloadJobFile &want = files.at(1);
        QCOMPARE(got.id, want.id);
        QCOMPARE(got.jobid, want.jobid);
        QCOMPARE(got.filename, want.filename);
        QCOMPARE(got.uri, want.uri);
        QCOMPARE(got.relativeuri, want.relativeuri);
        QCOMPARE(got.localpath, want.localpath);
        QCOMPARE(got.checksum, want.checksum);
        QCOMPARE(got.status, want.status);
        QCOMPARE(got.bytes, want.bytes);
        // Compared with the literals and not with the source record, so a time narrowed in both
        // would still show: cut to 32 bits, 2208988800 would read -2085978496.
        QCOMPARE(got.modified, 2208988800LL);
        QCOMPARE(got.created, -86400LL);
        QCOMPARE(got.revision, want.revision);
        QCOMPARE(got.attempts, want.attempts);
        QCOMPARE(got.lastAttempt, want.lastAttempt);
    }
};

QTEST_GUILESS_MAIN(TestBusRecords)
#include "tst_busrecords.moc"

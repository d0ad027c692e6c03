// The upload-error manager recording a backup upload that failed through the
// engine, counting it again when it fails again, and forgetting it when a
// later upload of the file succeeds.
#include "errormanagerfixture.h"

#include <QTest>

class TestErrorManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void failureRecordedCountedAndCleared();
    void startMakesOneStubOnly();

private:
    ErrorManagerFixture f;
};

void TestErrorManager::initTestCase()
{
    QVERIFY(f.start());
}

void TestErrorManager::init()
{
    f.e.reset();
    QVERIFY(f.makeManager());
}

void TestErrorManager::cleanupTestCase()
{
    f.stop();
}

void TestErrorManager::failureRecordedCountedAndCleared()
{
    const int folder = 4;
    const auto data = f.data(QStringLiteral("docs/report.txt"), 31, 30, folder);
    QVERIFY(data);

    // The service answers 500 to the file's allocation.
    QCOMPARE(f.upload(data, 500), int(Error::UnkownError));
    QTRY_COMPARE(f.model.journal, QStringList{QStringLiteral("added 31")});
    const UploadErrorManager::UploadError first = f.model.rows.value(31);
    QCOMPARE(first.id, 31);
    QCOMPARE(first.parent, 30);
    QCOMPARE(first.folderId, folder);
    QCOMPARE(first.path, data->local);
    QCOMPARE(first.attempts, 1);
    QCOMPARE(first.state, int(UploadErrorManager::UploadError::Detected));
    QCOMPARE(first.error.type(), int(Error::UnkownError));
    QCOMPARE(f.e.log->count(QStringLiteral("Upload error detected mp:4 id:31 err:code:0 xid: "
                                           "message: path:")
                            + data->local),
             1);
    QCOMPARE(f.e.log->count(QStringLiteral("Detected upload error: ") + data->local), 1);

    // The count goes out once a second has passed since the last one.
    QVERIFY(f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).isEmpty());
    f.advance(1000);
    QTRY_COMPARE(f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).size(), 1);
    QCOMPARE(f.peer.seen.last().counts, (UploadErrorManagerMessage::CountMap{{folder, 1}}));

    // A second failure, of another kind: attempts 2, the first error kept.
    QCOMPARE(f.upload(data, 409), int(Error::ConflictError));
    QTRY_COMPARE(f.model.journal.size(), 2);
    QCOMPARE(f.model.journal.last(), QStringLiteral("updated 31"));
    const UploadErrorManager::UploadError second = f.model.rows.value(31);
    QCOMPARE(second.attempts, 2);
    QCOMPARE(second.state, int(UploadErrorManager::UploadError::Redetected));
    QCOMPARE(second.error.type(), int(Error::UnkownError));
    QCOMPARE(second.error.toString(), first.error.toString());
    QCOMPARE(f.e.log->count(QStringLiteral("Upload error redetected attempts:2 mp:4 err:code:0")),
             1);
    QCOMPARE(f.errorCount(), 1);

    // The file uploads, as the scanner would hand it over again.
    QCOMPARE(f.upload(data, 0), int(Error::NoError));
    QTRY_COMPARE(f.model.journal.last(), QStringLiteral("removed 31"));
    QVERIFY(f.model.rows.isEmpty());
    QCOMPARE(f.errorCount(), 0);
    QCOMPARE(f.e.log->count(QStringLiteral("Upload error resolved: (2) ") + data->local), 1);

    const int counts = f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).size();
    f.advance(1000);
    QTRY_COMPARE(f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).size(), counts + 1);
    QVERIFY(!f.peer.seen.last().counts.contains(folder));
}

void TestErrorManager::startMakesOneStubOnly()
{
    // A second start (after a stop) keeps the one stub: each failure is
    // recorded once, not once per start.
    f.onBackup([this] {
        f.manager->stop(true);
        f.manager->start();
    });
    const auto data = f.data(QStringLiteral("again.txt"), 41, 40, 2);
    QVERIFY(data);
    f.upload(data, 500);
    QTRY_COMPARE(f.model.journal, QStringList{QStringLiteral("added 41")});
    f.sync();
    QCOMPARE(f.model.journal, QStringList{QStringLiteral("added 41")});
    QCOMPARE(f.e.log->count(QStringLiteral("Detected upload error: ")), 1);
}

QTEST_GUILESS_MAIN(TestErrorManager)
#include "tst_errormanager.moc"

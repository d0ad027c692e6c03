// What the upload-error manager never records, and what makes it forget a
// recorded error: removals found by the scanner, a stopped backup folder,
// and a file found again, which is then under way and left out of retries.
#include "errormanagerfixture.h"

#include <QFile>
#include <QTest>

#include <algorithm>

using Finding = ScanManagerMessage::ScanFinding;

// Every test gets a new manager from init, while the fixture with its engine lives for the whole
// run. Tests cause errors through real uploads or scanner messages, then look at three places: the
// model's rows and journal for what was recorded, the manager's own error count, and the peer for
// the messages sent out.
class TestErrorClears : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void leavesNoRow_data();
    void leavesNoRow();
    void clears_data();
    void clears();
    void foundAgainIsUnderWay();
    void unrecordedEntries();

private:
    // Sorted, so the result can be compared with lists written in ascending order.
    QList<int> rowIds() const
    {
        QList<int> ids = f.model.rows.keys();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    ErrorManagerFixture f;
};

void TestErrorClears::initTestCase()
{
    QVERIFY(f.start());
}

void TestErrorClears::init()
{
    // The engine is reset before the new manager is made, so that manager starts without requests
    // left from the previous test.
    f.e.reset();
    QVERIFY(f.makeManager());
}

void TestErrorClears::cleanupTestCase()
{
    f.stop();
}

void TestErrorClears::leavesNoRow_data()
{
    // Names what the test does to the upload. In the last two rows it is also the very key removed
    // from the upload's metadata.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("error");

    QTest::newRow("aborted through the engine") << "abort" << int(Error::Cancelled);
    QTest::newRow("file vanished") << "vanish" << int(Error::DoesNotExist);
    // This row and the two below it fail with the same error and differ only in which detail the
    // manager would need is absent or invalid.
    QTest::newRow("tag -1") << "tag" << int(Error::UnkownError);
    QTest::newRow("no id") << "id" << int(Error::UnkownError);
    QTest::newRow("no parent") << "parent" << int(Error::UnkownError);
}

void TestErrorClears::leavesNoRow()
{
    QFETCH(QString, change);
    QFETCH(int, error);

    const auto data = f.data(QStringLiteral("untracked.txt"), 51, 50, 3);
    QVERIFY(data);
    int result = -1;
    if (change == QLatin1String("abort")) {
        // The abort follows the start directly and needs the request's id, so this case does not
        // go through the upload helper used by the others.
        const auto id = f.e.stub->start(data);
        f.e.stub->abort(id);
        QVERIFY(f.e.waitAll({id}));
        f.sync();
        result = f.e.error(id);
    } else {
        if (change == QLatin1String("vanish"))
            QVERIFY(QFile::remove(data->local));
        else if (change == QLatin1String("tag"))
            data->tag = -1;
        else
            data->meta.remove(change);
        result = f.upload(data, 500);
    }
    // Makes sure the upload really failed in the expected way; otherwise an empty record would
    // prove nothing.
    QCOMPARE(result, error);
    QCOMPARE(f.errorCount(), 0);
    // The journal also shows rows that were written and later removed, which the error count alone
    // would miss.
    QVERIFY(f.model.journal.isEmpty());
    f.advance(1000);
    f.push();
    QCOMPARE(f.peer.ofKind(UploadErrorManagerMessage::ErrorCounts).size(), 1);
    // A count message is sent even with nothing recorded, and its map is empty rather than holding
    // zeros.
    QVERIFY(f.peer.seen.last().counts.isEmpty());
}

void TestErrorClears::clears_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("remaining");

    // Backup folder 5 holds x/a/f (11), x/a/deep/k (12), x/a-b/f (13), x/ab/f (21) and
    // y/g (31); folder 6 holds z/h (41).
    QTest::newRow("file removed") << "removed file" << 5 << QString()
                                  << QList<int>{11, 12, 13, 21, 41};
    // Paths must match by whole components: x/a takes 11 and 12 with it, but x/a-b/f (13) and
    // x/ab/f (21) stay although their paths begin with the same letters. In a sorted list "-"
    // comes before "/" and "b" after it, so both neighbours of the folder are covered.
    QTest::newRow("folder removed, its own files only")
        << "removed folder" << 5 << "x/a" << QList<int>{13, 21, 31, 41};
    QTest::newRow("folder removed, given with a slash")
        << "removed folder" << 5 << "x/a/" << QList<int>{13, 21, 31, 41};
    // The same path under another backup folder clears nothing, so the folder's id has to match as
    // well as the path.
    QTest::newRow("folder removed in another backup folder")
        << "removed folder" << 6 << "x/a" << QList<int>{11, 12, 13, 21, 31, 41};
    QTest::newRow("backup folder stopped") << "stopped" << 5 << QString() << QList<int>{41};
    QTest::newRow("backup folder without errors stopped")
        << "stopped" << 7 << QString() << QList<int>{11, 12, 13, 21, 31, 41};
}

void TestErrorClears::clears()
{
    QFETCH(QString, change);
    QFETCH(int, folder);
    QFETCH(QString, path);
    QFETCH(QList<int>, remaining);

    f.fail(QStringLiteral("x/a/f"), 11, 10, 5);
    f.fail(QStringLiteral("x/a/deep/k"), 12, 14, 5);
    f.fail(QStringLiteral("x/a-b/f"), 13, 15, 5);
    f.fail(QStringLiteral("x/ab/f"), 21, 20, 5);
    f.fail(QStringLiteral("y/g"), 31, 30, 5);
    f.fail(QStringLiteral("z/h"), 41, 40, 6);
    // All six errors must be recorded before the change is sent; one arriving later would look as
    // if it had survived the clearing.
    QTRY_COMPARE(rowIds(), (QList<int>{11, 12, 13, 21, 31, 41}));

    // A removed file is identified by its id, 31, and the finding carries no path.
    if (change == QLatin1String("removed file")) {
        f.send(Message::ScanManager,
               f.found(folder,
                       {f.finding(Finding::File, ScanManagerMessage::Removed, folder, 31)}));
    } else if (change == QLatin1String("removed folder")) {
        // A removed folder is matched by path. File 12 lies deeper, with parent 14 instead of 10,
        // so comparing parents with the finding's id would leave it behind.
        f.send(Message::ScanManager,
               f.found(folder,
                       {f.finding(Finding::Folder,
                                  ScanManagerMessage::Removed,
                                  folder,
                                  10,
                                  f.e.t.dir.filePath(path))}));
    } else {
        f.stopFolder(folder);
    }
    QTRY_COMPARE(rowIds(), remaining);
    QCOMPARE(f.errorCount(), remaining.size());

    // The next count message knows only what is left.
    f.advance(1000);
    f.push();
    UploadErrorManagerMessage::CountMap counts;
    // Only file 41 belongs to backup folder 6. With 13, 21, 31 and 41 left the map is 5 to 3 and 6
    // to 1; a backup folder with no errors left has no entry at all.
    for (const int id : remaining)
        counts[id == 41 ? 6 : 5] += 1;
    QCOMPARE(f.peer.seen.last().counts, counts);
}

void TestErrorClears::foundAgainIsUnderWay()
{
    // Both files have the same parent, 60, which is what a rescan asks for.
    const QString path = f.fail(QStringLiteral("again/f"), 61, 60, 8);
    f.fail(QStringLiteral("again/g"), 71, 60, 8);
    QTRY_COMPARE(f.model.rows.size(), 2);

    // The scanner hands the file over again: its error is under way. A
    // folder's finding with the same id changes nothing.
    f.send(Message::ScanManager,
           f.found(8,
                   {f.finding(Finding::File, ScanManagerMessage::Updated, 8, 61),
                    f.finding(Finding::Folder, ScanManagerMessage::Added, 8, 71)}));
    QTRY_COMPARE(f.model.rows.value(61).state, int(UploadErrorManager::UploadError::Resolving));
    // File and folder ids are separate numberings, so folder 71 must not touch the error of file
    // 71.
    QCOMPARE(f.model.rows.value(71).state, int(UploadErrorManager::UploadError::Detected));
    QCOMPARE(f.e.log->count(
                 QStringLiteral("Upload error attempting now: (1 - 61==61) %1").arg(path)),
             1);

    // A retry leaves it out and takes the other one.
    f.onBackup([this] { f.manager->retryRequested(8); });
    QCoreApplication::processEvents();
    // The rescan below names parent 60 whether or not file 61 is included, so this log line is
    // what shows that it was left out.
    QCOMPARE(f.e.log->count(QStringLiteral("File %1 is already resolving").arg(path)), 1);
    const auto rescans = f.peer.ofKind(UploadErrorManagerMessage::Rescan);
    QCOMPARE(rescans.size(), 1);
    QCOMPARE(rescans.first().rescan, (UploadErrorManagerMessage::RescanMap{{8, {60}}}));

    // With both under way nothing is asked for.
    f.send(Message::ScanManager,
           f.found(8, {f.finding(Finding::File, ScanManagerMessage::Added, 8, 71)}));
    f.onBackup([this] { f.manager->retryRequested(-1); });
    QCoreApplication::processEvents();
    // The one message counted is from the first retry; the second added none.
    QCOMPARE(f.peer.ofKind(UploadErrorManagerMessage::Rescan).size(), 1);
}

// An entry the scanner could not take up (a name that differs from another
// only in letter case, a row it could not write) is shown with the
// scanner's text until the scanner takes that path up.
void TestErrorClears::unrecordedEntries()
{
    // Builds a finding as the scanner sends it for an entry without a row: the id is -1, so the
    // path is what tells such entries apart.
    auto reported = [this](const QString &path, int type, const QString &why) {
        Finding finding = f.finding(Finding::File, ScanManagerMessage::PersistedError, 9, -1, path);
        finding.parent = 90;
        finding.errorType = type;
        finding.note = std::make_unique<QString>(why);
        return finding;
    };
    f.send(Message::ScanManager,
           f.found(9,
                   {reported(QStringLiteral("/b/t.txt"), Error::ConflictError, "same name"),
                    reported(QStringLiteral("/b/bad"), Error::DatabaseError, "disk full")}));
    QTRY_COMPARE(f.model.rows.size(), 2);
    QCOMPARE(f.errorCount(), 2);
    QStringList texts;
    for (const auto &row : qAsConst(f.model.rows)) {
        // Both findings came with id -1, yet each has a row of its own under a negative id, which
        // cannot collide with the positive ids used for recorded files.
        QVERIFY(row.id < 0);
        QCOMPARE(row.folderId, 9);
        QCOMPARE(row.parent, 90);
        texts << QStringLiteral("%1 %2 %3")
                     .arg(row.path)
                     .arg(row.error.type())
                     .arg(row.error.message());
    }
    // The order of the rows depends on the ids given to them, so the texts are sorted before
    // comparing. The numbers in them are the error types, 12 for DatabaseError and 4 for
    // ConflictError.
    texts.sort();
    QCOMPARE(texts,
             (QStringList{QStringLiteral("/b/bad 12 disk full"),
                          QStringLiteral("/b/t.txt 4 same name")}));

    // Reported again: the same row. Taken up by a later scan: cleared.
    f.send(Message::ScanManager,
           f.found(9, {reported(QStringLiteral("/b/bad"), Error::DatabaseError, "disk full")}));
    // The id was chosen by the manager, so it is looked up by path.
    int badId = 0;
    for (const auto &row : qAsConst(f.model.rows))
        badId = row.path == QLatin1String("/b/bad") ? row.id : badId;
    // Waits until the repeated report has been processed; the row count and the attempts checked
    // next would otherwise still be the old ones.
    QTRY_VERIFY(f.model.journal.contains(QStringLiteral("updated %1").arg(badId)));
    QCOMPARE(f.model.rows.size(), 2);
    QCOMPARE(f.model.rows.value(badId).attempts, 2);
    // The scanner now has a real id, 77, which the recorded row does not know; only the path links
    // the two. The row for /b/t.txt has to stay.
    f.send(Message::ScanManager,
           f.found(9,
                   {f.finding(Finding::File,
                              ScanManagerMessage::Added,
                              9,
                              77,
                              QStringLiteral("/b/bad"))}));
    QTRY_COMPARE(f.model.rows.size(), 1);
    QCOMPARE(f.model.rows.begin()->path, QStringLiteral("/b/t.txt"));
}

QTEST_GUILESS_MAIN(TestErrorClears)
#include "tst_errorclears.moc"

// Two copies of the program on one test service (SyncPair), a change of a
// file moments before or after a move of the file or of its folder, on the
// copy that moves or on the other: the move overtakes the change before it
// is sent, or the change comes while the move is on its way. A file edited
// on one copy and renamed on the other a moment later, before the edit was
// downloaded there: the download finds the file gone and puts nothing back,
// and the rename, once sent, brings the edit to the new name. An edit whose
// upload reaches the service after the other copy's rename of the file or
// of its folder follows the rename too: the service made the old name
// anew for it, and the copy that sent it puts the edit at the new name and
// takes the old one away again; so does an edit whose upload failed as the
// rename came. A file another device puts moments before its folder is
// moved is fetched from where the move took it. Every copy and the service
// end with one tree that holds the new bytes at the moved path, and no old
// name comes back; a change made where the file is after the move holds
// them there. No conflict copy is made, and no byte written is lost.

#include "support/controlchannel.h"
#include "support/syncpair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 90000;

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

bool write(const QString &path, const QByteArray &bytes, bool append = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(append ? QIODevice::Append : QIODevice::WriteOnly)
           && file.write(bytes) == bytes.size() && file.flush();
}

// Bytes of a size an upload takes a moment for, different per seed.
QByteArray content(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

// A tree in one line: each path with the start of its MD5.
QString listing(const SyncPair::Snapshot &tree)
{
    QStringList entries;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        entries << QString::fromUtf8(it.key() + '=' + it.value().left(8));
    return entries.join(QLatin1String(", "));
}

// Whether the service has been asked for path (percent-decoded) by method
// (any when empty).
bool requestArrived(const TestService &service, const QByteArray &method, const QString &path)
{
    const QList<RecordedRequest> requests = service.requests();
    return std::any_of(requests.cbegin(), requests.cend(), [&](const RecordedRequest &r) {
        return (method.isEmpty() || r.method == method) && QString::fromUtf8(r.path) == path;
    });
}

int requestsTo(const TestService &service, const QByteArray &method, const QString &path)
{
    const QList<RecordedRequest> requests = service.requests();
    return int(std::count_if(requests.cbegin(), requests.cend(), [&](const RecordedRequest &r) {
        return r.method == method && QString::fromUtf8(r.path) == path;
    }));
}

bool holdsConflictCopy(const SyncPair::Snapshot &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().contains("Conflicted"))
            return true;
    }
    return false;
}

} // namespace

class TestLiveMoves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void changeNearMove_data();
    void changeNearMove();
    void uploadLandsAfterFolderMove_data();
    void uploadLandsAfterFolderMove();
    void uploadBlockedWhenFolderMoves();
    void putJustBeforeFolderMove_data();
    void putJustBeforeFolderMove();
    void editLandsJustBeforeRename();
    void goneWhileItsEditDownloads_data();
    void goneWhileItsEditDownloads();
    void writtenWhileFolderDeleteIsSent();

private:
    QString local(int index, const QString &relative) const
    {
        return m_folders[index] + QLatin1Char('/') + relative;
    }
    void printLogs() const;
    // Writes the files (relative to top) on one copy and waits until both
    // copies and the service hold them; false with the difference in *why.
    bool setUpRow(int copy,
                  const QString &top,
                  const QList<QPair<QString, QByteArray>> &files,
                  QString *why);

    std::unique_ptr<SyncPair> m_pair;
    QString m_folders[2];
    QString m_remote;
    int m_row = 0;
};

void TestLiveMoves::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        m_folders[i] = m_pair->folder(i);
    m_remote = m_pair->remoteRoot();
    QVERIFY(m_pair->startSync(0, kWaitMs));
    QVERIFY(m_pair->startSync(1, kWaitMs));
}

void TestLiveMoves::cleanupTestCase()
{
    m_pair.reset();
}

void TestLiveMoves::printLogs() const
{
    // Not through QTest, which cuts a message at a thousand characters.
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(15000).constData());
}

bool TestLiveMoves::setUpRow(int copy,
                             const QString &top,
                             const QList<QPair<QString, QByteArray>> &files,
                             QString *why)
{
    for (const auto &file : files) {
        if (!write(local(copy, top + '/' + file.first), file.second)) {
            *why = QStringLiteral("unable to write ") + file.first;
            return false;
        }
    }
    return m_pair->waitUntilEqual(local(0, top), local(1, top), m_remote + '/' + top, kWaitMs, why);
}

void TestLiveMoves::changeNearMove_data()
{
    QTest::addColumn<bool>("folder");      // the folder d renamed e, else d/x.bin to d/y.bin
    QTest::addColumn<bool>("changeFirst"); // the change before the move, else after it
    QTest::addColumn<int>("mover");
    QTest::addColumn<int>("changer");
    QTest::addColumn<int>("pauseMs"); // between the two
    QTest::addColumn<bool>("append"); // else rewritten with other bytes
    QTest::addColumn<int>("size");    // of the bytes written

    QTest::newRow("file rewritten, renamed on the other copy 0.3 s later")
        << false << true << 1 << 0 << 300 << false << 20000;
    // Sent after the rename reached the service.
    QTest::newRow("file rewritten with 12 MB, renamed on the other copy 0.3 s later")
        << false << true << 1 << 0 << 300 << false << 12 * 1024 * 1024;
    QTest::newRow("file renamed, rewritten 0.4 s later")
        << false << false << 0 << 0 << 400 << false << 20000;
    QTest::newRow("file renamed, appended to 1.2 s later")
        << false << false << 1 << 1 << 1200 << true << 20000;
    QTest::newRow("file renamed, rewritten on the other copy 0.3 s later")
        << false << false << 0 << 1 << 300 << false << 20000;
    QTest::newRow("file rewritten, its folder renamed 0.7 s later")
        << true << true << 0 << 0 << 700 << false << 20000;
    // Sent while the other copy's rename is on its way.
    QTest::newRow("file rewritten, its folder renamed on the other copy 0.3 s later")
        << true << true << 1 << 0 << 300 << false << 20000;
    QTest::newRow("file appended to, its folder renamed on the other copy 0.5 s later")
        << true << true << 1 << 0 << 500 << true << 20000;
    QTest::newRow("folder renamed, its file rewritten 0.4 s later")
        << true << false << 1 << 1 << 400 << false << 20000;
    QTest::newRow("folder renamed, its file rewritten on the other copy 0.3 s later")
        << true << false << 0 << 1 << 300 << false << 20000;
}

void TestLiveMoves::changeNearMove()
{
    QFETCH(bool, folder);
    QFETCH(bool, changeFirst);
    QFETCH(int, mover);
    QFETCH(int, changer);
    QFETCH(int, pauseMs);
    QFETCH(bool, append);
    QFETCH(int, size);
    const int row = m_row++;
    const QString top = QStringLiteral("nm/%1").arg(row);
    const QByteArray before = content(30000 + row, row);
    QString why;
    QVERIFY2(setUpRow(0, top, {{"d/x.bin", before}, {"d/other.bin", "beside it " + top.toUtf8()}}, &why),
             qPrintable(why));

    const QString from = folder ? QStringLiteral("/d") : QStringLiteral("/d/x.bin");
    const QString to = folder ? QStringLiteral("/e") : QStringLiteral("/d/y.bin");
    const QString moved = folder ? QStringLiteral("e/x.bin") : QStringLiteral("d/y.bin");
    const QByteArray change = append ? QByteArray(" and appended near the move")
                                     : content(size + row, 100 + row);
    const QByteArray after = append ? before + change : change;
    // The copy that moved changes the file where it is now; the other where
    // it has it.
    const QString changed = !changeFirst && changer == mover ? moved : QStringLiteral("d/x.bin");
    if (changeFirst) {
        QVERIFY(write(local(changer, top + '/' + changed), change, append));
        QTest::qWait(pauseMs);
    }
    QVERIFY(QFile::rename(local(mover, top + from), local(mover, top + to)));
    if (!changeFirst) {
        QTest::qWait(pauseMs);
        QVERIFY(write(local(changer, top + '/' + changed), change, append));
    }

    const bool equal = m_pair->waitUntilSettled(local(0, top),
                                                local(1, top),
                                                m_remote + '/' + top,
                                                kWaitMs,
                                                3000,
                                                &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString held = listing(tree);
    if (!equal)
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + held + ")"));
    QVERIFY2(!holdsConflictCopy(tree), qPrintable(held));
    // A change made at the old path after the move, on the copy that had
    // not moved, may meet the move there (the new bytes then go with the
    // move), or come after it: a file made anew at the old path, which stays.
    // A change made before the move follows it, also when its upload reaches
    // the service after the other copy's rename: the old name never comes
    // back, the renamed file holds the new bytes.
    const bool madeAnew =
        !changeFirst && changer != mover && tree.value(moved.toUtf8()) != md5(after);
    if (madeAnew) {
        QVERIFY2(tree.value("d/x.bin") == md5(after), qPrintable(held));
        return;
    }
    if (tree.value(moved.toUtf8()) != md5(after))
        printLogs();
    QVERIFY2(tree.value(moved.toUtf8()) == md5(after), qPrintable(held));
    QVERIFY2(!tree.contains(folder ? "d" : "d/x.bin"), qPrintable(held));
}

// A change whose upload is on its way while the other copy renames its
// folder (or the file), the upload held by the service until the rename has
// reached it: the service then makes the file anew at the old path, in the
// folder made anew there. The copy that sent it follows the rename: the new
// bytes go to the renamed file at the service, and the old name (the folder
// made anew) goes again, on both copies as at the service.
void TestLiveMoves::uploadLandsAfterFolderMove_data()
{
    QTest::addColumn<bool>("append");    // else rewritten with other bytes
    QTest::addColumn<bool>("newFile");   // a file made in the folder, else x.bin changed
    QTest::addColumn<QString>("folder"); // renamed e
    QTest::addColumn<bool>("fileRenamed"); // x.bin renamed y.bin in it instead

    QTest::newRow("file rewritten") << false << false << "d" << false;
    QTest::newRow("file appended to") << true << false << "d" << false;
    QTest::newRow("file made") << false << true << "d" << false;
    QTest::newRow("file made, its folder moved up") << false << true << "p/d" << false;
    QTest::newRow("file appended to, renamed itself") << true << false << "d" << true;
}

void TestLiveMoves::uploadLandsAfterFolderMove()
{
    QFETCH(bool, append);
    QFETCH(bool, newFile);
    QFETCH(QString, folder);
    QFETCH(bool, fileRenamed);
    const int row = m_row++;
    const QString top = QStringLiteral("late/%1").arg(row);
    const QByteArray before = content(30000 + row, row);
    // Made on the copy that will move the folder: there it is no longer new.
    QString why;
    QVERIFY2(setUpRow(1,
                      top,
                      {{folder + "/x.bin", before},
                       {folder + "/other.bin", "beside it " + top.toUtf8()}},
                      &why),
             qPrintable(why));
    // A folder that arrived with content is walked once it has been quiet
    // for a moment, and a folder renamed in it before then is told as a new
    // folder: a file written next to it on that copy goes up after the walk.
    QVERIFY(write(local(1, top + "/probe.txt"), "after the walk"));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_remote + '/' + top).contains("probe.txt"),
                             kWaitMs);

    // The next upload's body is held at the service for a while once it has
    // come whole.
    TestService &service = m_pair->service();
    const QString held = m_pair->uploads().nextUploadPath();
    service.setFault(held, Fault::delay(8000).forMethod("POST").times(1));
    const QString name = newFile ? QStringLiteral("n.bin") : QStringLiteral("x.bin");
    const QString remoteTop = m_remote + '/' + top;
    const int landed =
        m_pair->uploads().completedUploads().value(remoteTop + '/' + folder + '/' + name);
    const QByteArray change =
        append ? QByteArray(" and appended near the move") : content(20000 + row, 100 + row);
    const QByteArray after = append ? before + change : change;
    QVERIFY(write(local(0, top + '/' + folder + '/' + name), change, append));
    QTRY_VERIFY_WITH_TIMEOUT(requestArrived(service, QByteArray(), held), kWaitMs);

    // The other copy renames the folder (or the file), and the rename
    // reaches the service while the upload is still held.
    const QString from = fileRenamed ? folder + "/x.bin" : folder;
    const QString to = fileRenamed ? folder + "/y.bin" : QStringLiteral("e");
    const QString moved = fileRenamed ? to : "e/" + name;
    QVERIFY(QFile::rename(local(1, top + '/' + from), local(1, top + '/' + to)));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains(
                                 (fileRenamed ? to : QStringLiteral("e/other.bin")).toUtf8()),
                             kWaitMs);
    QVERIFY2(m_pair->uploads().completedUploads().value(remoteTop + '/' + folder + '/' + name)
                 == landed,
             "the upload landed before the rename reached the service");

    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    if (!equal || tree.value(moved.toUtf8()) != md5(after))
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(tree.value(moved.toUtf8()) == md5(after), qPrintable(kept));
    QVERIFY2(!holdsConflictCopy(tree), qPrintable(kept));
    if (fileRenamed) {
        QVERIFY2(!tree.contains((folder + "/x.bin").toUtf8()), qPrintable(kept));
        QVERIFY2(tree.contains((folder + "/other.bin").toUtf8()), qPrintable(kept));
        return;
    }
    // The folder's other files moved with it, and nothing is left of the
    // old folder.
    if (newFile)
        QVERIFY2(tree.value("e/x.bin") == md5(before), qPrintable(kept));
    QVERIFY2(tree.contains("e/other.bin"), qPrintable(kept));
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY2(it.key() != folder.toUtf8() && !it.key().startsWith((folder + '/').toUtf8()),
                 qPrintable(kept));
}

// An edit whose upload failed (the service refused it) as the other copy
// renamed its folder: the block that retries the upload follows the move,
// the move is carried out, and the edit goes up at the new path. No old
// folder comes back.
void TestLiveMoves::uploadBlockedWhenFolderMoves()
{
    const int row = m_row++;
    const QString top = QStringLiteral("blocked/%1").arg(row);
    const QString remoteTop = m_remote + '/' + top;
    const QByteArray before = content(30000 + row, row);
    QString why;
    QVERIFY2(setUpRow(1, top, {{"d/x.bin", before}, {"d/other.bin", "beside it"}}, &why),
             qPrintable(why));
    QVERIFY(write(local(1, top + "/probe.txt"), "after the walk"));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains("probe.txt"), kWaitMs);

    // The edit's upload is refused once.
    const QByteArray failedBefore = m_pair->home(0).log();
    m_pair->service().setFault(QStringLiteral("/files/v1/allocate"), Fault::status(500).times(1));
    const QByteArray after = content(20000 + row, 100 + row);
    QVERIFY(write(local(0, top + "/d/x.bin"), after));
    const QByteArray failed = "Failed upload " + local(0, top + "/d/x.bin").toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->home(0).log().mid(failedBefore.size()).contains(failed),
                             kWaitMs);

    QVERIFY(QFile::rename(local(1, top + "/d"), local(1, top + "/e")));
    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    const bool followed = tree.value("e/x.bin") == md5(after) && !tree.contains("d");
    if (!equal || !followed)
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(followed, qPrintable(kept));
    QVERIFY2(tree.contains("e/other.bin"), qPrintable(kept));
    QVERIFY2(!holdsConflictCopy(tree), qPrintable(kept));
}

// Another device puts a file and its folder is moved a moment later (by that
// device, or by a copy of the program): the copy told of both at once asks
// for the file at its old path, which the service no longer has. The
// download follows the move, and the file is in the moved folder
// everywhere.
void TestLiveMoves::putJustBeforeFolderMove_data()
{
    QTest::addColumn<int>("mover"); // the copy that renames the folder; -1 the other device

    QTest::newRow("moved by the other device") << -1;
    QTest::newRow("moved by copy 1") << 1;
}

void TestLiveMoves::putJustBeforeFolderMove()
{
    QFETCH(int, mover);
    const int row = m_row++;
    const QString top = QStringLiteral("put/%1").arg(row);
    const QString remoteTop = m_remote + '/' + top;
    QString why;
    QVERIFY2(setUpRow(0, top, {{"d/other.bin", content(5000, row)}}, &why), qPrintable(why));
    QVERIFY(write(local(1, top + "/probe.txt"), "after the walk"));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains("probe.txt"), kWaitMs);

    // Neither copy hears of the put before the move is done at the service.
    ControlChannel control(m_pair->service(), &m_pair->feed());
    const QString device = QStringLiteral("Tablet");
    const QByteArray put = content(7000, 300 + row);
    m_pair->feed().hold();
    ControlChannel::Answer answer = control.run({QStringLiteral("put"),
                                                 remoteTop + "/d/f.bin",
                                                 QStringLiteral("--base64"),
                                                 QString::fromLatin1(put.toBase64())},
                                                device);
    QVERIFY2(answer.ok, qPrintable(answer.text));
    if (mover < 0) {
        answer = control.run({QStringLiteral("mv"), remoteTop + "/d", remoteTop + "/e"}, device);
        QVERIFY2(answer.ok, qPrintable(answer.text));
    } else {
        QVERIFY(QFile::rename(local(mover, top + "/d"), local(mover, top + "/e")));
        QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains("e/f.bin"), kWaitMs);
    }
    m_pair->feed().release();

    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    const bool fetched = tree.value("e/f.bin") == md5(put) && !tree.contains("d");
    if (!equal || !fetched)
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(fetched, qPrintable(kept));
    QVERIFY2(tree.contains("e/other.bin"), qPrintable(kept));
    // Copy 0 asked for the old path and followed the move at once, rather
    // than leaving the file to a retry.
    const QByteArray followed = "Moved at the service since its change came: "
                                + local(0, top + "/d/f.bin").toUtf8() + " is fetched from ";
    QVERIFY2(m_pair->home(0).log().contains(followed), followed.constData());
}

// An edit stored at the service a moment before the other copy's rename of
// the file reached it, the renaming copy told of the edit only after its
// rename was done: the rename carried the edit along, and no copy makes the
// old name again from it.
void TestLiveMoves::editLandsJustBeforeRename()
{
    const int row = m_row++;
    const QString top = QStringLiteral("carried/%1").arg(row);
    const QString remoteTop = m_remote + '/' + top;
    const QByteArray before = content(30000 + row, row);
    QString why;
    QVERIFY2(setUpRow(0, top, {{"d/x.bin", before}}, &why), qPrintable(why));
    // Past the walk of the folder on the copy that renames (see above).
    QVERIFY(write(local(1, top + "/probe.txt"), "after the walk"));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains("probe.txt"), kWaitMs);

    // Nobody is told of the edit until the rename is done at the service.
    m_pair->feed().hold();
    const QString remoteX = remoteTop + "/d/x.bin";
    const int landed = m_pair->uploads().completedUploads().value(remoteX);
    const QByteArray after = content(20000 + row, 100 + row);
    QVERIFY(write(local(0, top + "/d/x.bin"), after));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->uploads().completedUploads().value(remoteX) > landed, kWaitMs);
    QVERIFY(QFile::rename(local(1, top + "/d/x.bin"), local(1, top + "/d/y.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).value("d/y.bin") == md5(after),
                             kWaitMs);
    m_pair->feed().release();

    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    if (!equal || tree.contains("d/x.bin"))
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(tree.value("d/y.bin") == md5(after) && !tree.contains("d/x.bin"),
             qPrintable(kept));
    QVERIFY2(!holdsConflictCopy(tree), qPrintable(kept));
}

// A file edited on one copy and renamed or deleted on the other while that
// copy downloads the edit (the download's reply held by the service until
// half a second after the change): the download finds the file gone, not
// changed, and puts nothing back. The rename, once sent, brings the edit to the new
// name; the delete meets a newer version at the service and fetches it
// back. No conflict copy, and the edit is not deleted at the service.
void TestLiveMoves::goneWhileItsEditDownloads_data()
{
    QTest::addColumn<bool>("renamed"); // else deleted

    QTest::newRow("renamed") << true;
    QTest::newRow("deleted") << false;
}

void TestLiveMoves::goneWhileItsEditDownloads()
{
    QFETCH(bool, renamed);
    const int row = m_row++;
    const QString top = QStringLiteral("fetching/%1").arg(row);
    const QString remoteTop = m_remote + '/' + top;
    const QByteArray before = content(30000 + row, row);
    QString why;
    QVERIFY2(setUpRow(0, top, {{"d/x.bin", before}}, &why), qPrintable(why));

    TestService &service = m_pair->service();
    const QString fetched = "/mfs" + remoteTop + "/d/x.bin";
    service.setFault(fetched, Fault::delay(2500).forMethod("GET").times(1));
    const QByteArray after = content(20000 + row, 100 + row);
    QVERIFY(write(local(0, top + "/d/x.bin"), after));
    QTRY_VERIFY_WITH_TIMEOUT(requestArrived(service, "GET", fetched), kWaitMs);
    // Half a second before the reply: the download ends after the change
    // and before the watcher's report of it (held a second to gather a
    // burst) has been taken in.
    QTest::qWait(2000);
    const QString x = local(1, top + "/d/x.bin");
    QVERIFY(renamed ? QFile::rename(x, local(1, top + "/d/y.bin")) : QFile::remove(x));

    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    const QByteArray edited = renamed ? "d/y.bin" : "d/x.bin";
    const bool editKept = tree.value(edited) == md5(after) && tree.size() == 2;
    if (!equal || !editKept)
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(editKept, qPrintable(kept));
    QVERIFY2(!holdsConflictCopy(tree), qPrintable(kept));
}

// A folder deleted on one copy while the other writes a new file into it:
// the new file lands at the service after the deleting copy listed the
// folder and before its delete arrives. Whichever way it ends, both copies
// and the service end alike; the new file, which the deleting copy never
// saw, stays. The writing copy hears of the delete and of the file's coming
// back at once, before it has taken in the delete.
void TestLiveMoves::writtenWhileFolderDeleteIsSent()
{
    const int row = m_row++;
    const QString top = QStringLiteral("deleting/%1").arg(row);
    const QString remoteTop = m_remote + '/' + top;
    QString why;
    QVERIFY2(setUpRow(0, top, {{"d/x.bin", content(9000, row)}}, &why), qPrintable(why));

    TestService &service = m_pair->service();
    const QString folder = "/mfs" + remoteTop + "/d";
    const int posted = requestsTo(service, "POST", folder);
    service.setFault(folder, Fault::delay(8000).forMethod("POST").times(1));
    QVERIFY(QDir(local(0, top + "/d")).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(service, "POST", folder) > posted, kWaitMs);

    const QByteArray written = content(7000, 200 + row);
    QVERIFY(write(local(1, top + "/d/new.bin"), written));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->uploads().completedUploads().value(remoteTop + "/d/new.bin")
                                 > 0,
                             kWaitMs);
    const SyncPair::Snapshot landed = m_pair->remoteSnapshot(remoteTop);
    if (!landed.contains("d/new.bin"))
        printLogs();
    QVERIFY2(landed.contains("d/new.bin"),
             qPrintable("the folder's delete came before the upload: " + listing(landed)));
    m_pair->feed().hold();
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(service, "POST", "/mfs" + remoteTop + "/d/new.bin") > 0,
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(remoteTop).contains("d/new.bin"), kWaitMs);
    m_pair->feed().release();

    const bool equal =
        m_pair->waitUntilSettled(local(0, top), local(1, top), remoteTop, kWaitMs, 3000, &why);
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(0, top));
    const QString kept = listing(tree);
    const bool newKept = tree.value("d/new.bin") == md5(written) && !tree.contains("d/x.bin");
    if (!equal || !newKept)
        printLogs();
    QVERIFY2(equal, qPrintable(why + " (copy 0 holds " + kept + ")"));
    QVERIFY2(newKept, qPrintable(kept));
}

QTEST_GUILESS_MAIN(TestLiveMoves)
#include "tst_livemoves.moc"

#include "backup/scan/folderdigest.h"
#include "scanharness.h"
#include "support/logcapture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using Finding = ScanManagerMessage::ScanFinding;
using Entries = ScanManagerWorker::ScannerFindings;
using TestSupport::LogCapture;

namespace {

const int kMountpoint = 7;

std::shared_ptr<ScanManagerWorker::ScannerFinding> entry(int kind,
                                                         qint64 size = 0,
                                                         quint32 created = 0,
                                                         quint32 modified = 0)
{
    auto found = std::make_shared<ScanManagerWorker::ScannerFinding>();
    found->kind = kind;
    found->size = size;
    found->created = created;
    found->modified = modified;
    return found;
}

// The digest a tree scan computes for the folder "d" holding these entries,
// listed by name.
QByteArray digestOf(const Entries &entries)
{
    QStringList paths = entries.keys();
    std::sort(paths.begin(), paths.end());
    Scan::FolderDigest digest(QStringLiteral("d"));
    for (const QString &path : paths) {
        const auto &seen = *entries.value(path);
        const QString name = path.section(QLatin1Char('/'), -1);
        if (seen.kind == ScanManagerWorker::ScannerFinding::Folder)
            digest.addFolder(name);
        else
            digest.addFile(name, seen.created, seen.modified, seen.size);
    }
    return digest.result();
}

// The listing of "/r/d" after the edits of `change` ("time NAME SECONDS",
// "size NAME BYTES", "rename NAME NEW", "drop NAME", "file NAME", "folder
// NAME", joined by ","), on copies of the base entries.
Entries edited(const Entries &base, const QString &change)
{
    const QString dir = QStringLiteral("/r/d/");
    Entries entries;
    for (auto it = base.constBegin(); it != base.constEnd(); ++it)
        entries.insert(it.key(), std::make_shared<ScanManagerWorker::ScannerFinding>(*it.value()));
    for (const QString &step : change.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString path = dir + words[1];
        if (words[0] == QLatin1String("time"))
            entries[path]->modified = words[2].toUInt();
        else if (words[0] == QLatin1String("size"))
            entries[path]->size = words[2].toLongLong();
        else if (words[0] == QLatin1String("rename"))
            entries.insert(dir + words[2], entries.take(path));
        else if (words[0] == QLatin1String("drop"))
            entries.remove(path);
        else if (words[0] == QLatin1String("file"))
            entries.insert(path, entry(1, 3, 100, 200));
        else if (words[0] == QLatin1String("folder"))
            entries.insert(path, entry(2));
    }
    return entries;
}

QString findingText(const Finding &finding)
{
    return QStringLiteral("%1 %2 %3")
        .arg(ScanManagerMessage::actionName(finding.action).section(QLatin1Char(':'), -1),
             finding.kind == Finding::Folder ? QStringLiteral("folder") : QStringLiteral("file"),
             finding.path.section(QLatin1Char('/'), 3));
}

} // namespace

class TestCompare : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void digestBytes();
    void compare_data();
    void compare();
    void rootIsComparedInFull();
    void failedInsertDropsFinding();
    void caseClashes_data();
    void caseClashes();

private:
    // The fixture: backup folder 7 at "/r" with the folder "/r/d" Persisted
    // under the digest of its listing, four files and the sub-folder
    // "/r/d/sub" holding one file.
    void buildFixture();
    // Applies the setup column to the rows and the tracker; true when the
    // comparison is forced.
    bool applySetup(const QString &setup);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScanHarness> m_worker;
    Entries m_base;
    int m_rootId = -1;
    int m_folderId = -1;
    QHash<QString, int> m_ids;
};

void TestCompare::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_worker = std::make_unique<ScanHarness>(m_dir->filePath(QStringLiteral("sm.db")));
    QVERIFY(m_worker->database().isInitialized());
    buildFixture();
}

void TestCompare::cleanup()
{
    m_worker.reset();
    m_dir.reset();
}

void TestCompare::buildFixture()
{
    Mountpoint mountpoint;
    mountpoint.id = kMountpoint;
    mountpoint.name = QStringLiteral("r");
    mountpoint.path = QStringLiteral("/r");
    mountpoint.device = QStringLiteral("box");
    m_worker->loadMountpoint(mountpoint);

    m_base.clear();
    m_base.insert(QStringLiteral("/r/d/a.txt"), entry(1, 10, 100, 200));
    m_base.insert(QStringLiteral("/r/d/p1.txt"), entry(1, 20, 100, 200));
    m_base.insert(QStringLiteral("/r/d/p5.txt"), entry(1, 30, 100, 200));
    m_base.insert(QStringLiteral("/r/d/act.txt"), entry(1, 40, 100, 200));
    m_base.insert(QStringLiteral("/r/d/sub"), entry(2));

    ScanHarness &w = *m_worker;
    m_rootId = w.addFolderRow(QStringLiteral("/r"), -1, kMountpoint, 6);
    m_folderId =
        w.addFolderRow(QStringLiteral("/r/d"), m_rootId, kMountpoint, 6, digestOf(m_base).toHex());
    const int sub = w.addFolderRow(QStringLiteral("/r/d/sub"), m_folderId, kMountpoint, 6);
    m_ids.insert(QStringLiteral("sub"), sub);
    const struct
    {
        const char *name;
        int state;
        qint64 size;
    } files[] = {{"a.txt", 6, 10}, {"p1.txt", 1, 20}, {"p5.txt", 5, 30}, {"act.txt", 6, 40}};
    for (const auto &file : files)
        m_ids.insert(QLatin1String(file.name),
                     w.addFileRow(QStringLiteral("/r/d/") + QLatin1String(file.name),
                                  m_folderId,
                                  kMountpoint,
                                  file.state,
                                  file.size,
                                  100,
                                  200));
    m_ids.insert(QStringLiteral("sub/x"),
                 w.addFileRow(QStringLiteral("/r/d/sub/x"), sub, kMountpoint, 6, 5, 100, 200));
}

bool TestCompare::applySetup(const QString &setup)
{
    bool forced = false;
    for (const QString &step : setup.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("error")) {
            // A failed upload marks its folder too, so the digest does not
            // hide the file.
            m_worker->database().setFilePersisted(m_ids.value(words[1]), QString(), true);
            m_worker->database().setFolderPersisted(m_folderId, true);
        } else if (words[0] == QLatin1String("active")) {
            m_worker->scanState().addFile(m_ids.value(words[1]), m_folderId);
        } else if (words[0] == QLatin1String("forced")) {
            forced = true;
        }
    }
    return forced;
}

// The stream layout is fixed: a stored digest must match what any later
// build computes from the same listing.
void TestCompare::digestBytes()
{
    Scan::FolderDigest digest(QStringLiteral("d"));
    digest.addFolder(QStringLiteral("a"));
    digest.addFile(QStringLiteral("b"), 1u, 0x01020304u, qint64(5));
    const QByteArray expected = QByteArray::fromHex("00000002"
                                                    "0064"
                                                    "00000002"
                                                    "0061"
                                                    "00000002"
                                                    "0062"
                                                    "00000001"
                                                    "01020304"
                                                    "0000000000000005");
    QCOMPARE(digest.result(), QCryptographicHash::hash(expected, QCryptographicHash::Md5));
    QCOMPARE(digest.hex(), QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex());
    QCOMPARE(digest.hex().size(), 32);

    // The folder scan's form: the times in the date-time encoding.
    Scan::FolderDigest folderScan(QStringLiteral("d"));
    folderScan.addFile(QStringLiteral("b"),
                       QDateTime::fromSecsSinceEpoch(1, Qt::UTC),
                       QDateTime::fromSecsSinceEpoch(2, Qt::UTC),
                       5);
    QVERIFY(folderScan.result() != digest.result());
}

void TestCompare::compare_data()
{
    // change: the edit of the listing of "/r/d"; setup: what the rows or the
    // tracker hold beforehand; findings sorted; states of rows after;
    // counters "folders files bytes" after a full scan (from zero) and after
    // another scan (from 10 folders, 100 files, 1000 bytes).
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("fullCounts");
    QTest::addColumn<QString>("partCounts");

    QTest::newRow("unchanged folder untouched")
        << ""
        << "" << false << QStringList() << "d=6 a.txt=6 p1.txt=1 p5.txt=5 sub=6"
        << "1 4 100"
        << "11 104 1100";
    QTest::newRow("modified one second later")
        << "time a.txt 201"
        << "" << true << QStringList{"Updated file a.txt"} << "d=5 a.txt=5 p1.txt=1 act.txt=6"
        << "0 4 100"
        << "10 100 1000";
    QTest::newRow("size differs") << "size a.txt 11"
                                  << "" << true << QStringList{"Updated file a.txt"} << "a.txt=5"
                                  << "0 4 101"
                                  << "10 100 1000";
    QTest::newRow("upload failed before")
        << ""
        << "error a.txt" << true << QStringList{"Updated file a.txt"} << "d=5 a.txt=5"
        << "0 4 100"
        << "10 100 1000";
    QTest::newRow("renamed") << "rename a.txt b.txt"
                             << "" << true << QStringList{"Added file b.txt", "Removed file a.txt"}
                             << "a.txt=2 b.txt=1"
                             << "0 4 100"
                             << "10 100 1000";
    QTest::newRow("pending files vanish")
        << "drop p1.txt,drop p5.txt"
        << "" << true << QStringList{"CancelUpload file p1.txt", "CancelUpload file p5.txt"}
        << "p1.txt=3 p5.txt=8"
        << "0 2 50"
        << "10 98 950";
    QTest::newRow("active file vanishes")
        << "drop act.txt"
        << "active act.txt" << true << QStringList() << "act.txt=6"
        << "0 3 60"
        << "10 99 960";
    QTest::newRow("folder becomes a file")
        << "file sub"
        << "" << true << QStringList{"Removed folder sub"} << "sub=2 sub/x=2"
        << "0 4 100"
        << "9 99 995";
    QTest::newRow("file becomes a folder")
        << "folder a.txt"
        << "" << true << QStringList{"Removed file a.txt"} << "a.txt=2"
        << "0 3 90"
        << "10 99 990";
    QTest::newRow("new sub-folder")
        << "folder new"
        << "" << true << QStringList{"Added folder new"} << "new=1 sub=6"
        << "1 4 100"
        << "11 100 1000";
    QTest::newRow("forced with equal digest") << ""
                                              << "forced" << true << QStringList() << "d=5 a.txt=6"
                                              << "0 4 100"
                                              << "10 100 1000";
}

void TestCompare::compare()
{
    QFETCH(QString, change);
    QFETCH(QString, setup);
    QFETCH(bool, changed);
    QFETCH(QStringList, findings);
    QFETCH(QString, states);
    QFETCH(QString, fullCounts);
    QFETCH(QString, partCounts);

    const QString dir = QStringLiteral("/r/d/");
    const bool forced = applySetup(setup);
    const Entries entries = edited(m_base, change);
    const QByteArray digest = digestOf(entries);

    for (const bool full : {true, false}) {
        // Each mode starts from the same rows.
        if (!full) {
            cleanup();
            init();
            applySetup(setup);
        }
        ScanHarness &worker = *m_worker;
        if (full)
            worker.scanCounts().reset(kMountpoint);
        else
            worker.scanCounts().add(kMountpoint, 10, 100, 1000);
        Entries table = entries;
        const auto folder = worker.database().folder(m_folderId);
        QVERIFY(folder);
        const auto result = worker.compareFolder(folder, digest, table, forced, full);

        QCOMPARE(result.changed, changed);
        QCOMPARE(result.state, changed ? 5 : 0);
        QCOMPARE(result.folderRowId, m_folderId);
        QVERIFY(table.isEmpty() || !changed);
        QStringList seen;
        for (const auto &finding : *result.findings) {
            seen << findingText(*finding);
            QCOMPARE(finding->mountpoint, kMountpoint);
            QVERIFY2(finding->id > 0, qPrintable(findingText(*finding)));
            QCOMPARE(finding->parent, m_folderId);
        }
        seen.sort();
        QCOMPARE(seen, findings);
        for (const QString &pair : states.split(QLatin1Char(' '))) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            const QString path = name == QLatin1String("d") ? QStringLiteral("/r/d") : dir + name;
            QCOMPARE(QStringLiteral("%1=%2").arg(name).arg(worker.rowState(path)), pair);
        }
        // An entry in the place of a removed one of the other kind waits for
        // that removal: the folder keeps no digest until it is taken up.
        const bool waits = QByteArray(QTest::currentDataTag()).contains("becomes");
        if (changed)
            QCOMPARE(worker.database().folder(m_folderId)->checksum,
                     waits ? QByteArray() : digest.toHex());
        const ScanCounts::Record counts = worker.scanCounts().record(kMountpoint);
        QCOMPARE(QStringLiteral("%1 %2 %3")
                     .arg(counts.folders)
                     .arg(counts.counts.files)
                     .arg(counts.counts.bytes),
                 full ? fullCounts : partCounts);

        // Every Updated or Added file is held in the tracker until its upload
        // ends; a vanished active file releases its removal then.
        for (const auto &finding : *result.findings) {
            if (finding->kind == Finding::File
                && (finding->action == ScanManagerMessage::Updated
                    || finding->action == ScanManagerMessage::Added))
                QVERIFY(worker.scanState().isFileActive(finding->id));
        }
        if (setup.startsWith(QLatin1String("active"))) {
            worker.scanState().clearFile(m_ids.value(QStringLiteral("act.txt")));
            const QHash<int, int> ready = worker.scanState().takeReadyFileActions();
            QCOMPARE(ready.value(m_ids.value(QStringLiteral("act.txt"))),
                     int(ScanManagerMessage::Removed));
        }
    }
}

// The root of a backup folder keeps its stored digest and is compared row by
// row every time, so that a root with a stale digest cannot hide changes.
void TestCompare::rootIsComparedInFull()
{
    ScanHarness &w = *m_worker;
    Entries entries;
    entries.insert(QStringLiteral("/r/d"), entry(2));
    entries.insert(QStringLiteral("/r/top.txt"), entry(1, 7, 1, 2));
    const auto root = w.database().folder(m_rootId);
    const auto result = w.compareFolder(root, QByteArray(16, 'x'), entries, false, false);
    QVERIFY(result.changed);
    QCOMPARE(result.state, 0);
    QCOMPARE(result.findings->size(), 1);
    QCOMPARE(result.findings->first()->path, QStringLiteral("/r/top.txt"));
    QCOMPARE(result.changedFiles, 1);
    QCOMPARE(result.changedBytes, qint64(7));
    QCOMPARE(w.database().folder(m_rootId)->checksum, QByteArray(""));
    QCOMPARE(w.rowState(QStringLiteral("/r")), 6);
}

// A file whose row cannot be written is not handed on (it would upload
// without a row to record its end).
void TestCompare::failedInsertDropsFinding()
{
    ScanHarness &w = *m_worker;
    QSqlQuery query(w.database().database());
    QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN "
                                      "NEW.path LIKE '%bad%' BEGIN SELECT RAISE(ABORT, 'no'); "
                                      "END")));
    Entries entries = m_base;
    entries.insert(QStringLiteral("/r/d/bad.txt"), entry(1, 1, 1, 1));
    entries.insert(QStringLiteral("/r/d/good.txt"), entry(1, 2, 1, 1));
    const auto result =
        w.compareFolder(w.database().folder(m_folderId), digestOf(entries), entries, false, false);
    QCOMPARE(result.findings->size(), 2);
    for (const auto &finding : *result.findings) {
        if (finding->path == QStringLiteral("/r/d/bad.txt"))
            QCOMPARE(finding->action, int(ScanManagerMessage::PersistedError));
        else
            QCOMPARE(finding->path, QStringLiteral("/r/d/good.txt"));
    }
    QCOMPARE(result.changedFiles, 1);
}

void TestCompare::caseClashes_data()
{
    // change: the edit of the listing of "/r/d" (as in compare); refuse: the
    // files table refuses rows whose path holds "bad"; first: the findings;
    // digestKept: whether the folder keeps the new digest; second: the
    // findings of the comparison after the removals were answered (and the
    // database takes rows again).
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<bool>("digestKept");
    QTest::addColumn<QStringList>("second");

    QTest::newRow("case-only rename: the delete goes first")
        << "rename a.txt A.txt" << false << QStringList{"Removed file a.txt"} << false
        << QStringList{"Added file A.txt"};
    QTest::newRow("case-only rename of a folder")
        << "drop sub,folder Sub" << false << QStringList{"Removed folder sub"} << false
        << QStringList{"Added folder Sub"};
    QTest::newRow("new case twins: one stored, one reported")
        << "file t.txt,file T.txt" << false
        << QStringList{"Added file T.txt", "PersistedError file t.txt"} << true
        << QStringList{"PersistedError file t.txt"};
    QTest::newRow("twin of a stored file reported")
        << "file A.TXT" << false << QStringList{"PersistedError file A.TXT"} << true
        << QStringList{"PersistedError file A.TXT"};
    QTest::newRow("twin of a stored folder reported")
        << "folder SUB" << false << QStringList{"PersistedError folder SUB"} << true
        << QStringList{"PersistedError folder SUB"};
    QTest::newRow("failed file insert: reported, taken by the next scan")
        << "file bad.txt" << true << QStringList{"PersistedError file bad.txt"} << false
        << QStringList{"Added file bad.txt"};
}

// The service tells names apart without letter case: a removal goes out
// before an upload of the same name, and of two names that differ only in
// case one is stored and the other reported. A file whose row cannot be
// written is reported and its folder compared again by the next scan.
void TestCompare::caseClashes()
{
    QFETCH(QString, change);
    QFETCH(bool, refuse);
    QFETCH(QStringList, first);
    QFETCH(bool, digestKept);
    QFETCH(QStringList, second);
    ScanHarness &w = *m_worker;
    if (refuse) {
        QSqlQuery query(w.database().database());
        QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN "
                                          "NEW.path LIKE '%bad%' BEGIN SELECT RAISE(ABORT, "
                                          "'disk full'); END")));
    }
    const Entries entries = edited(m_base, change);
    const QByteArray digest = digestOf(entries);
    auto compare = [&]() -> QStringList {
        Entries table = edited(entries, QString());
        const auto result =
            w.compareFolder(w.database().folder(m_folderId), digest, table, false, false);
        QStringList seen;
        for (const auto &finding : *result.findings) {
            // A reported entry comes with a text and is never handed over.
            const bool reported = finding->action == ScanManagerMessage::PersistedError;
            seen << findingText(*finding)
                        + (reported
                                   && (!finding->note || finding->note->isEmpty()
                                       || finding->id != -1)
                               ? QStringLiteral(" without its text")
                               : QString());
        }
        seen.sort();
        return seen;
    };

    QCOMPARE(compare(), first);
    QCOMPARE(w.database().folder(m_folderId)->checksum, digestKept ? digest.toHex() : QByteArray());

    // The service answers the removals; the disk has room again.
    QList<Scan::ServerResult> answers;
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("sub")}) {
        if (!first.contains(QStringLiteral("Removed file ") + name)
            && !first.contains(QStringLiteral("Removed folder ") + name))
            continue;
        Scan::ServerResult answer;
        answer.rowId = m_ids.value(name);
        answer.isFolder = name == QLatin1String("sub");
        answer.mountpoint = kMountpoint;
        answers.append(answer);
    }
    LogCapture log;
    w.queueNetworkResults(answers);
    w.processResults();
    if (refuse) {
        QSqlQuery query(w.database().database());
        QVERIFY(query.exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    // What waited for an answer has its folder scanned again.
    QCOMPARE(log.count(QStringLiteral("startFolderScan(id: 7, path: [/r/d])")),
             answers.isEmpty() ? 0 : 1);
    QCOMPARE(compare(), second);
    QCOMPARE(w.database().folder(m_folderId)->checksum, digest.toHex());
}

QTEST_GUILESS_MAIN(TestCompare)
#include "tst_compare.moc"

// The three-way comparison of a full confirmation over tiny fixtures: the
// service's listing (R, a liststream reply of the test service), the sync
// database (D, rows) and the disk (F, files), one row per case of the
// decision table and its edge cases. The confirmation runs for real up to
// its plan; the plan is recorded as lines and dropped, so nothing runs.
#include "confirmfixture.h"
#include "confirmrun.h"
#include "mftp/stub.h"
#include "plannedwork.h"
#include "runevent.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "support/remotetree.h"
#include "sync/core/blocks/block.h"
#include "sync/core/blocks/blockindex.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/msynccontext.h"
#include "sync/events/confirmstateplanner.h"
#include "sync/events/massremoval.h"
#include "sync/events/mconfirmstateevent.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

using SyncTest::EventRun;
using TestSupport::RemoteTree;

namespace {

const QString Root = QStringLiteral("/u/Mivra/Sync");
constexpr qint64 Time = 1700000000;

// One entry of a picture: "/dir/" a folder; "/name=content@n" a file with
// that content, modified at Time + n.
struct Entry
{
    QString path;
    bool folder = false;
    QByteArray content;
    qint64 modified = 0;

    explicit Entry(const QString &text)
    {
        folder = text.endsWith(QLatin1Char('/'));
        if (folder) {
            path = text.chopped(1);
            return;
        }
        path = text.section(QLatin1Char('='), 0, 0);
        const QString rest = text.section(QLatin1Char('='), 1);
        content = rest.section(QLatin1Char('@'), 0, 0).toUtf8();
        modified = Time + rest.section(QLatin1Char('@'), 1).toLongLong();
    }
    QString md5() const
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    }
};

} // namespace

class CompareTest : public QObject
{
    Q_OBJECT

    ServiceFixture m_service;
    std::unique_ptr<SyncTest::ConfirmRun> m_run;

    EventRun &run() { return m_run->run; }
    RemoteTree &tree() { return m_service.service.tree(); }
    QString local(const QString &relative) { return run().local(relative); }

    void makeRemote(const QStringList &entryTexts)
    {
        for (const QString &text : entryTexts) {
            const Entry entry(text);
            if (entry.folder) {
                tree().addFolder(Root + entry.path);
                continue;
            }
            RemoteTree::File file;
            file.md5 = entry.md5().toLatin1();
            file.size = entry.content.size();
            file.created = Time;
            file.modified = entry.modified;
            tree().addFile(Root + entry.path, file);
        }
    }
    bool makeDatabase(const QStringList &entryTexts)
    {
        for (const QString &text : entryTexts) {
            const Entry entry(text);
            if (entry.folder) {
                if (!SyncTest::recordFolder(run(), entry.path))
                    return false;
                continue;
            }
            MSync::MSyncFile row{QFileInfo(local(entry.path))};
            row.setRemotePath(Root + entry.path);
            row.setLocalSize(entry.content.size());
            row.setRemoteSize(entry.content.size());
            row.setModified(entry.modified);
            row.setCreated(Time);
            row.setChecksum(entry.md5());
            row.setRevision(1);
            row.setState(MSync::UpdatedFileState);
            row.setFolderId(run().context->folderCache->parentFolderId(local(entry.path)));
            if (!run().context->database->insertFile(row))
                return false;
        }
        return true;
    }
    // Runs a full confirmation with the user's answer, its plan left to it
    // (the planned work into *lines when asked for); whether it succeeded.
    bool confirmWith(const MSync::RemovalAnswer &answer, QStringList *lines = nullptr)
    {
        QStringList planned;
        MSync::MConfirmStateEvent event(QUuid::createUuid(), answer);
        event.setPlanner(std::make_unique<SyncTest::RecordingPlanner>(run().root(),
                                                                      &planned,
                                                                      QStringList(),
                                                                      false));
        const bool succeeded = SyncTest::runEvent(event) && event.succeeded();
        if (lines)
            *lines = planned;
        return succeeded;
    }
    // The files among the entries as a removal question names them: by
    // their service paths for removals here, else by their paths here.
    QStringList toldOf(const QStringList &entryTexts, bool atService)
    {
        QStringList told;
        for (const QString &text : entryTexts) {
            const Entry entry(text);
            if (!entry.folder)
                told << (atService ? local(entry.path) : Root + entry.path);
        }
        told.sort();
        return told;
    }
    bool makeDisk(const QStringList &entryTexts)
    {
        // The database's folders were made on disk as well: the disk is
        // what the case says, nothing more.
        if (!QDir(run().root()).removeRecursively() || !QDir().mkpath(run().root()))
            return false;
        for (const QString &text : entryTexts) {
            const Entry entry(text);
            if (entry.folder ? !QDir().mkpath(local(entry.path))
                             : !SyncTest::putFile(run(), entry.path, entry.content, entry.modified))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        Mftp::start_worker();
    }
    void init()
    {
        m_service.reset();
        tree().clear();
        tree().addMountpoint(Root);
        m_run = std::make_unique<SyncTest::ConfirmRun>(m_service.base());
        QVERIFY(run().isValid());
    }
    void cleanup()
    {
        MSync::BlockIndex::destroyInstance();
        m_run.reset();
    }
    void cleanupTestCase() { Mftp::stop_worker(); }

    void compare_data();
    void compare();
    void massRemovalThreshold_data();
    void massRemovalThreshold();
    void massRemoval_data();
    void massRemoval();
    void massRemovalPlanGone();
    void removalAnswerCoversTheFilesTold();
    void awayMountFolder_data();
    void awayMountFolder();
};

void CompareTest::compare_data()
{
    QTest::addColumn<QStringList>("remote");
    QTest::addColumn<QStringList>("database");
    QTest::addColumn<QStringList>("disk");
    QTest::addColumn<QString>("special");
    QTest::addColumn<QStringList>("planned");

    const QStringList none;
    const QString f = QStringLiteral("/f.txt=aaaa@1");
    // Folders: the decision table, one row per case.
    QTest::newRow("folder everywhere")
        << QStringList{"/d/"} << QStringList{"/d/"} << QStringList{"/d/"} << QString() << none;
    QTest::newRow("folder new on disk")
        << none << none << QStringList{"/d/"} << QString() << QStringList{"ladd /d"};
    QTest::newRow("folder gone from disk and service")
        << none << QStringList{"/d/"} << none << QString() << QStringList{"ldel /d", "rdel /d"};
    QTest::newRow("folder gone from disk")
        << QStringList{"/d/"} << QStringList{"/d/"} << none << QString() << QStringList{"ldel /d"};
    QTest::newRow("folder gone from service")
        << none << QStringList{"/d/"} << QStringList{"/d/"} << QString() << QStringList{"rdel /d"};
    QTest::newRow("folder new on service")
        << QStringList{"/d/"} << none << none << QString() << QStringList{"radd /d"};
    QTest::newRow("folder new on both sides")
        << QStringList{"/d/"} << none << QStringList{"/d/"} << QString() << none;
    QTest::newRow("folder renamed in letter case here")
        << QStringList{"/Dir/"} << QStringList{"/Dir/"} << QStringList{"/dir/"} << QString()
        << QStringList{"lmove /Dir > /dir"};
    QTest::newRow("folder renamed in letter case on the service")
        << QStringList{"/dir/"} << QStringList{"/Dir/"} << QStringList{"/Dir/"} << QString()
        << QStringList{"rmove Move /dir > /Dir"};
    // Files.
    QTest::newRow("file everywhere")
        << QStringList{f} << QStringList{f} << QStringList{f} << QString() << none;
    QTest::newRow("file gone from disk")
        << QStringList{f} << QStringList{f} << none << QString() << QStringList{"ldel /f.txt"};
    QTest::newRow("file new on disk")
        << none << none << QStringList{f} << QString() << QStringList{"upload /f.txt"};
    QTest::newRow("file changed on disk")
        << QStringList{f} << QStringList{f} << QStringList{"/f.txt=aaaaa@2"} << QString()
        << QStringList{"upload /f.txt"};
    QTest::newRow("file gone from service")
        << none << QStringList{f} << QStringList{f} << QString() << QStringList{"rdel /f.txt"};
    QTest::newRow("file new on service")
        << QStringList{f} << none << none << QString() << QStringList{"download /f.txt"};
    QTest::newRow("file changed on both sides")
        << QStringList{"/f.txt=bbbbbb@3"} << QStringList{f} << QStringList{"/f.txt=aaaaa@2"}
        << QString() << QStringList{"conflict /f.txt"};
    // The edge cases.
    QTest::newRow("Report.txt renamed report.txt")
        << QStringList{"/Report.txt=aaaa@1"} << QStringList{"/Report.txt=aaaa@1"}
        << QStringList{"/report.txt=aaaa@1"} << QString()
        << QStringList{"lmove /Report.txt > /report.txt"};
    // The service takes the two names for one: the second stays here
    // (reported), never uploaded over the first.
    QTest::newRow("both names present")
        << QStringList{"/Report.txt=aaaa@1"} << QStringList{"/Report.txt=aaaa@1"}
        << QStringList{"/Report.txt=aaaa@1", "/report.txt=aaaa@1"} << QString() << none;
    // The same for a folder: the second name and what lies in it stay here,
    // whichever name sorts first; a full confirmation that makes the folder
    // known must not hand it the service's item.
    QTest::newRow("both names of a folder present")
        << QStringList{"/dir/", "/dir/f.txt=aaaa@1"} << QStringList{"/dir/", "/dir/f.txt=aaaa@1"}
        << QStringList{"/dir/", "/dir/f.txt=aaaa@1", "/DIR/", "/DIR/g.txt=bb@1"} << QString()
        << QStringList{"ladd /DIR"};
    // Two rows for one item at the service: the second name's file was
    // recorded too (its upload landed on the first's item, spelled as the
    // service had it; a download then made the first name beside it). The
    // row spelled as the service lists it holds the item; the other file is
    // the second of a pair, kept here: its row goes, and nothing is deleted
    // for it on either side.
    const QStringList twinRows{"/d/", "/d/con=same@1", "/d/CON=same@1"};
    QTest::newRow("a kept twin recorded beside its sibling")
        << QStringList{"/d/", "/d/con=same@1"} << twinRows << twinRows << "twin /d/CON"
        << none;
    QTest::newRow("a kept twin recorded beside its sibling, the twin's file gone")
        << QStringList{"/d/", "/d/con=same@1"} << twinRows << QStringList{"/d/", "/d/con=same@1"}
        << "twin /d/CON" << none;
    QTest::newRow("a kept twin recorded beside its sibling, listed as the twin")
        << QStringList{"/d/", "/d/CON=same@1"} << twinRows << twinRows << "twin /d/con"
        << none;
    // Gone at the service: the file of the row kept (the name sorting first)
    // follows; the twin stays here.
    QTest::newRow("a kept twin recorded beside its sibling, the item gone at the service")
        << QStringList{"/d/"} << twinRows << twinRows << "twin /d/con"
        << QStringList{"rdel /d/CON"};
    QTest::newRow("edit keeping size and second")
        << QStringList{f} << QStringList{f} << QStringList{"/f.txt=bbbb@1"} << QString() << none;
    QTest::newRow("remote MD5 changed at equal size")
        << QStringList{"/f.txt=bbbb@1"} << QStringList{f} << QStringList{f} << QString()
        << QStringList{"download /f.txt"};
    QTest::newRow("remote times changed only")
        << QStringList{"/f.txt=aaaa@9"} << QStringList{f} << QStringList{f} << QString() << none;
    QTest::newRow("two Cyrillic names copied with their time")
        << none << none
        << QStringList{QString::fromUtf8("/отчёт.txt=same@1"),
                       QString::fromUtf8("/отчет.txt=same@1")}
        << QString()
        << QStringList{QString::fromUtf8("upload /отчет.txt"),
                       QString::fromUtf8("upload /отчёт.txt")};
    // The share list puts the share's folder in the cache before the
    // database is read.
    QTest::newRow("dotfile naming its own folder")
        << QStringList{"/s/"} << none << QStringList{"/s/"} << "dotfile /s" << none;
    // Deleted here while another device made a folder with a file in it: the
    // delete is planned (the reduction after the plan keeps the folder for
    // the new file and deletes only what this side had). Planning makes no
    // folder on disk: one made for the download was taken for the folder
    // still there, and the user's delete was dropped.
    QTest::newRow("folder deleted here, a folder new at the service in it")
        << QStringList{"/d/", "/d/a.txt=aaaa@1", "/d/s/", "/d/s/n.txt=bb@2"}
        << QStringList{"/d/", "/d/a.txt=aaaa@1"} << none << QString()
        << QStringList{"download /d/s/n.txt", "ldel /d", "radd /d/s"};
    QTest::newRow("folder tree deleted on the service")
        << none << QStringList{"/a/", "/a/b/"} << QStringList{"/a/", "/a/b/"} << QString()
        << QStringList{"rdel /a"};
    // A folder renamed here while the service was away.
    const QStringList old{"/old/", "/old/f.txt=aaaa@1", "/old/s/", "/old/s/g.txt=bb@2"};
    QTest::newRow("folder renamed while unsent")
        << old << old << QStringList{"/new/", "/new/f.txt=aaaa@1", "/new/s/", "/new/s/g.txt=bb@2"}
        << QString() << QStringList{"lmove /old > /new"};
    QTest::newRow("folder renamed and a file changed")
        << old << old << QStringList{"/new/", "/new/f.txt=aaaa@1", "/new/s/", "/new/s/g.txt=bbb@3"}
        << QString()
        << QStringList{"ladd /new", "ladd /new/s", "ldel /old", "upload /new/f.txt",
                       "upload /new/s/g.txt"};
    // ... and it held a letter-case pair: both names are new here and tie
    // on what the engine knows of them. The one whose name, size and time
    // the file gone from the old folder has is that file moved: it goes on
    // holding the item at the service, and the other, the kept one, stays
    // kept here, although its name sorts first.
    QTest::newRow("folder renamed and a file changed, a letter-case pair in it")
        << QStringList(old + QStringList{"/old/case.txt=cc@4"})
        << QStringList(old + QStringList{"/old/case.txt=cc@4"})
        << QStringList{"/new/",
                       "/new/f.txt=aaaa@1",
                       "/new/s/",
                       "/new/s/g.txt=bbb@3",
                       "/new/case.txt=cc@4",
                       "/new/CASE.TXT=kept@5"}
        << "kept /new/CASE.TXT"
        << QStringList{"ladd /new",
                       "ladd /new/s",
                       "ldel /old",
                       "upload /new/case.txt",
                       "upload /new/f.txt",
                       "upload /new/s/g.txt"};
    // ... moved below folders made for it: the folders are made, the
    // folder itself moves with its files.
    QTest::newRow("folder moved into a new folder while unsent")
        << old << old
        << QStringList{"/n/", "/n/new/", "/n/new/f.txt=aaaa@1", "/n/new/s/", "/n/new/s/g.txt=bb@2"}
        << QString() << QStringList{"ladd /n", "lmove /old > /n/new"};
    QTest::newRow("folder moved two new folders down while unsent")
        << old << old
        << QStringList{"/n/",
                       "/n/i/",
                       "/n/i/new/",
                       "/n/i/new/f.txt=aaaa@1",
                       "/n/i/new/s/",
                       "/n/i/new/s/g.txt=bb@2"}
        << QString() << QStringList{"ladd /n", "ladd /n/i", "lmove /old > /n/i/new"};
    // The new folder holds a file more than the old one: no move is taken
    // from it, nor from the folder above it.
    QTest::newRow("folder moved into a new folder with more in it while unsent")
        << old << old
        << QStringList{"/n/",
                       "/n/new/",
                       "/n/new/f.txt=aaaa@1",
                       "/n/new/s/",
                       "/n/new/s/g.txt=bb@2",
                       "/n/new/x.txt=cc@4"}
        << QString()
        << QStringList{"ladd /n",
                       "ladd /n/new",
                       "ladd /n/new/s",
                       "ldel /old",
                       "upload /n/new/f.txt",
                       "upload /n/new/s/g.txt",
                       "upload /n/new/x.txt"};
    // ... while another device stored a file below its old name: the move
    // carries that file at the service, and it is fetched into the new name.
    QTest::newRow("folder renamed while unsent, a file new below it on the service")
        << QStringList(old + QStringList{"/old/n.txt=cc@4"}) << old
        << QStringList{"/new/", "/new/f.txt=aaaa@1", "/new/s/", "/new/s/g.txt=bb@2"} << QString()
        << QStringList{"download /new/n.txt", "lmove /old > /new"};
    // A folder renamed elsewhere while this engine did not hear of it.
    const QStringList renamed{"/new/", "/new/f.txt=aaaa@1", "/new/s/", "/new/s/g.txt=bb@2"};
    QTest::newRow("folder renamed on the service while away")
        << renamed << old << old << QString() << QStringList{"rmove Move /new > /old"};
    // ... moved below folders made for it: the folders are made, the
    // folder itself moves with its files.
    QTest::newRow("folder moved on the service into a new folder while away")
        << QStringList{"/n/", "/n/new/", "/n/new/f.txt=aaaa@1", "/n/new/s/", "/n/new/s/g.txt=bb@2"}
        << old << old << QString() << QStringList{"radd /n", "rmove Move /n/new > /old"};
    QTest::newRow("folder moved on the service two new folders down while away")
        << QStringList{"/n/",
                       "/n/i/",
                       "/n/i/new/",
                       "/n/i/new/f.txt=aaaa@1",
                       "/n/i/new/s/",
                       "/n/i/new/s/g.txt=bb@2"}
        << old << old << QString()
        << QStringList{"radd /n", "radd /n/i", "rmove Move /n/i/new > /old"};
    // Two new folders hold the old one's files: the first by name is the
    // move, whatever the order of a hash, so every copy plans the same.
    QTest::newRow("folder on the service at two new names while away")
        << QStringList{"/b/",
                       "/b/f.txt=aaaa@1",
                       "/b/s/",
                       "/b/s/g.txt=bb@2",
                       "/c/",
                       "/c/f.txt=aaaa@1",
                       "/c/s/",
                       "/c/s/g.txt=bb@2"}
        << old << old << QString()
        << QStringList{"download count 2", "radd /c", "radd /c/s", "rmove Move /b > /old"};
    // The new folder holds a file more than the old one (written into it
    // there since): still the old folder moved, the new file downloaded into
    // it after the move.
    QTest::newRow("folder moved on the service into a new folder with more in it")
        << QStringList{"/n/",
                       "/n/new/",
                       "/n/new/f.txt=aaaa@1",
                       "/n/new/s/",
                       "/n/new/s/g.txt=bb@2",
                       "/n/new/x.txt=cc@4"}
        << old << old << QString()
        << QStringList{"download /n/new/x.txt", "radd /n", "rmove Move /n/new > /old"};
    // One of the old folder's files changed there: not the folder the move
    // carries.
    QTest::newRow("folder moved on the service into a new folder, a file of it other there")
        << QStringList{"/n/",
                       "/n/new/",
                       "/n/new/f.txt=aaaa@1",
                       "/n/new/s/",
                       "/n/new/s/g.txt=cc@4",
                       "/n/new/x.txt=cc@4"}
        << old << old << QString()
        << QStringList{"download /n/new/f.txt",
                       "download /n/new/s/g.txt",
                       "download /n/new/x.txt",
                       "radd /n",
                       "radd /n/new",
                       "radd /n/new/s",
                       "rdel /old"};
    QTest::newRow("folder renamed on the service and a file changed there")
        << QStringList{"/new/", "/new/f.txt=aaaa@1", "/new/s/", "/new/s/g.txt=bbb@3"} << old << old
        << QString()
        << QStringList{"download /new/f.txt",
                       "download /new/s/g.txt",
                       "radd /new",
                       "radd /new/s",
                       "rdel /old"};
    // Still a rename: the folder moves here with the file changed here,
    // whose upload, planned under the old name, follows the move once it
    // is done.
    QTest::newRow("folder renamed on the service and a file changed here")
        << renamed << old
        << QStringList{"/old/", "/old/f.txt=aaaa@1", "/old/s/", "/old/s/g.txt=bbb@3"} << QString()
        << QStringList{"rmove Move /new > /old", "upload /old/s/g.txt"};
    // A file deleted here keeps the two folders apart.
    QTest::newRow("folder renamed on the service and a file deleted here")
        << renamed << old << QStringList{"/old/", "/old/f.txt=aaaa@1", "/old/s/"} << QString()
        << QStringList{"download /new/f.txt",
                       "download /new/s/g.txt",
                       "ldel /old/s/g.txt",
                       "radd /new",
                       "radd /new/s",
                       "rdel /old"};
    QTest::newRow("upload block under a folder missing on the service")
        << none << QStringList{"/b/"} << QStringList{"/b/", "/b/x.txt=new@1"} << "block /b/x.txt"
        << QStringList{"upload /b/x.txt"};
}

void CompareTest::compare()
{
    QFETCH(QStringList, remote);
    QFETCH(QStringList, database);
    QFETCH(QStringList, disk);
    QFETCH(QString, special);
    QFETCH(QStringList, planned);

    makeRemote(remote);
    QVERIFY(makeDatabase(database));
    QVERIFY(makeDisk(disk));
    const QString what = special.section(QLatin1Char(' '), 0, 0);
    const QString where = special.section(QLatin1Char(' '), 1);
    if (what == QLatin1String("dotfile")) {
        // A share of this sync folder whose dotfile records the folder itself.
        tree().addShare(QStringLiteral("s-1"), {Root + where, QStringLiteral("u"), {}});
        const MSync::SharedFolder share(QStringLiteral("s-1"),
                                        local(where),
                                        Root + where,
                                        QStringLiteral("u"),
                                        {});
        QVERIFY(SyncTest::putFile(run(), where + QStringLiteral("/.mivracloud"), share.toBytes()));
    } else if (what == QLatin1String("block")) {
        QVERIFY(MSync::BlockIndex::init(run().context));
        MSync::BlockIndex::add(MSync::Block(MSync::BlockedUploadFile, local(where)));
        QVERIFY(MSync::BlockIndex::hasUploadBlockUnder(local(QStringLiteral("/b"))));
    }
    const int rowsBefore = run().context->database->getAllFiles().size();

    QStringList lines;
    auto *event = new MSync::MConfirmStateEvent(QUuid::createUuid(), this);
    event->setPlanner(std::make_unique<SyncTest::RecordingPlanner>(run().root(),
                                                                   &lines,
                                                                   SyncTest::namedPaths(planned)));
    QVERIFY(SyncTest::runEvent(*event));
    QVERIFY(event->succeeded());
    delete event;
    QVERIFY2(lines == planned,
             qPrintable(QStringLiteral("planned: [%1], expected: [%2]")
                            .arg(lines.join(QStringLiteral("; ")), planned.join(QStringLiteral("; ")))));
    if (what == QLatin1String("twin")) {
        // The twin's row went, and only it; its file was left alone.
        QVERIFY(!run().context->database->getFileByLocalPath(local(where)).isValid());
        QCOMPARE(run().context->database->getAllFiles().size(), rowsBefore - 1);
        QCOMPARE(QFileInfo::exists(local(where)), disk.contains(where + QStringLiteral("=same@1")));
    }
    if (what == QLatin1String("kept")) {
        // The uploads that follow keep that name out for its twin.
        const QString twin = where.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')
                             + where.section(QLatin1Char('/'), -1).toLower();
        QCOMPARE(MSync::case_twin_holding(*run().context, local(where)), local(twin));
        QCOMPARE(MSync::case_twin_holding(*run().context, local(twin)), QString());
    }
}

void CompareTest::massRemovalThreshold_data()
{
    QTest::addColumn<qint64>("removing");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("held");

    QTest::newRow("nothing synchronised") << qint64(0) << qint64(0) << false;
    QTest::newRow("nothing removed") << qint64(0) << qint64(500) << false;
    QTest::newRow("the only file") << qint64(1) << qint64(1) << false;
    QTest::newRow("every file of three") << qint64(3) << qint64(3) << false;
    QTest::newRow("every file of nine") << qint64(9) << qint64(9) << false;
    QTest::newRow("every file of ten") << qint64(10) << qint64(10) << true;
    QTest::newRow("every file") << qint64(200) << qint64(200) << true;
    QTest::newRow("a few of many") << qint64(3) << qint64(500) << false;
    QTest::newRow("most of a small folder") << qint64(60) << qint64(61) << false;
    QTest::newRow("half exactly") << qint64(100) << qint64(200) << false;
    QTest::newRow("more than half, 100") << qint64(100) << qint64(199) << true;
    QTest::newRow("more than half, 99") << qint64(99) << qint64(150) << false;
}

void CompareTest::massRemovalThreshold()
{
    QFETCH(qint64, removing);
    QFETCH(qint64, total);
    QFETCH(bool, held);
    QCOMPARE(MSync::isMassRemoval(removing, total), held);
}

namespace {

// The synchronised files of a mass-removal case: "/f<i>.txt" at the root
// and the last one in the folder "/d".
QStringList syncedFiles(int files)
{
    QStringList synced{QStringLiteral("/d/")};
    for (int i = 0; i + 1 < files; ++i)
        synced << QStringLiteral("/f%1.txt=file %1@1").arg(i);
    synced << QStringLiteral("/d/b.txt=file b@1");
    return synced;
}

// The relative paths of the files among the entries.
QStringList filePaths(const QStringList &entries)
{
    QStringList paths;
    for (const QString &entry : entries) {
        if (!entry.endsWith(QLatin1Char('/')))
            paths << entry.section(QLatin1Char('='), 0, 0);
    }
    return paths;
}

// The planned lines as kinds and counts: "download 11, radd 1".
QString planKinds(const QStringList &lines)
{
    QMap<QString, int> kinds;
    for (const QString &line : lines)
        ++kinds[line.section(QLatin1Char(' '), 0, 0)];
    QStringList counted;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        counted << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return counted.join(QLatin1String(", "));
}

} // namespace

// Every synchronised file gone from one side: the service lists none of
// them (the plan would remove them here), or the disk holds none of them,
// as with a sync folder emptied while the program was stopped (the plan
// would delete them at the service). At and above the floor the plan is
// held and the user asked, whichever side; the confirmation the answer
// starts keeps the files (their rows forgotten, it uploads or downloads
// them again) or removes them. Below the floor nothing is asked.
void CompareTest::massRemoval_data()
{
    QTest::addColumn<bool>("atService");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("oneLeft");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("planned");

    const int none = MSync::RemovalAnswer::Unanswered;
    const int keep = MSync::RemovalAnswer::Keep;
    const int remove = MSync::RemovalAnswer::Remove;
    for (const bool atService : {false, true}) {
        const char *side = atService ? "missing here" : "missing at the service";
        const QString removed = atService ? QStringLiteral("ldel") : QStringLiteral("rdel");
        QTest::addRow("%s, unanswered", side) << atService << 12 << false << none << QString();
        QTest::addRow("%s, at the floor", side) << atService << 10 << false << none << QString();
        QTest::addRow("%s, below the floor", side)
            << atService << 9 << false << none << removed + QStringLiteral(" 9");
        QTest::addRow("%s, removed", side)
            << atService << 12 << false << remove << removed + QStringLiteral(" 12");
    }
    QTest::newRow("missing at the service, kept")
        << false << 12 << false << keep << QStringLiteral("ladd 1, upload 12");
    QTest::newRow("missing at the service, kept, one still listed")
        << false << 12 << true << keep << QStringLiteral("ladd 1, upload 11");
    QTest::newRow("missing here, kept")
        << true << 12 << false << keep << QStringLiteral("download 12, radd 1");
    QTest::newRow("missing here, kept, one still on disk")
        << true << 12 << true << keep << QStringLiteral("download 11, radd 1");
}

void CompareTest::massRemoval()
{
    QFETCH(bool, atService);
    QFETCH(int, files);
    QFETCH(bool, oneLeft);
    QFETCH(int, answer);
    QFETCH(QString, planned);

    const QStringList synced = syncedFiles(files);
    const QStringList left{QStringLiteral("/f0.txt=file 0@1")};
    makeRemote(atService ? synced : oneLeft ? left : QStringList());
    QVERIFY(makeDatabase(synced));
    QVERIFY(makeDisk(atService ? (oneLeft ? left : QStringList()) : synced));
    const int rows = run().context->database->getAllFiles().size();
    QCOMPARE(rows, files);
    QSignalSpy asked(&m_run->manager, &MSync::MSyncManager::removal_question);

    MSync::RemovalAnswer said;
    said.setWord(atService ? MSync::RemovalSide::AtService : MSync::RemovalSide::Here,
                 MSync::RemovalAnswer::Word(answer),
                 toldOf(synced, atService));
    const bool held = planned.isEmpty();
    QStringList lines;
    auto *event = new MSync::MConfirmStateEvent(QUuid::createUuid(), said, this);
    event->setPlanner(std::make_unique<SyncTest::RecordingPlanner>(run().root(),
                                                                   &lines,
                                                                   filePaths(synced),
                                                                   !held));
    QVERIFY(SyncTest::runEvent(*event));
    QCOMPARE(event->succeeded(), !held);
    delete event;
    if (held) {
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().at(1).toBool(), atService);
        QCOMPARE(asked.first().at(2).toLongLong(), qint64(files));
        QCOMPARE(asked.first().at(3).toLongLong(), qint64(files));
        QVERIFY(m_run->manager.isWaitingForRemovalAnswer());
        // Nothing touched: the files where they were, every row kept.
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("/d/b.txt"))), !atService);
        QCOMPARE(run().context->database->getAllFiles().size(), rows);
        return;
    }
    QCOMPARE(asked.size(), 0);
    QCOMPARE(planKinds(lines), planned);
    // Kept files lose their rows first: the transfers that bring them back
    // record them again.
    const int kept = answer == MSync::RemovalAnswer::Keep ? files - (oneLeft ? 1 : 0) : 0;
    QCOMPARE(run().context->database->getAllFiles().size(), rows - kept);
}

// A held question whose plan is gone (the next confirmation finds the
// files listed again) is taken back. The user's "remove" covers the
// removals told of: a plan that grew since is held and asked again.
void CompareTest::massRemovalPlanGone()
{
    const QStringList synced = syncedFiles(12);
    QVERIFY(makeDatabase(synced));
    QVERIFY(makeDisk(synced));
    MSync::MSyncManager &manager = m_run->manager;
    QSignalSpy asked(&manager, &MSync::MSyncManager::removal_question);
    QSignalSpy withdrawn(&manager, &MSync::MSyncManager::removal_withdrawn);
    const auto confirm = [this](const MSync::RemovalAnswer &answer) {
        QStringList lines;
        return confirmWith(answer, &lines) && lines.isEmpty();
    };
    QVERIFY(!confirm(MSync::RemovalAnswer()));
    QCOMPARE(asked.size(), 1);
    const quint64 question = manager.removalQuestion();
    QCOMPARE(asked.first().at(0).toULongLong(), question);
    makeRemote(synced);
    QVERIFY(confirm(MSync::RemovalAnswer()));
    QVERIFY(!manager.isWaitingForRemovalAnswer());
    QCOMPARE(withdrawn.size(), 1);
    QCOMPARE(withdrawn.first().at(0).toULongLong(), question);

    tree().clear();
    tree().addMountpoint(Root);
    MSync::RemovalAnswer fewer;
    fewer.setWord(MSync::RemovalSide::Here,
                  MSync::RemovalAnswer::Remove,
                  toldOf(synced, false).mid(1));
    QVERIFY(!confirm(fewer));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().at(2).toLongLong(), qint64(12));
    QVERIFY(manager.removalQuestion() > question);
    QVERIFY(QFileInfo::exists(local(QStringLiteral("/d/b.txt"))));
}

// The user's "remove" is about the files the user was told of, not about
// their number: a plan that would remove as many files, but another among
// them (one of those told of synchronised no more, another one since), is
// held and asked about again, and nothing is removed. One that removes only
// files told of runs.
void CompareTest::removalAnswerCoversTheFilesTold()
{
    const QStringList synced = syncedFiles(12);
    QVERIFY(makeDatabase(synced));
    QVERIFY(makeDisk(synced));
    MSync::MSyncManager &manager = m_run->manager;
    QSignalSpy asked(&manager, &MSync::MSyncManager::removal_question);
    QVERIFY(!confirmWith(MSync::RemovalAnswer()));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.last().at(2).toLongLong(), qint64(12));
    MSync::RemovalAnswer said;
    said.setWord(MSync::RemovalSide::Here, MSync::RemovalAnswer::Remove, toldOf(synced, false));

    // Before the answer is carried out, f10.txt is deleted here and g.txt,
    // synchronised meanwhile, is gone from the service as well.
    QVERIFY(run().context->database->deleteFileByLocalPath(local(QStringLiteral("/f10.txt"))));
    QVERIFY(QFile::remove(local(QStringLiteral("/f10.txt"))));
    const QStringList other{QStringLiteral("/g.txt=file g@1")};
    QVERIFY(makeDatabase(other));
    QVERIFY(SyncTest::putFile(run(), QStringLiteral("/g.txt"), "file g", Time + 1));
    QVERIFY(!confirmWith(said));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().at(2).toLongLong(), qint64(12));
    QVERIFY(QFileInfo::exists(local(QStringLiteral("/g.txt"))));
    QVERIFY(QFileInfo::exists(local(QStringLiteral("/f0.txt"))));

    // g.txt is listed again: what is left to remove was told of.
    makeRemote(other);
    QVERIFY(confirmWith(said));
    QCOMPARE(asked.size(), 2);
    QVERIFY(QFileInfo::exists(local(QStringLiteral("/g.txt"))));
    QVERIFY(!QFileInfo::exists(local(QStringLiteral("/f0.txt"))));
}

// A recorded mount folder whose drive is away keeps its files at the
// service, and the user is told which folder and how many files. Once the
// user says it is gone its record goes (the manager's part), and the
// confirmation that word starts deletes its files at the service, unasked
// even where they are every synchronised file.
void CompareTest::awayMountFolder_data()
{
    QTest::addColumn<bool>("mountPointLeft");
    QTest::addColumn<bool>("everyFile");

    QTest::newRow("empty mount point left") << true << false;
    QTest::newRow("mount point deleted") << false << false;
    QTest::newRow("every synchronised file below it") << true << true;
}

void CompareTest::awayMountFolder()
{
    QFETCH(bool, mountPointLeft);
    QFETCH(bool, everyFile);

    QStringList below{QStringLiteral("/m/")};
    for (int i = 0; i < 12; ++i)
        below << QStringLiteral("/m/p%1.jpg=photo %1@1").arg(i);
    const QStringList outside{QStringLiteral("/a.txt=aaaa@1")};
    const QStringList synced = everyFile ? below : outside + below;
    makeRemote(synced);
    QVERIFY(makeDatabase(synced));
    QStringList disk = everyFile ? QStringList() : outside;
    if (mountPointLeft)
        disk << QStringLiteral("/m/");
    QVERIFY(makeDisk(disk));
    const QString folder = local(QStringLiteral("/m"));
    QVERIFY(run().context->database->setMountFolder(folder, true));
    QSignalSpy away(&m_run->manager, &MSync::MSyncManager::folder_away);
    QSignalSpy asked(&m_run->manager, &MSync::MSyncManager::removal_question);

    // Away: nothing planned below it, the user told.
    QStringList lines;
    auto *event = new MSync::MConfirmStateEvent(QUuid::createUuid(), this);
    event->setPlanner(std::make_unique<SyncTest::RecordingPlanner>(run().root(), &lines));
    QVERIFY(SyncTest::runEvent(*event));
    QVERIFY(event->succeeded());
    delete event;
    QCOMPARE(lines, QStringList());
    QCOMPARE(away.size(), 1);
    QCOMPARE(away.first().at(0).toString(), folder);
    QCOMPARE(away.first().at(1).toLongLong(), qint64(12));

    // The user's word: the folder is an ordinary one again, and its files
    // are deleted at the service.
    QVERIFY(run().context->database->setMountFolder(folder, false));
    MSync::RemovalAnswer gone;
    gone.goneFolders << folder;
    event = new MSync::MConfirmStateEvent(QUuid::createUuid(), gone, this);
    event->setPlanner(std::make_unique<SyncTest::RecordingPlanner>(run().root(), &lines));
    QVERIFY(SyncTest::runEvent(*event));
    QVERIFY(event->succeeded());
    delete event;
    QCOMPARE(asked.size(), 0);
    QVERIFY2(lines.contains(mountPointLeft ? QStringLiteral("ldel /m/p0.jpg")
                                           : QStringLiteral("ldel /m")),
             qPrintable(lines.join(QLatin1String("; "))));
    for (const QString &line : qAsConst(lines))
        QVERIFY2(line.startsWith(QLatin1String("ldel /m")), qPrintable(line));
}

QTEST_GUILESS_MAIN(CompareTest)
#include "tst_compare.moc"

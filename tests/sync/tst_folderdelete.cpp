// A folder deleted here while another device wrote into it at the service:
// the local delete event against the test service and the download manager.
// The delete takes away only what this computer had seen of the folder (a
// file whose row holds the service's checksum, a folder the folder cache
// knows); what it never saw (a file uploaded since, or changed since) stays
// at the service and comes back here, in the folder made again.
#include "downloadrun.h"
#include "mftp/stub.h"
#include "servicedownloads.h"
#include "postlines.h"
#include "servicefixture.h"
#include "support/remotetree.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/events/mlocaldeleteevent.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QUrlQuery>

using SyncTest::DownloadRun;
using TestSupport::Fault;

class FolderDeleteTest : public QObject
{
    Q_OBJECT

    DownloadRun d;
    ServiceFixture m_service;
    std::unique_ptr<Downloadmanager> m_downloads;

    // The file stored on the service by another device.
    void store(const QString &relative, const QByteArray &bytes)
    {
        if (!m_service.service.putFile(QStringLiteral("u/Mivra/Sync/") + relative, bytes))
            qFatal("cannot store %s", qPrintable(relative));
        TestSupport::RemoteTree::File record;
        record.md5 = DownloadRun::md5(bytes).toUtf8();
        record.size = bytes.size();
        record.modified = 1500000000;
        m_service.service.tree().addFile(DownloadRun::remote(relative), record);
    }
    // The service's spelling of a path: its names in composed form.
    static QString atService(const QString &relative)
    {
        return relative.normalized(QString::NormalizationForm_C);
    }
    // The file synced here (relative: as the disk spells it) and at the
    // service: the same bytes on both sides and an Updated row.
    bool synced(const QString &relative, const QByteArray &bytes)
    {
        store(atService(relative), bytes);
        SyncManagerMessage::SyncFile record = d.record(relative, bytes);
        record.remotepath = DownloadRun::remote(atService(relative));
        return d.seed(record, bytes);
    }
    // Whether the service holds the file, not deleted.
    bool live(const QString &relative)
    {
        TestSupport::RemoteTree::File file;
        return m_service.service.tree().hasFile(DownloadRun::remote(relative), &file) && !file.deleted;
    }
    bool liveFolder(const QString &relative)
    {
        bool deleted = true;
        return m_service.service.tree().hasFolder(DownloadRun::remote(relative), &deleted) && !deleted;
    }
    // The deletes the service got, "<path below the sync area> <dl or dlDir>".
    QStringList deletes() const
    {
        QStringList lines;
        for (QString line : SyncTest::postLines(m_service.service)) {
            for (const char *action : {" dl=true", " dlDir=true"}) {
                if (line.endsWith(QLatin1String(action)))
                    lines << line.mid(QStringLiteral("/mfs/u/Mivra/Sync/").size()).chopped(5);
            }
        }
        lines.sort();
        return lines;
    }
    // Every file below the sync folder, relative.
    QStringList localFiles() const
    {
        QStringList files;
        QDirIterator it(d.run->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(d.run->root().size() + 1);
        files.sort();
        return files;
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
        m_service.service.tree().clear();
        QVERIFY(d.open());
        d.run->context->blackList = std::make_shared<MSync::MPathBlackList>();
        m_downloads = SyncTest::serviceDownloads(d);
    }
    void cleanup()
    {
        d.close();
        m_downloads.reset();
    }
    void cleanupTestCase() { Mftp::stop_worker(); }

    // What another device wrote into the folder at the service before the
    // delete came: "seen" files and folders this computer had, the rest
    // new or changed there. deleted: the requests; kept: what the service
    // still holds and what is here again.
    void deleteMeetsTheOtherDevicesWrites_data()
    {
        QTest::addColumn<QStringList>("seen");    // relative to the folder, "/" ending a folder
        QTest::addColumn<QStringList>("written"); // by the other device since
        QTest::addColumn<QStringList>("changed"); // seen files the other device rewrote
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("nothing new: one folder delete")
            << QStringList{"a.txt", "sub/", "sub/b.txt"} << QStringList{} << QStringList{}
            << QStringList{"F dlDir"} << QStringList{};
        QTest::newRow("a file uploaded since: kept, the seen one deleted")
            << QStringList{"a.txt"} << QStringList{"new.txt"} << QStringList{}
            << QStringList{"F/a.txt dl"} << QStringList{"new.txt"};
        QTest::newRow("a seen file changed since: kept")
            << QStringList{"a.txt", "b.txt"} << QStringList{} << QStringList{"b.txt"}
            << QStringList{"F/a.txt dl"} << QStringList{"b.txt"};
        QTest::newRow("a seen sub-folder goes whole, a new file below another stays")
            << QStringList{"a.txt", "old/", "old/o.txt", "sub/", "sub/s.txt"}
            << QStringList{"sub/new.txt"} << QStringList{}
            << QStringList{"F/a.txt dl", "F/old dlDir", "F/sub/s.txt dl"} << QStringList{"sub/new.txt"};
        // The rows keep the disk's decomposed spelling, the service the
        // composed one: the folder is gone from disk when its listing comes.
        QTest::newRow("decomposed names: one folder delete")
            << QStringList{QString::fromUtf8("cafe\xcc\x81.txt"), QString::fromUtf8("Fo\xcc\x88lder/"),
                           QString::fromUtf8("Fo\xcc\x88lder/x.txt")}
            << QStringList{} << QStringList{} << QStringList{"F dlDir"} << QStringList{};
        QTest::newRow("a folder made since: kept")
            << QStringList{"a.txt"} << QStringList{"made/"} << QStringList{}
            << QStringList{"F/a.txt dl"} << QStringList{"made/"};
    }
    void deleteMeetsTheOtherDevicesWrites()
    {
        QFETCH(QStringList, seen);
        QFETCH(QStringList, written);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, kept);

        m_service.service.tree().addFolder(DownloadRun::remote("F"));
        d.run->context->folderCache->ensureFolderId(d.local("F"));
        for (const QString &entry : seen) {
            const QString relative = QStringLiteral("F/") + entry;
            if (entry.endsWith(QLatin1Char('/'))) {
                m_service.service.tree().addFolder(DownloadRun::remote(atService(relative.chopped(1))));
                d.run->context->folderCache->ensureFolderId(d.local(relative.chopped(1)));
            } else {
                QVERIFY(synced(relative, "seen " + relative.toUtf8()));
            }
        }
        QMap<QString, QByteArray> theirs;
        for (const QString &entry : written + changed) {
            const QString relative = QStringLiteral("F/") + entry;
            if (entry.endsWith(QLatin1Char('/'))) {
                m_service.service.tree().addFolder(DownloadRun::remote(relative.chopped(1)));
            } else {
                theirs.insert(relative, "the other device's " + relative.toUtf8());
                store(relative, theirs.value(relative));
            }
        }
        QVERIFY(QDir(d.local("F")).removeRecursively());
        m_service.service.clearRequests();

        auto *event = new MSync::MLocalDeleteEvent(d.local("F"));
        d.queue->addEvent(event);
        QVERIFY(d.waitFinished(event, 60000));
        QVERIFY(event->succeeded());

        QStringList here;
        for (const QString &entry : kept) {
            const QString relative = QStringLiteral("F/") + entry;
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY2(liveFolder(relative.chopped(1)), qPrintable(relative));
                QVERIFY2(QFileInfo(d.local(relative)).isDir(), qPrintable(relative));
                continue;
            }
            QVERIFY2(live(relative), qPrintable(relative));
            QCOMPARE(DownloadRun::readFile(d.local(relative)), theirs.value(relative));
            here << relative;
        }
        QCOMPARE(localFiles(), here);
        QCOMPARE(deletes(), deleted);
        // What was seen is gone at the service.
        for (const QString &entry : seen) {
            const QString relative = QStringLiteral("F/") + entry;
            if (!entry.endsWith(QLatin1Char('/')) && !changed.contains(entry))
                QVERIFY2(!live(atService(relative)), qPrintable(relative));
        }
        QCOMPARE(liveFolder("F"), !kept.isEmpty());
        QCOMPARE(d.run->context->folderCache->hasFolder(d.local("F")), !kept.isEmpty());
    }

    // A listing that fails is no picture of the folder: nothing is deleted
    // and the folder stays known, for a later try. One the service answers
    // with "no such folder" leaves the delete to the "dlDir".
    void listingFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("deleted");
        QTest::newRow("500") << 500 << QStringList{};
        QTest::newRow("404") << 404 << QStringList{"F dlDir"};
    }
    void listingFails()
    {
        QFETCH(int, status);
        QFETCH(QStringList, deleted);
        m_service.service.tree().addFolder(DownloadRun::remote("F"));
        d.run->context->folderCache->ensureFolderId(d.local("F"));
        QVERIFY(synced("F/a.txt", "seen"));
        QVERIFY(QDir(d.local("F")).removeRecursively());
        m_service.service.setFault("/mfs/u/Mivra/Sync/F", Fault::status(status, "<error/>").forMethod("GET"));
        m_service.service.clearRequests();

        auto *event = new MSync::MLocalDeleteEvent(d.local("F"));
        d.queue->addEvent(event);
        QVERIFY(d.waitFinished(event, 60000));
        QCOMPARE(deletes(), deleted);
        QCOMPARE(event->succeeded(), !deleted.isEmpty());
        QCOMPARE(d.run->context->folderCache->hasFolder(d.local("F")), deleted.isEmpty());
        QVERIFY(localFiles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(FolderDeleteTest)
#include "tst_folderdelete.moc"

// The event base on a sync run in a temporary folder: the start of each
// event class, the working files as the folder cache and the path watcher
// see them, the live-event table, the path translation, and the binding of
// late replies to an event's life.
#include "eventrun.h"
#include "scriptedevent.h"
#include "support/logcapture.h"
#include "sync/core/msynccontext.h"
#include "sync/events/mconfirmstateevent.h"
#include "sync/events/mdeletepathevent.h"
#include "sync/events/memptyevent.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using MSync::MAbstractEvent;
using SyncTest::EventRun;

class TestEventBase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startOnce_data();
    void startOnce();
    void updateUuid_data();
    void updateUuid();
    void workingFiles();
    void liveTableReusesIds();
    void translation_data();
    void translation();
    void translationMatchesComposedForms();
    void lateReplyIsDropped_data();
    void lateReplyIsDropped();
    void splitSkipsEmptyParts();

private:
    std::unique_ptr<EventRun> m_run;
};

void TestEventBase::init()
{
    m_run = std::make_unique<EventRun>();
    QVERIFY(m_run->isValid());
}

void TestEventBase::cleanup()
{
    m_run.reset();
}

// Each event class: the first start runs, a second is refused, exactly one
// completion follows on a later turn of the event loop.
void TestEventBase::startOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<int>("warnings");

    // Each is aborted once started: it answers false and still completes.
    QTest::newRow("empty") << "empty" << 16 << true << 0;
    // Nothing is at the path: the remote delete has nothing to do, and succeeds.
    QTest::newRow("remote delete") << "delete" << 6 << true << 0;
    // A server path that maps outside the sync folder is refused at the
    // start, with a WARN.
    QTest::newRow("remote delete outside") << "delete outside" << 6 << false << 1;
}

void TestEventBase::startOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, type);
    QFETCH(bool, succeeded);
    QFETCH(int, warnings);

    TestSupport::LogCapture log;
    const MUuid uuid = QUuid::createUuid();
    std::unique_ptr<MAbstractEvent> event;
    if (kind == QLatin1String("empty"))
        event = std::make_unique<MSync::MEmptyEvent>(uuid);
    else if (kind == QLatin1String("delete"))
        event = std::make_unique<MSync::MDeletePathEvent>(QStringLiteral("/u/Mivra/Sync/a"), uuid);
    else
        event =
            std::make_unique<MSync::MDeletePathEvent>(QStringLiteral("/u/Mivra/SyncOld/a"), uuid);

    QSignalSpy completed(event.get(), &MAbstractEvent::eventCompleted);
    QVERIFY(event->start());
    QVERIFY(event->hasStarted());
    QVERIFY(!event->start());
    QVERIFY(!event->abortEvent());
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait(5000));
    QTest::qWait(50); // room for a second completion, which must not come
    QCOMPARE(completed.count(), 1);
    QCOMPARE(event->type(), type);
    QCOMPARE(event->succeeded(), succeeded);
    QCOMPARE(event->notificationUuid(), uuid);
    QCOMPARE(log.count(QStringLiteral("is outside the sync folder. Not touching it")), warnings);
}

// The empty event keeps the newest uuid it is given; a null one changes
// nothing.
void TestEventBase::updateUuid_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("given");
    QTest::addColumn<bool>("replaced");

    // 0 stands for the null uuid.
    QTest::newRow("a newer one") << qint64(2000) << qint64(3000) << true;
    QTest::newRow("an older one") << qint64(2000) << qint64(1000) << false;
    QTest::newRow("the same instant") << qint64(2000) << qint64(2000) << false;
    QTest::newRow("a null one") << qint64(2000) << qint64(0) << false;
    QTest::newRow("any over a null one") << qint64(0) << qint64(1000) << true;
}

void TestEventBase::updateUuid()
{
    QFETCH(qint64, held);
    QFETCH(qint64, given);
    QFETCH(bool, replaced);

    static constexpr qint64 base = 1700000000000;
    const auto uuid = [](qint64 offset) {
        return offset ? SyncTest::timeUuid(base + offset) : MUuid();
    };
    MSync::MEmptyEvent event(uuid(held));
    event.updateUuid(uuid(given));
    QCOMPARE(event.notificationUuid(), replaced ? uuid(given) : uuid(held));
}

void TestEventBase::workingFiles()
{
    MSync::MSyncFolderCache &cache = *m_run->context->folderCache;
    MSync::MSyncPathWatcher &watcher = *m_run->context->pathWatcher;
    QVERIFY(cache.ensureFolder(m_run->local(QStringLiteral("/a"))) > 0);
    QVERIFY(cache.ensureFolder(m_run->local(QStringLiteral("/b"))) > 0);
    QVERIFY(cache.saveFolderState());
    QSignalSpy marks(&watcher, &MSync::MSyncPathWatcher::pathStateChanged);
    MSync::MEmptyEvent event{MUuid()};

    // Twice one path: the folder cache counts both, the watcher holds it
    // once (adding is not announced).
    const QString file = m_run->local(QStringLiteral("/a/f.txt"));
    event.addWorkingFile(file);
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QStringLiteral("DOUBLE INSERT OF WORKING FFS ") + file));
    event.addWorkingFile(file);
    QCOMPARE(marks.count(), 0);
    QCOMPARE(watcher.pathState(file), int(MSync::MSyncPathWatcher::Working));
    QVERIFY(!cache.isFolderUpdated(m_run->local(QStringLiteral("/a"))));
    // One removal leaves one count at the folder cache; the watcher's entry
    // goes, announced once.
    event.removeWorkingFile(file);
    QCOMPARE(marks.count(QList<QVariant>{file}), 1);
    QCOMPARE(watcher.pathState(file), int(MSync::MSyncPathWatcher::None));
    QVERIFY(!cache.isFolderUpdated(m_run->local(QStringLiteral("/a"))));
    QVERIFY(event.workingFiles().isEmpty());

    // Clearing three paths tells the watcher three times and the folder
    // cache nothing: folder b stays "NotUpdated".
    const QStringList three{m_run->local(QStringLiteral("/b/1")),
                            m_run->local(QStringLiteral("/b/2")),
                            m_run->local(QStringLiteral("/b/3"))};
    for (const QString &path : three)
        event.addWorkingFile(path);
    QVERIFY(!cache.isFolderUpdated(m_run->local(QStringLiteral("/b"))));
    marks.clear();
    event.clearWorkingFiles();
    QCOMPARE(marks.count(), 3);
    for (const QString &path : three) {
        QCOMPARE(marks.count(QList<QVariant>{path}), 1);
        QCOMPARE(watcher.pathState(path), int(MSync::MSyncPathWatcher::None));
    }
    QVERIFY(event.workingFiles().isEmpty());
    QVERIFY(!cache.isFolderUpdated(m_run->local(QStringLiteral("/b"))));
}

// Ids are the live count at construction: deleting the first of three
// gives the next event the third one's id, and it takes over its entry.
void TestEventBase::liveTableReusesIds()
{
    const int before = MAbstractEvent::liveEventCount();
    auto first = std::make_unique<MSync::MEmptyEvent>(MUuid());
    auto second = std::make_unique<MSync::MConfirmStateEvent>(MUuid());
    auto third =
        std::make_unique<MSync::MDeletePathEvent>(QStringLiteral("/u/Mivra/Sync/a"), MUuid());
    QCOMPARE(first->id(), before);
    QCOMPARE(second->id(), before + 1);
    QCOMPARE(third->id(), before + 2);
    QCOMPARE(MAbstractEvent::liveEventCount(), before + 3);
    QCOMPARE(MAbstractEvent::liveEvents().value(before + 2), QStringLiteral("MDeletePathEvent"));

    first.reset();
    QCOMPARE(MAbstractEvent::liveEventCount(), before + 2);
    QVERIFY(!MAbstractEvent::liveEvents().contains(before));
    MSync::MEmptyEvent next{MUuid()};
    QCOMPARE(next.id(), before + 2);
    QCOMPARE(MAbstractEvent::liveEvents().value(before + 1), QStringLiteral("MConfirmStateEvent"));
    QCOMPARE(MAbstractEvent::liveEvents().value(before + 2), QStringLiteral("MEmptyEvent"));
}

// A remote path → its local path below the sync root ("refused": empty) and
// its relative parent path.
void TestEventBase::translation_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("parent");

    const QString nfd = QStringLiteral("Cafe\u0301");
    QTest::newRow("a file two levels down") << "/u/Mivra/Sync/a/b/c.txt"
                                            << "/a/b/c.txt"
                                            << "/a/b/";
    QTest::newRow("a remainder with a leading slash") << "/u/Mivra/Sync/x"
                                                      << "/x"
                                                      << "/";
    QTest::newRow("the root") << "/u/Mivra/Sync"
                              << ""
                              << "";
    QTest::newRow("decomposed names kept as they are")
        << QStringLiteral("/u/Mivra/Sync/%1/%1.txt").arg(nfd)
        << QStringLiteral("/%1/%1.txt").arg(nfd) << QStringLiteral("/%1/").arg(nfd);
    QTest::newRow("dot-dot out of the area") << "/u/Mivra/Sync/../x"
                                             << "refused"
                                             << "";
    QTest::newRow("dot-dot deeper") << "/u/Mivra/Sync/a/../../x"
                                    << "refused"
                                    << "";
    QTest::newRow("a sibling with the root's name as prefix") << "/u/Mivra/SyncOld/x"
                                                              << "refused"
                                                              << "";
    QTest::newRow("a dot section") << "/u/Mivra/Sync/a/./b"
                                   << "refused"
                                   << "";
    QTest::newRow("an empty section") << "/u/Mivra/Sync//a"
                                      << "refused"
                                      << "";
    QTest::newRow("another user's area") << "/v/Mivra/Sync/a"
                                         << "refused"
                                         << "";
}

void TestEventBase::translation()
{
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(QString, parent);

    MSync::MEmptyEvent event{MUuid()};
    const QString expected = local == QLatin1String("refused") ? QString() : m_run->root() + local;
    QCOMPARE(event.toLocalPath(remote), expected);
    QCOMPARE(event.relativeParentPath(remote), parent);
}

// Names are matched by their composed form: a remote path in form C names
// the item the disk holds decomposed (never a second one beside it), and a
// local decomposed path is named in form C at the service.
void TestEventBase::translationMatchesComposedForms()
{
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString local = m_run->root() + QStringLiteral("/%1/%1.txt").arg(decomposed);
    QVERIFY(QDir().mkpath(m_run->root() + QLatin1Char('/') + decomposed));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    MSync::MEmptyEvent event{MUuid()};
    const QString remote = QStringLiteral("/u/Mivra/Sync/%1/%1.txt").arg(composed);
    QCOMPARE(event.toLocalPath(remote), local);
    QCOMPARE(m_run->context->toRemotePath(local), remote);
    // A composed name the disk does not hold in any form stays as given.
    QCOMPARE(event.toLocalPath(QStringLiteral("/u/Mivra/Sync/%1/new.txt").arg(composed)),
             m_run->root() + QStringLiteral("/%1/new.txt").arg(decomposed));
    QCOMPARE(event.toLocalPath(QStringLiteral("/u/Mivra/Sync/%1x").arg(composed)),
             m_run->root() + QStringLiteral("/%1x").arg(composed));
    // A name written partly decomposed is neither form: it is found all the
    // same, so that a delete or a rewrite from the service reaches it.
    const QString mixed = QStringLiteral("cafe\u0301 d\u00e9j\u00e0.bin");
    QFile partly(m_run->root() + QStringLiteral("/%1/%2").arg(decomposed, mixed));
    QVERIFY(partly.open(QIODevice::WriteOnly));
    partly.close();
    QCOMPARE(event.toLocalPath(QStringLiteral("/u/Mivra/Sync/%1/%2")
                                   .arg(composed, mixed.normalized(QString::NormalizationForm_C))),
             partly.fileName());
    QVERIFY(QDir(m_run->root() + QLatin1Char('/') + decomposed).removeRecursively());
}

// A request of the event answers after the event is gone: the bound
// callback is dropped (under the sanitizers, an unbound one writes into
// freed memory). The stub has no worker, so every request ends on a later
// turn of the event loop.
void TestEventBase::lateReplyIsDropped_data()
{
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<int>("replies");

    QTest::newRow("event alive") << false << 1;
    QTest::newRow("event deleted") << true << 0;
}

void TestEventBase::lateReplyIsDropped()
{
    QFETCH(bool, deleteFirst);
    QFETCH(int, replies);

    SyncTest::Script script;
    script.sendsRequest = true;
    auto event = std::make_unique<SyncTest::ScriptedEvent>(script);
    const std::shared_ptr<Mftp::stub> stub = m_run->context->stub;
    QVERIFY(event->start());
    QCOMPARE(stub->pendingCount(), 1);
    if (deleteFirst)
        event.reset();
    QTRY_COMPARE_WITH_TIMEOUT(stub->pendingCount(), 0, 5000);
    QCOMPARE(script.probe->replies.loadRelaxed(), replies);
    if (event)
        QVERIFY(event->replied());
}

void TestEventBase::splitSkipsEmptyParts()
{
    QCOMPARE(MSync::splitSkippingEmpty(QStringLiteral(",a,,b,"), QStringLiteral(",")),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(MSync::splitSkippingEmpty(QString(), QStringLiteral(",")), QStringList());
}

QTEST_GUILESS_MAIN(TestEventBase)
#include "tst_eventbase.moc"

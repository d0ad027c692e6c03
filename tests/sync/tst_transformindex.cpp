// The transform index: the relation order of find, what add files and
// replaces, removeUnder, the retry timer and the retry slot on the index's
// own thread, listeners attached by slot names, and renamePrefix from the
// sync thread racing retries posted from another thread.
#include "support/logcapture.h"
#include "support/privileges.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/transformindex.h"
#include "syncfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace transforms;
using Index = transforms::index;

namespace {

// A filed transform as "path>>transformed" (kind 4, no fixes of its own).
transform_ptr filed(const QString &text)
{
    const QStringList parts = text.split(QStringLiteral(">>"));
    return std::make_shared<transform>(RemoveInvalidWindowsChars,
                                       QLatin1Char('/') + parts.value(0),
                                       QLatin1Char('/') + parts.value(1));
}

QStringList texts(const QList<transform_ptr> &list)
{
    QStringList out;
    for (const transform_ptr &tr : list)
        out << tr->path().mid(1) + QStringLiteral(">>") + tr->transformed().mid(1);
    return out;
}

// The sync thread as the engine runs it, without the capabilities that let
// root ignore permission bits, so that a read-only folder stops its renames.
class SyncThread : public QThread
{
public:
    std::atomic<bool> capsApply{false};

protected:
    void run() override
    {
        PermissionBitsApply caps;
        capsApply = caps.applies();
        exec();
    }
};

// An index living on a sync thread, moved back to the test's thread before
// that thread ends.
struct IndexOnThread
{
    SyncThread thread;
    std::shared_ptr<Index> idx = std::make_shared<Index>();

    IndexOnThread()
    {
        thread.start();
        idx->moveToThread(&thread);
        // Once this returns the thread's event loop runs.
        QMetaObject::invokeMethod(
            idx.get(),
            [] {},
            Qt::BlockingQueuedConnection);
    }
    ~IndexOnThread()
    {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            idx.get(),
            [this, home] { idx->moveToThread(home); },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        // The move's re-registration of the timer, before the index goes.
        QCoreApplication::sendPostedEvents(idx.get());
    }
};

// The error window's model as the index sees it: two slots, by name.
class Listener : public QObject
{
    Q_OBJECT

public:
    QStringList events;
    QList<QThread *> threads;

public slots:
    void added(transforms::transform_ptr tr) { record(QStringLiteral("added "), tr); }
    void removed(transforms::transform_ptr tr) { record(QStringLiteral("removed "), tr); }

private:
    void record(const QString &what, const transform_ptr &tr)
    {
        events << what + tr->path();
        threads << QThread::currentThread();
    }
};

} // namespace

class TransformIndexTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void find_data();
    void find();
    void add_data();
    void add();
    void removeUnder();
    void renamePrefix();
    void resolutionLogs();
    void retryOnTimerAfterFolderTurnsWritable();
    void attachByNames();
    void renamePrefixRacingRetries();
};

void TransformIndexTest::initTestCase()
{
    // These cases are the repairs and rules of Windows names; Linux's
    // own rules are tested in sync-transforms and sync-names.
    MSync::set_name_rules(MSync::NameRules::Windows);
    register_meta_types();
}

void TransformIndexTest::find_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("which"); // index in the list; -1 for none

    const QStringList one{"m/x>>m/y"};
    QTest::newRow("equals transformed (6)") << one << "m/y" << 6 << 0;
    QTest::newRow("equals path (5)") << one << "m/x" << 5 << 0;
    QTest::newRow("under transformed (4)") << one << "m/y/z" << 4 << 0;
    QTest::newRow("under path (2)") << one << "m/x/z" << 2 << 0;
    QTest::newRow("parent of both: transformed first (3)") << one << "m" << 3 << 0;
    QTest::newRow("parent of path (1)") << QStringList{"m/x>>k/x"} << "m" << 1 << 0;
    QTest::newRow("none") << one << "k" << 0 << -1;
    QTest::newRow("not at a slash") << one << "m/xy" << 0 << -1;
    QTest::newRow("another letter case") << one << "M/x" << 0 << -1;
    QTest::newRow("the first transform with a relation decides")
        << QStringList{"a/b>>c/d", "z>>a"} << "a" << 1 << 0;
    QTest::newRow("a later one when the first has none")
        << QStringList{"q>>r", "a>>e"} << "a" << 5 << 1;
}

void TransformIndexTest::find()
{
    QFETCH(QStringList, list);
    QFETCH(QString, path);
    QFETCH(int, code);
    QFETCH(int, which);

    Index idx;
    QList<transform_ptr> transforms;
    for (const QString &text : list) {
        transforms << filed(text);
        idx.add(transforms.last());
    }
    QCOMPARE(texts(idx.filed()), list);
    const Match match = idx.find(QLatin1Char('/') + path);
    QCOMPARE(match.first, code);
    QCOMPARE(match.second, which < 0 ? empty_transform() : transforms.at(which));
}

void TransformIndexTest::add_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("emitted");

    const QStringList list{"m/x>>m/y", "k>>j"};
    QTest::newRow("no relation (0): filed")
        << list << "q>>r" << QStringList{"m/x>>m/y", "k>>j", "q>>r"} << QStringList{"added /q"};
    QTest::newRow("equal path (5): ignored") << list << "k>>z" << list << QStringList();
    QTest::newRow("under path (2): ignored") << list << "k/a>>k/b" << list << QStringList();
    QTest::newRow("parent of transformed (3): ignored")
        << QStringList{"m/x>>n/y"} << "n>>n2" << QStringList{"m/x>>n/y"} << QStringList();
    QTest::newRow("under transformed (4): filed")
        << list << "j/a>>j/b" << QStringList{"m/x>>m/y", "k>>j", "j/a>>j/b"}
        << QStringList{"added /j/a"};
    QTest::newRow("equal transformed (6): filed")
        << list << "j>>j2" << QStringList{"m/x>>m/y", "k>>j", "j>>j2"} << QStringList{"added /j"};
    QTest::newRow("a folder over its children (1)")
        << QStringList{"f:/a>>f_/a", "k>>j", "f:/c>>f_/c"} << "f:>>f_"
        << QStringList{"k>>j", "f:>>f_"}
        << QStringList{"removed /f:/a", "removed /f:/c", "added /f:"};
}

void TransformIndexTest::add()
{
    QFETCH(QStringList, list);
    QFETCH(QString, added);
    QFETCH(QStringList, after);
    QFETCH(QStringList, emitted);

    Index idx;
    for (const QString &text : list)
        idx.add(filed(text));
    Listener listener;
    QVERIFY(idx.attach(&listener));
    idx.add(filed(added));
    QCOMPARE(texts(idx.filed()), after);
    QTRY_COMPARE(listener.events, emitted);
    // The empty transform is never filed.
    idx.add(empty_transform());
    QCOMPARE(texts(idx.filed()), after);
}

void TransformIndexTest::removeUnder()
{
    Index idx;
    for (const char *text : {"m/x>>m/x2", "k>>j", "m/y/z>>m/y/w", "mm>>n"})
        idx.add(filed(QString::fromLatin1(text)));
    QSignalSpy removed(&idx, &Index::removed);

    QCOMPARE(idx.removeUnder(QStringLiteral("/k")), 0); // its own transform stays
    QCOMPARE(idx.removeUnder(QStringLiteral("/m")), 2);
    QCOMPARE(texts(idx.filed()), (QStringList{"k>>j", "mm>>n"}));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(0).at(0).value<transform_ptr>()->path(), QStringLiteral("/m/x"));
    QCOMPARE(removed.at(1).at(0).value<transform_ptr>()->path(), QStringLiteral("/m/y/z"));
}

void TransformIndexTest::renamePrefix()
{
    Index idx;
    for (const char *text : {"m/x>>m/x2", "k>>j", "m/y>>m/y2"})
        idx.add(filed(QString::fromLatin1(text)));
    QCOMPARE(idx.renamePrefix(QStringLiteral("/m"), QStringLiteral("/n")), 2);
    QCOMPARE(texts(idx.filed()), (QStringList{"n/x>>n/x2", "k>>j", "n/y>>n/y2"}));
    QCOMPARE(idx.find(QStringLiteral("/n/x")).first, int(EqualsPath));
}

void TransformIndexTest::resolutionLogs()
{
    TestSupport::LogCapture log;
    Index idx;
    QSignalSpy removed(&idx, &Index::removed);
    // A pass over an empty list says nothing.
    idx.retry(empty_transform());
    QCOMPARE(log.count(QStringLiteral("Resolved :")), 0);
    // One that resolves nothing says so and emits nothing.
    idx.add(filed(QStringLiteral("nowhere/x:y>>nowhere/x_y")));
    idx.retry(empty_transform());
    QCOMPARE(log.matching(QStringLiteral("Resolved :")),
             QStringList{"TRACE TI - Resolved : 0 / 1 transforms"});
    QCOMPARE(removed.count(), 0);
}

void TransformIndexTest::retryOnTimerAfterFolderTurnsWritable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The sync root, as the engine's start sets it: renames go from below it.
    set_root(dir.path());
    const auto noRoot = qScopeGuard([] { set_root(QString()); });
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(SyncTest::writeFile(folder + QStringLiteral("/x:y"), "content"));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QFileDevice::Permissions writable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, writable); });

    IndexOnThread sync;
    const std::shared_ptr<Index> &idx = sync.idx;
    if (!sync.thread.capsApply)
        QSKIP("permission bits do not stop the sync thread");
    QCOMPARE(idx->retryInterval(), Index::RetryMs);

    const transform_ptr tr = make_transform(folder + QStringLiteral("/x:y"));
    std::atomic<int> callbacks{0};
    tr->addCallback([&callbacks] { ++callbacks; });
    QSignalSpy removed(idx.get(), &Index::removed);
    idx->add(tr);
    QVERIFY(idx->isRetrying());

    // The window's retry, queued: runs on the sync thread, resolves nothing.
    QVERIFY(QMetaObject::invokeMethod(idx.get(),
                                      "retry",
                                      Qt::QueuedConnection,
                                      Q_ARG(transforms::transform_ptr, tr)));
    QMetaObject::invokeMethod(
        idx.get(),
        [] {},
        Qt::BlockingQueuedConnection);
    QCOMPARE(idx->filed().size(), 1);
    QCOMPARE(removed.count(), 0);

    // Writable again: the next tick of the 30 s timer renames it.
    QVERIFY(QFile::setPermissions(folder, writable));
    QVERIFY(removed.wait(40000));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().first().value<transform_ptr>(), tr);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/x_y")));
    QVERIFY(idx->filed().isEmpty());
    QCOMPARE(callbacks.load(), 1);
    QMetaObject::invokeMethod(idx.get(),
                              "retry",
                              Qt::BlockingQueuedConnection,
                              Q_ARG(transforms::transform_ptr, tr));
    QCOMPARE(callbacks.load(), 1);
    QCOMPARE(removed.count(), 1);
}

void TransformIndexTest::attachByNames()
{
    IndexOnThread sync;
    const std::shared_ptr<Index> &idx = sync.idx;

    QObject plain;
    QVERIFY(!idx->attach(&plain));
    Listener listener;
    QVERIFY(idx->attach(&listener));

    QMetaObject::invokeMethod(idx.get(), [idx] {
        idx->add(filed(QStringLiteral("a>>b")));
        idx->removeUnder(QStringLiteral("/"));
        idx->add(filed(QStringLiteral("c:/d>>c_/d")));
        idx->add(filed(QStringLiteral("c:>>c_")));
    });
    QTRY_COMPARE(listener.events,
                 (QStringList{"added /a",
                              "removed /a",
                              "added /c:/d",
                              "removed /c:/d",
                              "added /c:"}));
    for (QThread *seen : qAsConst(listener.threads))
        QCOMPARE(seen, QThread::currentThread());
}

void TransformIndexTest::renamePrefixRacingRetries()
{
    IndexOnThread sync;
    const std::shared_ptr<Index> &idx = sync.idx;
    for (int i = 0; i < 50; ++i)
        idx->add(filed(QStringLiteral("gone/m/f%1:x>>gone/m/f%1_x").arg(i)));

    constexpr int kRounds = 400;
    std::atomic<bool> renamed{false};
    // The sync thread follows moves of the folder back and forth...
    QMetaObject::invokeMethod(idx.get(), [idx, &renamed] {
        for (int i = 0; i < kRounds; ++i) {
            const bool forth = i % 2 == 0;
            idx->renamePrefix(forth ? QStringLiteral("/gone/m") : QStringLiteral("/gone/n"),
                              forth ? QStringLiteral("/gone/n") : QStringLiteral("/gone/m"));
            QCoreApplication::processEvents();
        }
        renamed = true;
    });
    // ...while the window asks for retries from this thread.
    // A direct call from another thread goes to the index's thread too.
    for (int i = 0; i < kRounds; ++i) {
        if (i % 2 == 0)
            QMetaObject::invokeMethod(idx.get(),
                                      "retry",
                                      Qt::QueuedConnection,
                                      Q_ARG(transforms::transform_ptr, empty_transform()));
        else
            idx->retry(empty_transform());
    }
    QTRY_VERIFY_WITH_TIMEOUT(renamed.load(), 60000);
    QMetaObject::invokeMethod(
        idx.get(),
        [] {},
        Qt::BlockingQueuedConnection);
    const QList<transform_ptr> list = idx->filed();
    QCOMPARE(list.size(), 50);
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list.at(i)->path(), QStringLiteral("/gone/m/f%1:x").arg(i));
        QCOMPARE(list.at(i)->fixes().first()->from, list.at(i)->path());
    }
}

QTEST_GUILESS_MAIN(TransformIndexTest)
#include "tst_transformindex.moc"

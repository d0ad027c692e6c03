// The sync context: what a kept context still does after its run ended, and
// which context is the current one.
#include "sync/core/filters/mignorelist.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncpathwatcher.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"

#include <QTemporaryDir>
#include <QTest>

using MSync::context_instance;
using MSync::msynccontext;

class TestContext : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after each test function, also when a failed check made it return early, so
    // an installed context does not stay current for the next test.
    void cleanup() { context_instance::release(); }
    void resetKeepsDataAndStub();
    void resetReleasesOnlyItsOwnHolder();
    void withoutData();
};

void TestContext::resetKeepsDataAndStub()
{
    // Declared first and so destroyed last of the locals: the contexts and the database under this
    // folder let go before it is removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto data = std::make_shared<MSync::syncdata>(QStringLiteral("/u/Mivra/Sync"),
                                                  dir.filePath(QStringLiteral("Sync")),
                                                  QStringLiteral("u"),
                                                  dir.path(),
                                                  dir.filePath(QStringLiteral("dlsq.db")));
    auto context = std::make_shared<msynccontext>(data);
    QVERIFY(context->stub);
    context->database =
        std::make_shared<MDao::MSyncDatabase>(data->databasepath, static_cast<QObject *>(nullptr));
    QVERIFY(context->database->load());
    // A weak pointer adds no owner, so its expiry after the reset shows that the context held the
    // last reference to the database.
    const std::weak_ptr<MDao::MSyncDatabase> database = context->database;
    context->ignoreList = std::make_shared<MSync::MIgnoreList>();
    context->blackList = std::make_shared<MSync::MPathBlackList>();
    context->pathWatcher = std::make_shared<MSync::MSyncPathWatcher>();
    context_instance::install(context);
    QCOMPARE(context_instance::current(), context);

    // An event built during the run keeps the context.
    const std::shared_ptr<msynccontext> kept = context_instance::current();
    // This drops only the local shared pointer; the next line calls the context's own reset(), on
    // the object that `kept` still owns.
    context.reset();
    kept->reset();

    QCOMPARE(context_instance::current(), std::shared_ptr<msynccontext>());
    QVERIFY(database.expired());
    QVERIFY(!kept->database && !kept->ignoreList && !kept->blackList && !kept->pathWatcher
            && !kept->folderCache && !kept->manager);
    QVERIFY(kept->stub);
    QCOMPARE(kept->toRemotePath(data->local + QStringLiteral("/a/b.txt")),
             QStringLiteral("/u/Mivra/Sync/a/b.txt"));
    QCOMPARE(kept->toLocalPath(QStringLiteral("/u/Mivra/Sync/a")),
             data->local + QStringLiteral("/a"));
}

// The reset of an older run's context leaves a newer run's context current.
void TestContext::resetReleasesOnlyItsOwnHolder()
{
    auto older = std::make_shared<msynccontext>(std::make_shared<MSync::syncdata>());
    auto newer = std::make_shared<msynccontext>(std::make_shared<MSync::syncdata>());
    context_instance::install(older);
    context_instance::install(newer);
    // By now the holder has `newer`; a reset that emptied the holder without comparing would fail
    // the next check.
    older->reset();
    QCOMPARE(context_instance::current(), newer);
    newer->reset();
    QCOMPARE(context_instance::current(), std::shared_ptr<msynccontext>());
}

// A default-constructed context has no roots to map between, so a path gives an empty string, and
// reset() has to cope with members that are null.
void TestContext::withoutData()
{
    msynccontext empty;
    QVERIFY(!empty.data && !empty.stub && !empty.database);
    QCOMPARE(empty.toRemotePath(QStringLiteral("/h/Sync/a")), QString());
    empty.reset();
}

QTEST_GUILESS_MAIN(TestContext)
#include "tst_context.moc"

// The transform interceptor of local events: moves (table A) and the other
// events (table B) one row per case, swallowed or not, with the events it
// releases and what the index holds afterwards; a filed transform resolved
// later; and the events of a file saved into the sync folder under a name
// that ends in a blank, as the watcher reports them.
#include "backup/watcher/filesystemwatcher.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/eventinterceptor.h"
#include "syncfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace transforms;
using EventPtr = std::shared_ptr<Event>;

namespace {

// "A:path", "D:path", "N:path" (added, deleted, needs attention), relative.
QStringList describe(const std::vector<EventPtr> &events, const QString &root)
{
    QStringList out;
    for (const EventPtr &e : events) {
        // A type outside the three prints as its number, so an unexpected release, such as a move,
        // shows up as a mismatch in the compared lists instead of vanishing.
        const QString kind = e->type == Event::Added            ? QStringLiteral("A")
                             : e->type == Event::Deleted        ? QStringLiteral("D")
                             : e->type == Event::NeedsAttention ? QStringLiteral("N")
                                                                : QString::number(e->type);
        // The extra 1 drops the slash after the root: with root "/t/S", "/t/S/m/x" becomes "m/x".
        // The path must lie below the root for this to hold.
        out << kind + QLatin1Char(':') + e->path.mid(root.size() + 1);
    }
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, so each row has its own folder, index
// and interceptor. The two tables share their columns through addRows() and their checks through
// run(); the remaining tests drive the interceptor step by step.
class InterceptorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void moves_data();
    void moves();
    void others_data();
    void others();
    void resolvedLater();
    void resolvedAfterInterceptorWent();
    void fileSavedWithTrailingBlank();

private:
    QString s(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    // Files each "path>>transformed" (kind 4, relative to S) in the index.
    void file(const QStringList &filed);
    QStringList filedTexts() const;
    void addRows();
    // Fetches the columns that both tables share, so it works only when called from a test
    // function whose data function called addRows().
    void run(const EventPtr &event);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    // Held here as well as given to the interceptor, so that a test can drop the interceptor and
    // go on using the index.
    std::shared_ptr<transforms::index> m_index;
    std::shared_ptr<event_interceptor> m_interceptor;
    // Full paths, from and to, in the order in which the handler was called.
    QList<QPair<QString, QString>> m_renames;
};

void InterceptorTest::initTestCase()
{
    // These cases are the repairs and rules of Windows names; Linux's
    // own rules are tested in sync-transforms and sync-names.
    MSync::set_name_rules(MSync::NameRules::Windows);
    register_meta_types();
    register_event_meta_type();
}

void InterceptorTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The sync folder is one level down, which leaves room beside it, on the same file system, for
    // a file that is not yet in the folder.
    m_root = m_dir->filePath(QStringLiteral("S"));
    QVERIFY(QDir().mkpath(m_root));
    set_root(m_root);
    m_index = std::make_shared<transforms::index>();
    m_interceptor = make_event_interceptor(m_index);
    m_renames.clear();
    m_interceptor->setRenameHandler([this](const QString &from, const QString &to) {
        m_renames.append({from, to});
    });
}

// Undoes init() in reverse: the interceptor goes before the index it was made with, and the folder
// on disk last. A test may have reset the interceptor already; a second reset does nothing.
void InterceptorTest::cleanup()
{
    m_interceptor.reset();
    m_index.reset();
    set_root(QString());
    m_dir.reset();
}

// Every entry gets the same kind, even where its names hold no forbidden character, because the
// rows are about how paths relate. Nothing is written to disk here: "m/x>>k/y" becomes an entry
// from S/m/x to S/k/y.
void InterceptorTest::file(const QStringList &filed)
{
    for (const QString &text : filed) {
        const QStringList parts = text.split(QStringLiteral(">>"));
        m_index->add(std::make_shared<transform>(RemoveInvalidWindowsChars,
                                                 s(parts.value(0)),
                                                 s(parts.value(1))));
    }
}

// The result keeps the order of filed(), and the comparisons are of ordered lists, so a row with
// several entries must expect them in that order.
QStringList InterceptorTest::filedTexts() const
{
    QStringList out;
    for (const transform_ptr &tr : m_index->filed())
        out << tr->path().mid(m_root.size() + 1) + QStringLiteral(">>")
                   + tr->transformed().mid(m_root.size() + 1);
    return out;
}

// A row streams its values in this order. A data function that needs a column of its own adds it
// after this call, and its value then ends each row.
void InterceptorTest::addRows()
{
    QTest::addColumn<QStringList>("files"); // on disk before the event
    QTest::addColumn<QStringList>("filed"); // in the index before
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("secondPath");
    QTest::addColumn<bool>("swallowed");
    QTest::addColumn<QStringList>("released");
    QTest::addColumn<QStringList>("filedAfter");
}

void InterceptorTest::moves_data()
{
    // The numbers in the row names give the relation of the event's path to an entry: 1 above its
    // path, 2 below it, 3 above its transformed path, 4 below that, 5 equal to the path, 6 equal
    // to the transformed path.
    addRows();
    const QStringList none;
    // A.2: the source name needs a transform.
    QTest::newRow("from and to blocked: the destination filed")
        << none << none << "a "
        << "b?" << true << none << QStringList{"b?>>b_"};
    // This is also how the interceptor's own rename comes back from the watcher: "a " became "a",
    // which needs no further event. fileSavedWithTrailingBlank() meets it with a real file.
    QTest::newRow("from blocked, to fine") << none << none << "a "
                                           << "a" << true << none << none;
    // A.3: only the destination needs one.
    QTest::newRow("to needs a transform: renamed")
        << QStringList{"b "} << none << "a"
        << "b " << true << QStringList{"D:a", "A:b"} << none;
    // No "c " is on disk, so the rename fails. The delete of "a" is released all the same, since
    // the source has gone either way; the destination waits in the index.
    QTest::newRow("to needs a transform: rename fails, filed")
        << none << none << "a"
        << "c " << true << QStringList{"D:a"} << QStringList{"c >>c"};
    // A.4: neither; by the source's relation, then the destination's.
    QTest::newRow("source parent of a filed path (1): the transform follows")
        << none << QStringList{"m/x>>k/y"} << "m"
        << "n" << false << none << QStringList{"n/x>>k/y"};
    QTest::newRow("source under a filed path (2): no added event for the empty transform")
        << none << QStringList{"m>>k"} << "m/x"
        << "z" << true << QStringList{"D:m/x"} << QStringList{"m>>k"};
    QTest::newRow("source parent of a filed transformed path (3)")
        << none << QStringList{"k/x>>m/y"} << "m"
        << "n" << false << none << QStringList{"k/x>>m/y"};
    // Swallowing and releasing are independent: here the move itself passes and a delete of its
    // source is released too, whereas the row for relation 2 swallows the move.
    QTest::newRow("source under a filed transformed path (4)")
        << none << QStringList{"k>>m"} << "m/x"
        << "z" << false << QStringList{"D:m/x"} << QStringList{"k>>m"};
    // The second entry is unrelated to the move and shows that just the matching one is dropped.
    QTest::newRow("source equal to a filed path (5): the transform goes")
        << none << QStringList{"m>>k", "q>>r"} << "m"
        << "n" << false << none << QStringList{"q>>r"};
    QTest::newRow("source equal to a filed transformed path (6)")
        << none << QStringList{"k>>m"} << "m"
        << "n" << false << none << QStringList{"k>>m"};
    // Both ends lie below filed paths, so the move passes with nothing released. With one end
    // alone below a filed path, it is swallowed and turned into a delete of the source.
    QTest::newRow("source and destination match")
        << none << QStringList{"m>>k", "n>>j"} << "m/x"
        << "n/x" << false << none << QStringList{"m>>k", "n>>j"};
    QTest::newRow("destination parent of a filed path (1)")
        << none << QStringList{"n/x>>k/y"} << "m"
        << "n" << false << none << QStringList{"n/x>>k/y"};
    QTest::newRow("destination parent of a filed transformed path (3)")
        << none << QStringList{"k/x>>n/y"} << "m"
        << "n" << false << none << QStringList{"k/x>>n/y"};
    // The file has left "m", so its delete is released, but no added event for "n/x" comes while
    // "n" is still filed.
    QTest::newRow("destination under a filed path (2)")
        << none << QStringList{"n>>j"} << "m"
        << "n/x" << true << QStringList{"D:m"} << QStringList{"n>>j"};
    // Unlike the row before, the entry is matched by its transformed path, and the move passes
    // whole.
    QTest::newRow("destination under a filed transformed path (4)")
        << none << QStringList{"j>>n"} << "m"
        << "n/x" << false << none << QStringList{"j>>n"};
    QTest::newRow("destination equal to a filed path (5)")
        << none << QStringList{"n>>j"} << "m"
        << "n" << false << none << QStringList{"n>>j"};
    QTest::newRow("no match") << none << QStringList{"q>>r"} << "m"
                              << "n" << false << none << QStringList{"q>>r"};
}

void InterceptorTest::run(const EventPtr &event)
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, filed);
    QFETCH(bool, swallowed);
    QFETCH(QStringList, released);
    QFETCH(QStringList, filedAfter);

    for (const QString &path : files)
        QVERIFY(SyncTest::writeFile(s(path), "data"));
    file(filed);
    QCOMPARE(m_interceptor->intercept(event), swallowed);
    QCOMPARE(describe(m_interceptor->takeReleased(), m_root), released);
    // Taking the events empties the list, so a second take must find nothing; otherwise an event
    // would be handed on twice.
    QVERIFY(m_interceptor->takeReleased().empty());
    QCOMPARE(filedTexts(), filedAfter);
}

void InterceptorTest::moves()
{
    QFETCH(QString, path);
    QFETCH(QString, secondPath);
    // The event is marked as a file's in every row, even where "m" is the parent of a filed path.
    run(make_event(Event::Moved, s(path), false, s(secondPath)));
}

void InterceptorTest::others_data()
{
    addRows();
    QTest::addColumn<int>("type");
    const QStringList none;
    // The column is declared int, and Qt Test checks the type of each streamed value against its
    // column, so the enum values are converted first.
    const int added = Event::Added;
    const int updated = Event::Updated;
    const int deleted = Event::Deleted;
    QTest::newRow("delete of a parent of a filed path (1): its transforms go")
        << none << QStringList{"m/x>>q/y", "k>>j", "m/z>>w"} << "m" << QString() << false << none
        << QStringList{"k>>j"} << deleted;
    // "m" itself is not waiting, just "m/x" below it, so the change passes and the entry stays. A
    // delete of "m" would take the entry with it.
    QTest::newRow("change of a parent of a filed path (1)")
        << none << QStringList{"m/x>>q/y"} << "m" << QString() << false << none
        << QStringList{"m/x>>q/y"} << added;
    QTest::newRow("change under a filed path (2)")
        << none << QStringList{"m>>k"} << "m/x" << QString() << true << none << QStringList{"m>>k"}
        << updated;
    QTest::newRow("change under a filed transformed path (4)")
        << none << QStringList{"k>>m"} << "m/x" << QString() << true << none << QStringList{"k>>m"}
        << added;
    // Both sides of "m/x>>m/y" lie below "m", but it is "m/x" that decides. An entry matched by
    // its transformed path alone survives a delete, as the row for relation 6 shows.
    QTest::newRow("delete of a parent of a filed transformed path (3): by its own path")
        << none << QStringList{"m/x>>m/y", "k>>j"} << "m" << QString() << false << none
        << QStringList{"k>>j"} << deleted;
    QTest::newRow("change of a parent of a filed transformed path (3)")
        << none << QStringList{"k/x>>m/y"} << "m" << QString() << true << none
        << QStringList{"k/x>>m/y"} << added;
    QTest::newRow("delete of a filed path (5): its transform goes too")
        << none << QStringList{"m>>k", "z>>y"} << "m" << QString() << false << none
        << QStringList{"z>>y"} << deleted;
    QTest::newRow("change of a filed path (5)") << none << QStringList{"m>>k"} << "m" << QString()
                                                << true << none << QStringList{"m>>k"} << updated;
    QTest::newRow("delete of a filed transformed path (6)")
        << none << QStringList{"k>>m"} << "m" << QString() << false << none << QStringList{"k>>m"}
        << deleted;
    QTest::newRow("no match, a good name")
        << none << none << "ok" << QString() << false << none << none << added;
    // The one row with a file on disk: the rename succeeds, the event for "b:c" is swallowed and
    // an added event for "b_c" takes its place.
    QTest::newRow("no match, renamed") << QStringList{"b:c"} << none << "b:c" << QString() << true
                                       << QStringList{"A:b_c"} << none << added;
    QTest::newRow("no match, rename fails: filed")
        << none << none << "gone:x" << QString() << true << none << QStringList{"gone:x>>gone_x"}
        << updated;
}

void InterceptorTest::others()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    QFETCH(QStringList, files);
    run(make_event(type, s(path), false));
    // The renames done are told to the handler, so their echoes are known.
    if (!files.isEmpty()) {
        QCOMPARE(m_renames.size(), 1);
        QCOMPARE(m_renames.first(), qMakePair(s(path), s(QStringLiteral("b_c"))));
        QVERIFY(QFileInfo::exists(s(QStringLiteral("b_c"))));
    }
}

void InterceptorTest::resolvedLater()
{
    // Nothing of that name exists yet, so the rename fails and the path is filed.
    QVERIFY(m_interceptor->intercept(make_event(Event::Added, s(QStringLiteral("late:x")), false)));
    QVERIFY(m_interceptor->takeReleased().empty());
    QCOMPARE(filedTexts(), QStringList{"late:x>>late_x"});
    // A change inside the filed folder waits for it.
    QVERIFY(m_interceptor->intercept(
        make_event(Event::Added, s(QStringLiteral("late:x/inner")), false)));

    QVERIFY(QDir().mkpath(s(QStringLiteral("late:x"))));
    // The folder now exists, so the retry can rename it, which empties the index.
    m_index->retry(empty_transform());
    QVERIFY(m_index->filed().isEmpty());
    QVERIFY(QFileInfo(s(QStringLiteral("late_x"))).isDir());
    // The next local event releases one folder-needs-attention event.
    const std::vector<EventPtr> released = m_interceptor->takeReleased();
    QCOMPARE(describe(released, m_root), QStringList{"N:late_x"});
    // Both events above were marked as a file's, so this flag cannot have been copied from them.
    QVERIFY(released.front()->isDir);
    QVERIFY(m_interceptor->takeReleased().empty());
    m_index->retry(empty_transform());
    QVERIFY(m_interceptor->takeReleased().empty());
}

void InterceptorTest::resolvedAfterInterceptorWent()
{
    QVERIFY(m_interceptor->intercept(make_event(Event::Updated, s(QStringLiteral("q:x")), false)));
    QCOMPARE(m_index->filed().size(), 1);
    m_interceptor.reset(); // the sync stopped
    QVERIFY(SyncTest::writeFile(s(QStringLiteral("q:x")), "late"));
    // The spy watches the index, not the interceptor, which is gone by now: the retry must still
    // rename the file and report the entry as removed.
    QSignalSpy removed(m_index.get(), &transforms::index::removed);
    m_index->retry(empty_transform());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(SyncTest::readAll(s(QStringLiteral("q_x"))), QByteArray("late"));
}

void InterceptorTest::fileSavedWithTrailingBlank()
{
    FilesystemWatcher watcher;
    Error error;
    Watch *watch = watcher.add(m_root, 1, error);
    QVERIFY2(watch, qPrintable(error.toString()));
    QList<EventPtr> seen;
    QList<bool> swallowed;
    std::vector<EventPtr> released;
    connect(watch, &Watch::changed, this, [&](const Event &event) {
        const EventPtr e = std::make_shared<Event>(event);
        seen << e;
        // Intercepting inside the handler renames the file while its first event is being handled,
        // and that rename causes the second event. The lists seen and swallowed grow together, so
        // equal positions belong to the same event.
        swallowed << m_interceptor->intercept(e);
        for (EventPtr &r : m_interceptor->takeReleased())
            released.push_back(std::move(r));
    });

    // Saved as most programs save: written elsewhere, then renamed in.
    const QString outside = m_dir->filePath(QStringLiteral("draft"));
    // Written beside the watched folder, so the watcher reports the file when it is renamed in, as
    // an added event and not as a move.
    QVERIFY(SyncTest::writeFile(outside, "report"));
    QVERIFY(QFile::rename(outside, s(QStringLiteral("report.txt "))));
    // The save, then the rename it caused.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QCOMPARE(seen.at(0)->type, int(Event::Added));
    QCOMPARE(seen.at(0)->path, s(QStringLiteral("report.txt ")));
    QCOMPARE(seen.at(1)->type, int(Event::Moved));
    QCOMPARE(seen.at(1)->path, s(QStringLiteral("report.txt ")));
    QCOMPARE(seen.at(1)->secondPath, s(QStringLiteral("report.txt")));

    // A blank before the extension is a name every side holds.
    QVERIFY(SyncTest::writeFile(outside, "notes"));
    QVERIFY(QFile::rename(outside, s(QStringLiteral("notes .txt"))));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 10000);
    QCOMPARE(seen.at(2)->path, s(QStringLiteral("notes .txt")));
    // The third event passes on by itself, so "notes .txt" is absent from the released events
    // checked next.
    QCOMPARE(swallowed, (QList<bool>{true, true, false}));
    QCOMPARE(describe(released, m_root), QStringList{"A:report.txt"});
    QCOMPARE(SyncTest::readAll(s(QStringLiteral("report.txt"))), QByteArray("report"));
    QCOMPARE(m_renames.size(), 1);
    QCOMPARE(m_renames.first(),
             qMakePair(s(QStringLiteral("report.txt ")), s(QStringLiteral("report.txt"))));
    QCOMPARE(QDir(m_root).entryList(QDir::Files), (QStringList{"notes .txt", "report.txt"}));
}

// The watcher's signals and the timed waits need an event loop, but no display.
QTEST_GUILESS_MAIN(InterceptorTest)
#include "tst_interceptor.moc"

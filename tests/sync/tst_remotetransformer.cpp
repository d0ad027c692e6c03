// The remote transformer against the test service's remote tree: the
// rename it posts for a file and a folder, a taken name answered with
// "Constraint violation" and retried under the conflict name, a missing
// item given up after three replies, the queue rules; and the walk of a
// local tree that repairs names on the way.
#include "mftp/stub.h"
#include "servicefixture.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/remotetransformer.h"
#include "sync/core/transforms/walker.h"
#include "syncfiles.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace transforms;
using namespace TestSupport;

namespace {

const QString kArea = QStringLiteral("/u/Mivra/Sync");

// Sets the path's permission bits (*set whether that worked) until the
// guard goes, which gives the owner reading, writing and entering back.
auto permissionsUntilEnd(const QString &path, QFileDevice::Permissions bits, bool *set)
{
    *set = QFile::setPermissions(path, bits);
    return qScopeGuard([path] {
        QFile::setPermissions(path,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    });
}

// A temporary folder that is the sync root while this lives.
struct WalkRoot
{
    WalkRoot() { set_root(dir.path()); }
    ~WalkRoot() { set_root(QString()); }
    QTemporaryDir dir;
};

// The moves the service received: "<path> <parameter>=<value>".
QStringList moves(const TestService &service)
{
    QStringList out;
    for (const RecordedRequest &request : service.requests()) {
        if (request.method != "POST")
            continue;
        const auto items = request.query().queryItems(QUrl::FullyDecoded);
        QString line = QString::fromUtf8(request.path);
        for (const auto &item : items)
            line += QLatin1Char(' ') + item.first + QLatin1Char('=') + item.second;
        out << line;
    }
    return out;
}

} // namespace

class RemoteTransformerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void fileRenamed();
    void folderRenamed();
    void takenNameGetsConflictName();
    void missingGivenUpAfterThreeReplies();
    void queueRules();
    void walkRepairsNames();
    void walkFilesFailuresAndReportsUnlisted();
    void walkListedAheadSeesEveryEntryOnce();

private:
    transform_ptr remoteTransform(const QString &name, bool isDir = false);

    ServiceFixture m_fixture;
    std::shared_ptr<remotetransformer> m_transformer;
};

void RemoteTransformerTest::initTestCase()
{
    // These cases are the repairs and rules of Windows names; Linux's
    // own rules are tested in sync-transforms and sync-names.
    MSync::set_name_rules(MSync::NameRules::Windows);
    QVERIFY(m_fixture.start());
    Mftp::start_worker();
    register_meta_types();
}

void RemoteTransformerTest::init()
{
    m_fixture.reset();
    m_fixture.service.tree().clear();
    m_transformer = std::make_shared<remotetransformer>();
}

void RemoteTransformerTest::cleanupTestCase()
{
    m_transformer.reset();
    Mftp::stop_worker();
}

transform_ptr RemoteTransformerTest::remoteTransform(const QString &name, bool isDir)
{
    const transform_ptr tr = make_transform(kArea + QLatin1Char('/') + name);
    tr->setIsDir(isDir);
    return tr;
}

void RemoteTransformerTest::fileRenamed()
{
    m_fixture.service.tree().addFile(kArea + QStringLiteral("/bad:name"), RemoteTree::File{});
    QList<Error> outcomes;
    m_transformer->add(remoteTransform(QStringLiteral("bad:name")),
                       [&outcomes](Error error) { outcomes << error; });
    QCOMPARE(m_transformer->queued(), 1);
    m_transformer->push();
    QCOMPARE(m_transformer->queued(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
    QCOMPARE(outcomes.first().type(), int(Error::NoError));
    QCOMPARE(moves(m_fixture.service),
             QStringList{"/mfs/u/Mivra/Sync/bad:name mv=/u/Mivra/Sync/bad_name"});
    QVERIFY(m_fixture.service.tree().hasFile(kArea + QStringLiteral("/bad_name")));
    QVERIFY(!m_fixture.service.tree().hasFile(kArea + QStringLiteral("/bad:name")));
}

void RemoteTransformerTest::folderRenamed()
{
    m_fixture.service.tree().addFolder(kArea + QStringLiteral("/dir?"));
    m_fixture.service.tree().addFile(kArea + QStringLiteral("/dir?/inner.txt"), RemoteTree::File{});
    QList<Error> outcomes;
    m_transformer->add(remoteTransform(QStringLiteral("dir?"), true),
                       [&outcomes](Error error) { outcomes << error; });
    m_transformer->push();

    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
    QCOMPARE(outcomes.first().type(), int(Error::NoError));
    QCOMPARE(moves(m_fixture.service),
             QStringList{"/mfs/u/Mivra/Sync/dir? mvDir=/u/Mivra/Sync/dir_"});
    QVERIFY(m_fixture.service.tree().hasFile(kArea + QStringLiteral("/dir_/inner.txt")));
}

void RemoteTransformerTest::takenNameGetsConflictName()
{
    RemoteTree &tree = m_fixture.service.tree();
    tree.addFile(kArea + QStringLiteral("/bad:name"), RemoteTree::File{});
    RemoteTree::File other;
    other.size = 42;
    tree.addFile(kArea + QStringLiteral("/bad_name"), other);
    QList<Error> outcomes;
    const transform_ptr tr = remoteTransform(QStringLiteral("bad:name"));
    m_transformer->add(tr, [&outcomes](Error error) { outcomes << error; });
    m_transformer->push();

    // The clash is not an outcome: the rename waits for the next push.
    QTRY_COMPARE_WITH_TIMEOUT(m_transformer->queued(), 1, 20000);
    QVERIFY(outcomes.isEmpty());
    QCOMPARE(tr->transformed(), kArea + QStringLiteral("/bad_name(Conflicted)"));
    m_transformer->push();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
    QCOMPARE(outcomes.first().type(), int(Error::NoError));
    QCOMPARE(moves(m_fixture.service),
             (QStringList{"/mfs/u/Mivra/Sync/bad:name mv=/u/Mivra/Sync/bad_name",
                          "/mfs/u/Mivra/Sync/bad:name mv=/u/Mivra/Sync/bad_name(Conflicted)"}));
    RemoteTree::File kept;
    QVERIFY(tree.hasFile(kArea + QStringLiteral("/bad_name"), &kept));
    QCOMPARE(kept.size, 42);
    QVERIFY(tree.hasFile(kArea + QStringLiteral("/bad_name(Conflicted)")));
}

void RemoteTransformerTest::missingGivenUpAfterThreeReplies()
{
    LogCapture log;
    QList<Error> outcomes;
    m_transformer->add(remoteTransform(QStringLiteral("gone:x")),
                       [&outcomes](Error error) { outcomes << error; });
    for (int reply = 1; reply <= 3; ++reply) {
        m_transformer->push();
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), reply, 20000);
        QCOMPARE(outcomes.last().toString(), QStringLiteral("Does not exist"));
        QCOMPARE(m_transformer->queued(), reply < 3 ? 1 : 0);
    }
    QCOMPARE(log.count(QStringLiteral("Giving up transform after 3 attempts")), 1);
    m_transformer->push();
    // Nothing is sent any more: a request to another path comes first.
    m_transformer->add(remoteTransform(QStringLiteral("probe:x")), [](Error) {});
    m_transformer->push();
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.service.requestCount(), 4, 20000);
    const QStringList sent = moves(m_fixture.service);
    QCOMPARE(sent.filter(QStringLiteral("gone:x")).size(), 3);
    QCOMPARE(sent.last(), QStringLiteral("/mfs/u/Mivra/Sync/probe:x mv=/u/Mivra/Sync/probe_x"));
}

void RemoteTransformerTest::queueRules()
{
    int answered = 0;
    const auto count = [&answered](Error) {
        ++answered;
    };
    // Inside a queued folder: dropped, never answered.
    m_transformer->add(remoteTransform(QStringLiteral("f:/a:b")), count);
    m_transformer->add(remoteTransform(QStringLiteral("f:/c:d")), count);
    m_transformer->add(remoteTransform(QStringLiteral("f:"), true), count);
    m_transformer->add(remoteTransform(QStringLiteral("f:/e:f")), count);
    // The folder took the place of the first child only (the matched one).
    QCOMPARE(m_transformer->queued(), 2);
    // The same path twice is sent twice.
    m_transformer->add(remoteTransform(QStringLiteral("g:")), count);
    m_transformer->add(remoteTransform(QStringLiteral("g:")), count);
    QCOMPARE(m_transformer->queued(), 4);
    m_transformer->push();
    QTRY_COMPARE_WITH_TIMEOUT(answered, 4, 20000);
    // Sent side by side: in any order.
    QStringList sent = moves(m_fixture.service);
    sent.sort();
    QCOMPARE(sent,
             (QStringList{"/mfs/u/Mivra/Sync/f: mvDir=/u/Mivra/Sync/f_",
                          "/mfs/u/Mivra/Sync/f:/c:d mv=/u/Mivra/Sync/f_/c_d",
                          "/mfs/u/Mivra/Sync/g: mv=/u/Mivra/Sync/g_",
                          "/mfs/u/Mivra/Sync/g: mv=/u/Mivra/Sync/g_"}));
}

void RemoteTransformerTest::walkRepairsNames()
{
    const WalkRoot walkRoot;
    QVERIFY(walkRoot.dir.isValid());
    const QString root = walkRoot.dir.path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dir /sub")));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/dir /sub/a:b"), "ab"));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/dir /plain"), "plain"));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/top"), "top"));
    QVERIFY(QFile::link(root + QStringLiteral("/top"), root + QStringLiteral("/link:x")));
    // A link to a folder elsewhere is not entered, and nothing there renamed.
    QTemporaryDir elsewhere;
    QVERIFY(SyncTest::writeFile(elsewhere.filePath(QStringLiteral("evil:name")), "x"));
    QVERIFY(QFile::link(elsewhere.path(), root + QStringLiteral("/away")));
    // A name that is not UTF-8 is left out.
    const QByteArray raw = QFile::encodeName(root) + "/bad\xff";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);

    auto idx = std::make_shared<transforms::index>();
    filesystem::walker walker(root, idx);
    QStringList traced;
    walker.setTrace(
        [&traced](const QString &label, const QString &, const QString &) { traced << label; });
    QStringList visited;
    const QList<transform_ptr> failed = walker.walk(
        [&](const QFileInfo &info) { visited << info.absoluteFilePath().mid(root.size() + 1); });

    QVERIFY(failed.isEmpty());
    QVERIFY(walker.unlisted().isEmpty());
    QVERIFY(idx->filed().isEmpty());
    visited.sort();
    // The folder is walked under its new name; the link is left alone.
    QCOMPARE(visited, (QStringList{"dir", "dir/plain", "dir/sub", "dir/sub/a_b", "top"}));
    QCOMPARE(SyncTest::readAll(root + QStringLiteral("/dir/sub/a_b")), QByteArray("ab"));
    QVERIFY(QFileInfo(root + QStringLiteral("/link:x")).isSymLink());
    QVERIFY(QFileInfo::exists(elsewhere.filePath(QStringLiteral("evil:name"))));
    QCOMPARE(traced.count(QStringLiteral("Walk dir")), 3);
}

void RemoteTransformerTest::walkFilesFailuresAndReportsUnlisted()
{
    const WalkRoot walkRoot;
    QVERIFY(walkRoot.dir.isValid());
    const QString root = walkRoot.dir.path();
    // The repaired name is taken by a folder the walk may not list, and the
    // sync folder may not be written to: neither the name nor a conflict
    // name can be taken.
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/x:y"), "mine"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/x_y")));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/x_y/secret"), "kept"));
    bool set = false;
    const auto restore = permissionsUntilEnd(root + QStringLiteral("/x_y"), {}, &set);
    QVERIFY(set);
    PermissionBitsApply caps;
    if (!caps.applies())
        QSKIP("permission bits do not stop this process");
    const auto restoreRoot =
        permissionsUntilEnd(root, QFileDevice::ReadOwner | QFileDevice::ExeOwner, &set);
    QVERIFY(set);

    auto idx = std::make_shared<transforms::index>();
    filesystem::walker walker(root, idx);
    QStringList visited;
    const QList<transform_ptr> failed = walker.walk(
        [&](const QFileInfo &info) { visited << info.absoluteFilePath().mid(root.size() + 1); });

    // The failed entry is returned, filed and not visited; the folder that
    // cannot be listed is reported, never taken for an empty one.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first()->path(), root + QStringLiteral("/x:y"));
    QCOMPARE(idx->filed(), failed);
    QCOMPARE(visited, QStringList{"x_y"});
    QCOMPARE(walker.unlisted(), QStringList{root + QStringLiteral("/x_y")});
}

// Folders are listed ahead of the walk: a tree wider and deeper than that
// window, with a folder the walk may not list and one whose name it repairs
// both met while listings are under way, is visited entry by entry exactly
// as it stands: each entry once, with its own size, the repaired folder's
// file under its new name, and only the unreadable folder unlisted.
void RemoteTransformerTest::walkListedAheadSeesEveryEntryOnce()
{
    const WalkRoot walkRoot;
    QVERIFY(walkRoot.dir.isValid());
    const QString root = walkRoot.dir.path();
    // Relative path: its size, -1 for a folder.
    QMap<QString, qint64> expected;
    const auto addFile = [&](const QString &path, int size) {
        expected.insert(path, size);
        return SyncTest::writeFile(root + QLatin1Char('/') + path, QByteArray(size, 'x'));
    };
    const auto addFolder = [&](const QString &path) {
        expected.insert(path, -1);
        return QDir().mkpath(root + QLatin1Char('/') + path);
    };
    for (int i = 0; i < 60; ++i) {
        const QString folder = QStringLiteral("wide %1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(addFolder(folder));
        for (int file = 0; file < 3; ++file)
            QVERIFY(addFile(folder + QStringLiteral("/f%1").arg(file), i + file));
    }
    QString deep = QStringLiteral("deep");
    for (int depth = 0; depth < 40; ++depth) {
        QVERIFY(addFolder(deep));
        QVERIFY(addFile(deep + QStringLiteral("/at %1").arg(depth), depth));
        deep += QStringLiteral("/d");
    }
    QVERIFY(QDir().mkpath(root + QStringLiteral("/wide 59/late:dir")));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/wide 59/late:dir/in"), "in"));
    expected.insert(QStringLiteral("wide 59/late_dir"), -1);
    expected.insert(QStringLiteral("wide 59/late_dir/in"), 2);
    QVERIFY(addFolder(QStringLiteral("wide 58/locked")));
    QVERIFY(SyncTest::writeFile(root + QStringLiteral("/wide 58/locked/unseen"), "u"));
    PermissionBitsApply caps;
    if (!caps.applies())
        QSKIP("permission bits do not stop this process");
    const QString locked = root + QStringLiteral("/wide 58/locked");
    bool set = false;
    const auto restore = permissionsUntilEnd(locked, {}, &set);
    QVERIFY(set);

    auto idx = std::make_shared<transforms::index>();
    filesystem::walker walker(root, idx);
    QMap<QString, qint64> visited;
    QStringList twice;
    const QList<transform_ptr> failed =
        walker.walk([&](const QString &path, const struct stat *status, int) {
            const QString relative = path.mid(root.size() + 1);
            if (visited.contains(relative))
                twice << relative;
            visited.insert(relative,
                           !status                    ? -2
                           : S_ISDIR(status->st_mode) ? -1
                                                      : qint64(status->st_size));
        });

    QVERIFY(failed.isEmpty());
    QCOMPARE(twice, QStringList());
    QCOMPARE(visited, expected);
    QCOMPARE(walker.unlisted(), QStringList{locked});
}

QTEST_GUILESS_MAIN(RemoteTransformerTest)
#include "tst_remotetransformer.moc"

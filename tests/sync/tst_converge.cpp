// Two copies of the program and a third device on one account, in seeded
// random rounds: each round changes the trees the way people do (new files,
// rewrites of the same size or another, appends, renames within and across
// folders, folder moves, deletes of files and folders, the same file edited
// on both copies a moment apart, a folder deleted on one copy while the other
// writes into it, a folder moved while the third device writes below its old
// path, names in both Unicode forms and with spaces, names Windows reserves
// ("con", "aux.txt", names ending in a dot or a blank), letter-case pairs,
// case-only renames and names that are not valid UTF-8, a change 0.2 to 1.5 s
// before or after a move of its file or of its folder, on the copy that
// moves or the other), now and then killing one copy and starting it again.
// At each quiet point both sync folders and the service hold the same tree
// (names compared in composed Unicode form), every edit of a conflict is
// kept, no content written last to a path is lost, no conflict copy is there
// that no round made, and both databases are whole. A name that is not
// UTF-8, and the second name of a pair the service takes for one (letter
// case, or one name in both Unicode forms), stay on the copy that made them
// only, untouched and reported there (convergenames.h); the rest of the
// trees must match.
//
// changesNearMoves goes once through each kind of change near a move (file
// or folder moved, change before or after, on the same copy or the other),
// an edit whose upload reaches the service after the other copy's rename of
// its folder, and a file the third device puts just before its folder is
// moved (by the third device or a copy); rounds then walks at random. A
// folder moved away does not come back, at the quiet point after its move,
// unless a change was made at its old path after the move.
//
// The seed is printed; MIVRA_CONVERGE_SEED replays one ("random" draws one;
// 1234 by default), MIVRA_CONVERGE_ROUNDS sets the number of rounds (30 by
// default; more to explore).

#include "convergenames.h"
#include "support/controlchannel.h"
#include "support/identityprovider.h"
#include "support/pushfeed.h"
#include "support/syncpair.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/syncsetup.h"
#include "synchomes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace TestSupport;
using SyncHomes::remoteRoot;
using SyncHomes::syncFolder;
using ConvergeNames::Kept;

namespace {

constexpr int kQuietMs = 90000;
const QString ThirdDevice = QStringLiteral("Tablet");


QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The database of a sync folder passes SQLite's integrity check.

} // namespace

class TestConverge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void changesNearMoves_data();
    void changesNearMoves();
    void rounds();

private:
    // What one round did, for the messages.
    QString round(int number);

    // The changes of a round.
    void create(int side);
    void rewrite(int side, bool sameSize, bool append);
    void renameFile(int side, bool acrossFolders);
    void moveFolder(int side);
    // A change of a file (or a new file in its folder, for a folder) 0.2 to
    // 1.5 s before or after a move of the file or of its folder, on the
    // copy that moves (sameCopy) or the other.
    void changedNearMove(int side, bool folder, bool changeFirst, bool sameCopy);
    // The new path of a folder moved on a copy (relative); empty when it
    // could not be moved.
    QString moveFolderOf(int side, const QString &folder);
    void deleteFile(int side);
    void deleteFolder(int side);
    void editedOnBoth();
    void folderDeletedWhileWritten(int side);
    void folderMovedWhileThirdWrites(int side);
    // A file below a folder edited on the other copy, its upload held at the
    // service until this copy's rename of the folder has reached it.
    void editCrossesFolderRename(int side);
    // The third device puts a new file into a folder of this copy's, and a
    // moment later the folder is moved by the third device or by this copy.
    void putBeforeFolderMove(int side, bool byThirdDevice);
    // The folder (relative, as a side spells it) was moved away and must not
    // come back by the quiet point.
    void movedAway(const QString &folder);
    void thirdDeviceWrites();
    // The third device stores the content at the name (relative).
    void thirdDevicePut(const QString &name, const QByteArray &content);
    void killAndRestart(int side);

    QString local(int side, const QString &relative) const
    {
        return m_folders[side] + QLatin1Char('/') + relative;
    }
    QString remote(const QString &relative) const { return m_remote + QLatin1Char('/') + relative; }
    // A path of one side as the other side spells it on its disk: the same
    // name may be composed on one and decomposed on the other, and on Linux
    // writing the other spelling would make a second file. A name the side
    // keeps to itself (the other Unicode form of a file there) is never it.
    QString spelledOn(int side, const QString &relative) const;
    // Writes the bytes at a path of a sync folder (made with its folders).
    bool write(int side,
               const QString &relative,
               const QByteArray &bytes,
               bool append = false,
               ino_t *written = nullptr);
    QByteArray bytes(int size);
    QString newName(const QString &folder);
    QString newFolderName(const QString &parent);
    // Names only a copy's own disk takes: besides newName's, "con" and
    // "aux.txt", a name that is not UTF-8, or the other letter case or
    // Unicode form of a file (or folder) of the folder on that copy, which
    // then stays there.
    QString newLocalName(int side, const QString &folder);
    QString newLocalFolderName(int side);
    // The new name of a file renamed on a copy: now and then the same name in
    // the other letter case, or the other case of another file of the target
    // folder (the renamed file then stays on that copy).
    QString renamedName(int side, const QString &file, const QString &folder, bool acrossFolders);
    // Files and folders of the tree as it stands on one side now.
    QStringList files(int side) const;
    QStringList folders(int side) const;
    QString pick(const QStringList &from);
    // Waits by the clock, as a person between two edits.
    void pause(int ms) { QTest::qWait(ms); }

    // Both copies and the service hold one tree, and keep holding it.
    bool quiet(QString *why);
    // The lines a copy's engine has logged so far (its sync thread and the
    // transfers' threads): the work it does shows there.
    int engineLines(int side) const;
    // The trees agree now, but for what a copy keeps to itself.
    bool sameTrees(QString *why);
    // The checks of a quiet point.
    bool keptEverything(QString *why);
    // No conflict copy is in the trees but those the rounds made: at most
    // one a conflict of this round, or one there before (by name or content).
    bool onlyMadeConflicts(QString *why);
    // No folder moved away in this round is in a tree again.
    bool noMovedFolderBack(QString *why);
    // The quiet point after a change; false (and the test failed) when the
    // trees do not converge, with the end of both logs printed.
    bool converged(const QString &what);
    bool start(int side);

    QRandomGenerator m_random;
    quint32 m_seed = 0;
    int m_serial = 0;

    std::unique_ptr<SyncPair> m_pair;
    std::unique_ptr<IdentityProvider> m_provider;
    std::unique_ptr<ControlChannel> m_control;
    QString m_folders[2];
    QString m_remote;
    // The contents of both sides of each conflict (two writes, the second
    // before the first reached its copy): both must stay in the tree.
    QList<QPair<QByteArray, QByteArray>> m_conflicts;
    // The conflicts of this round, and the conflict copies seen so far by
    // folded name and by content.
    int m_roundConflicts = 0;
    int m_nearMoves = 0; // rows of changesNearMoves so far
    // The files (side, relative path as spelled there) each copy wrote in
    // the round, by the content written; then those whose content another
    // copy's version replaced there before the quiet point, and when the
    // trees first agreed at it. A copy that writes such a file again
    // moments after that landing may keep both versions (an editor still
    // holding its own text, MSyncManager::ConcurrentSaveWindow): one
    // conflict copy more for that write.
    QHash<QPair<int, QString>, QByteArray> m_ownWrites;
    QSet<QPair<int, QString>> m_landedOver;
    QElapsedTimer m_agreed;
    QSet<QString> m_conflictNames;
    QSet<QByteArray> m_conflictContents;
    // Content written last to a path (relative) in this round, to be found
    // in a tree or among the service's versions of a path written to.
    QSet<QByteArray> m_mustSurvive;
    QSet<QString> m_writtenPaths;
    // Names are drawn from a generator of their own, so that the kinds and
    // sizes of the rounds of a seed stay as they were.
    QRandomGenerator m_names;
    // Entries each copy keeps to itself, and those of writes to come.
    QList<Kept> m_kept;
    QMap<QString, Kept> m_keepNext;
    // A letter-case twin of a folder made by this round's create.
    QString m_twinFolder;
    // The folders (relative, composed) this round moved away.
    QSet<QString> m_movedAway;
};

void TestConverge::initTestCase()
{
    // A fixed seed by default, so that a run in CI replays a known walk;
    // "random" draws a new one.
    const QByteArray asked = qgetenv("MIVRA_CONVERGE_SEED");
    m_seed = asked.isEmpty()      ? 1234u
             : asked == "random" ? QRandomGenerator::global()->generate()
                                 : asked.toUInt();
    m_random.seed(m_seed);
    m_names.seed(m_seed ^ 0x5a5a5a5au);
    std::fprintf(stderr, "sync-converge seed %u (MIVRA_CONVERGE_SEED=%u replays it)\n", m_seed, m_seed);

    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    m_provider = std::make_unique<IdentityProvider>(m_pair->service());
    RemoteTree::Account account;
    account.username = ProgramTest::setupEmail();
    account.withCreatedDevices = true;
    m_pair->service().tree().setAccount(account.username, account);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(ProgramTest::runAutosetup(m_pair->home(i), *m_provider));
        m_folders[i] = syncFolder(m_pair->home(i));
        QVERIFY(!m_folders[i].isEmpty());
    }
    MSync::syncdata data;
    QVERIFY(data.load(MSync::syncStateFilePath(m_folders[0])));
    m_remote = data.remote;
    QVERIFY(!m_remote.isEmpty());
    m_control = std::make_unique<ControlChannel>(m_pair->service(), &m_pair->feed());
    QVERIFY(start(0));
    QVERIFY(start(1));
}

void TestConverge::cleanupTestCase()
{
    m_control.reset();
    m_pair.reset();
}

bool TestConverge::start(int side)
{
    return m_pair->startSync(side, kQuietMs);
}

bool TestConverge::write(int side,
                         const QString &relative,
                         const QByteArray &content,
                         bool append,
                         ino_t *written)
{
    const QString path = local(side, relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // By the name's bytes: not every name is text.
    const QByteArray all =
        ConvergeNames::writeNative(ConvergeNames::nativeBytes(path), content, append, written);
    if (all.isNull())
        return false;
    m_mustSurvive.insert(md5(all));
    m_writtenPaths.insert(relative);
    if (m_landedOver.remove({side, relative}) && m_agreed.isValid()
        && m_agreed.elapsed() < MSync::MSyncManager::ConcurrentSaveWindow().after)
        ++m_roundConflicts;
    m_ownWrites.insert({side, relative}, md5(all));
    const auto next = m_keepNext.find(relative);
    if (next != m_keepNext.end()) {
        m_kept << *next;
        m_kept.last().md5 = md5(all);
        m_keepNext.erase(next);
    } else if (!m_twinFolder.isEmpty() && relative.startsWith(m_twinFolder + QLatin1Char('/'))) {
        m_kept << ConvergeNames::keptOn(side, relative, m_twinFolder, md5(all));
        m_twinFolder.clear();
    }
    return true;
}

QString TestConverge::spelledOn(int side, const QString &relative) const
{
    QString folder = m_folders[side];
    QStringList out;
    const QSet<QByteArray> kept = ConvergeNames::namesKeptOn(m_kept, side);
    for (const QString &name : relative.split(QLatin1Char('/'))) {
        const QString composed = name.normalized(QString::NormalizationForm_C);
        QString found = name;
        const QStringList there = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                         | QDir::Hidden | QDir::System);
        for (const QString &entry : there) {
            if (entry.normalized(QString::NormalizationForm_C) == composed
                && !kept.contains(ConvergeNames::nativeBytes(entry))) {
                found = entry;
                break;
            }
        }
        out << found;
        folder += QLatin1Char('/') + found;
    }
    return out.join(QLatin1Char('/'));
}

QByteArray TestConverge::bytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(m_random.bounded(256));
    return out;
}

QString TestConverge::newName(const QString &folder)
{
    static const QStringList stems{QStringLiteral("plain"),
                                   QStringLiteral("with space"),
                                   QStringLiteral("caf\u00e9"),
                                   QStringLiteral("cafe\u0301 d\u00e9j\u00e0"),
                                   QStringLiteral("na\u0308ive")};
    const QString stem = pick(stems);
    ++m_serial;
    // Names Windows reserves, with a serial: a device name followed by a
    // dot, a name ending in a dot or in a blank.
    QString name;
    switch (m_names.bounded(10)) {
    case 0: name = QStringLiteral("con.%1").arg(m_serial); break;
    case 1: name = QStringLiteral("aux.%1.txt").arg(m_serial); break;
    case 2: name = QStringLiteral("%1 %2.").arg(stem).arg(m_serial); break;
    case 3: name = QStringLiteral("%1 %2 ").arg(stem).arg(m_serial); break;
    default: name = QStringLiteral("%1 %2.bin").arg(stem).arg(m_serial); break;
    }
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString TestConverge::newFolderName(const QString &parent)
{
    const QString stem = m_random.bounded(2) ? QStringLiteral("dir") : QStringLiteral("F\u00f6lder");
    ++m_serial;
    QString name;
    switch (m_names.bounded(8)) {
    case 0: name = QStringLiteral("%1 %2.").arg(stem).arg(m_serial); break;
    case 1: name = QStringLiteral("%1 %2 ").arg(stem).arg(m_serial); break;
    case 2: name = QStringLiteral("nul.%1").arg(m_serial); break;
    default: name = QStringLiteral("%1 %2").arg(stem).arg(m_serial); break;
    }
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

QString TestConverge::newLocalName(int side, const QString &folder)
{
    const QString plain = newName(folder);
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const auto nowhere = [&](const QString &relative) {
        return !QFileInfo::exists(local(side, relative))
               && !QFileInfo::exists(local(1 - side, spelledOn(1 - side, relative)));
    };
    // In a letter-case twin of a folder, only names that sync on their own.
    const bool inTwin = !m_twinFolder.isEmpty() && folder == m_twinFolder;
    switch (inTwin ? -1 : int(m_names.bounded(8))) {
    case 0: {
        const QString name = prefix + (m_names.bounded(2) ? QStringLiteral("con") : QStringLiteral("aux.txt"));
        if (nowhere(name))
            return ConvergeNames::told("a name Windows reserves", name);
        break;
    }
    case 1: {
        const QString name = QStringLiteral("bad%1 %2.bin")
                                 .arg(QChar(ushort(0xdc00 + (m_names.bounded(2) ? 0xff : 0xfe))))
                                 .arg(++m_serial);
        m_keepNext.insert(prefix + name, ConvergeNames::keptOn(side, name, name, {}, true));
        return ConvergeNames::told("a name that is not UTF-8", prefix + name);
    }
    case 2:
    case 3: {
        // The other letter case of a file of the folder: the second of the
        // pair, it stays on this copy.
        const QString twin = ConvergeNames::twinIn(files(side), folder, QString(), m_names);
        if (twin.isEmpty() || !nowhere(prefix + twin))
            break;
        m_keepNext.insert(prefix + twin, ConvergeNames::keptOn(side, twin, twin));
        return ConvergeNames::told("the second of a letter-case pair", prefix + twin);
    }
    case 4: {
        // The same name in the other Unicode form as a file of the folder:
        // the service takes the two for one, so it stays on this copy.
        QStringList here;
        for (const QString &file : files(side)) {
            const QString name = file.section(QLatin1Char('/'), -1);
            if (file.section(QLatin1Char('/'), 0, -2) == folder
                && ConvergeNames::otherForm(name) != name)
                here << name;
        }
        if (here.isEmpty())
            break;
        const QString twin = ConvergeNames::otherForm(here.at(int(m_names.bounded(here.size()))));
        if (QFileInfo::exists(local(side, prefix + twin)))
            break;
        m_keepNext.insert(prefix + twin, ConvergeNames::keptOn(side, twin, twin));
        return ConvergeNames::told("the other Unicode form of a file", prefix + twin);
    }
    default: break;
    }
    return plain;
}

QString TestConverge::newLocalFolderName(int side)
{
    const QString plain = newFolderName(QString());
    m_twinFolder.clear();
    if (m_names.bounded(3) == 0) {
        QStringList top;
        for (const QString &folder : folders(side)) {
            if (!folder.contains(QLatin1Char('/')))
                top << folder;
        }
        if (!top.isEmpty()) {
            const QString twin = ConvergeNames::otherCase(top.at(int(m_names.bounded(top.size()))));
            if (!QFileInfo::exists(local(side, twin))) {
                // The folder and what is written into it stay on this copy.
                m_kept << ConvergeNames::keptOn(side, twin, twin);
                m_twinFolder = twin;
                return ConvergeNames::told("the second of a letter-case pair of folders", twin);
            }
        }
    }
    return plain;
}

QString TestConverge::renamedName(int side, const QString &file, const QString &folder, bool acrossFolders)
{
    const QString plain = newName(folder);
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const int kind = int(m_names.bounded(4));
    if (kind == 0 && !acrossFolders) {
        // A rename that changes letter case only.
        const QString target = prefix + ConvergeNames::otherCase(file.section(QLatin1Char('/'), -1));
        if (!QFileInfo::exists(local(side, target))) {
            // Onto a file the other copy keeps to itself (the second of a
            // letter-case pair there): that copy's file wins the name, and
            // the renamed one is kept beside it under a conflict name. The
            // service takes both Unicode forms of a name for one.
            const QString name =
                target.section(QLatin1Char('/'), -1).normalized(QString::NormalizationForm_C);
            for (const Kept &kept : qAsConst(m_kept)) {
                if (kept.side == 1 - side && !kept.notText && !kept.md5.isEmpty()
                    && QString::fromUtf8(kept.name).normalized(QString::NormalizationForm_C)
                           == name) {
                    const QByteArray renamed =
                        SyncPair::localSnapshot(m_folders[side]).value(file.toUtf8());
                    m_conflicts.append({renamed, kept.md5});
                    ++m_roundConflicts;
                    break;
                }
            }
            return ConvergeNames::told("a case-only rename to", target);
        }
    } else if (kind == 1) {
        // Onto the other letter case of another file of the target folder:
        // the renamed file then stays on this copy.
        const QString twin = ConvergeNames::twinIn(files(side), folder, file, m_names);
        if (!twin.isEmpty() && !QFileInfo::exists(local(side, prefix + twin))) {
            const QByteArray content = SyncPair::localSnapshot(m_folders[side]).value(file.toUtf8());
            m_kept << ConvergeNames::keptOn(side, twin, twin, content);
            return ConvergeNames::told("renamed onto the other letter case of a file", prefix + twin);
        }
    }
    return plain;
}

QStringList TestConverge::files(int side) const
{
    QStringList out;
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[side]);
    const QSet<QByteArray> alone = ConvergeNames::leftAlone(tree, ConvergeNames::namesKeptOn(m_kept, side));
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.value().isEmpty() && !alone.contains(it.key()))
            out << QString::fromUtf8(it.key());
    }
    return out;
}

QStringList TestConverge::folders(int side) const
{
    QStringList out;
    const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[side]);
    const QSet<QByteArray> alone = ConvergeNames::leftAlone(tree, ConvergeNames::namesKeptOn(m_kept, side));
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value().isEmpty() && !alone.contains(it.key()))
            out << QString::fromUtf8(it.key());
    }
    return out;
}

QString TestConverge::pick(const QStringList &from)
{
    return from.isEmpty() ? QString() : from.at(int(m_random.bounded(from.size())));
}

void TestConverge::create(int side)
{
    const QStringList dirs = folders(side);
    const QString folder = m_random.bounded(3) == 0 || dirs.isEmpty()
                               ? (m_random.bounded(2) ? QString() : newLocalFolderName(side))
                               : pick(dirs);
    QVERIFY(write(side, newLocalName(side, folder), bytes(int(m_random.bounded(1, 40000)))));
}

void TestConverge::rewrite(int side, bool sameSize, bool append)
{
    const QString file = pick(files(side));
    if (file.isEmpty())
        return create(side);
    const qint64 size = QFileInfo(local(side, file)).size();
    const int next = sameSize ? int(size) : int(m_random.bounded(1, 40000));
    QVERIFY(write(side, file, bytes(append ? int(m_random.bounded(1, 5000)) : next), append));
}

void TestConverge::renameFile(int side, bool acrossFolders)
{
    const QString file = pick(files(side));
    if (file.isEmpty())
        return create(side);
    QString folder = QFileInfo(file).path();
    if (folder == QLatin1String("."))
        folder.clear();
    if (acrossFolders) {
        QStringList dirs = folders(side);
        dirs << QString();
        dirs.removeAll(folder);
        folder = pick(dirs);
    }
    const QString target = renamedName(side, file, folder, acrossFolders);
    QVERIFY(QDir().rename(local(side, file), local(side, target)));
    m_writtenPaths.insert(target);
}

void TestConverge::moveFolder(int side)
{
    const QString folder = pick(folders(side));
    if (folder.isEmpty())
        return create(side);
    if (!moveFolderOf(side, folder).isEmpty())
        movedAway(folder);
}

QString TestConverge::moveFolderOf(int side, const QString &folder)
{
    QStringList parents{QString()};
    for (const QString &other : folders(side)) {
        if (other != folder && !other.startsWith(folder + QLatin1Char('/')))
            parents << other;
    }
    const QString target = newFolderName(pick(parents));
    const bool moved = QDir().rename(local(side, folder), local(side, target));
    [&] { QVERIFY2(moved, qPrintable(folder)); }();
    return moved ? target : QString();
}

void TestConverge::changedNearMove(int side, bool folder, bool changeFirst, bool sameCopy)
{
    // A file below a folder, for a folder move; any file else.
    QStringList candidates;
    for (const QString &file : files(side)) {
        if (!folder || file.contains(QLatin1Char('/')))
            candidates << file;
    }
    const QString file = pick(candidates);
    if (file.isEmpty())
        return create(side);
    const QString parent = file.section(QLatin1Char('/'), 0, -2);
    const QString name = file.section(QLatin1Char('/'), -1);
    const int changer = sameCopy ? side : 1 - side;
    // A new file in the folder, for a folder move now and then; an append
    // on the copy that moves (the other copy's file may be moved under it by
    // then), a rewrite else.
    const bool created = folder && m_random.bounded(3) == 0;
    const bool append = sameCopy && !created && m_random.bounded(2);
    const QByteArray content = bytes(append ? int(m_random.bounded(1, 5000)) : int(m_random.bounded(1, 40000)));
    const int delay = 200 + int(m_random.bounded(1301));
    const auto change = [&](const QString &inFolder, const QString &fileName) {
        const QString relative = (inFolder.isEmpty() ? QString() : inFolder + QLatin1Char('/')) + fileName;
        const QString target = created ? newName(inFolder) : relative;
        QVERIFY(write(changer, changer == side ? target : spelledOn(changer, target), content, append));
    };
    QString moved;
    if (changeFirst) {
        change(parent, name);
        pause(delay);
    }
    if (folder) {
        moved = moveFolderOf(side, parent);
        // A change at the old path after the move, on the copy that had not
        // moved, may make the folder anew there.
        if (!moved.isEmpty() && (changeFirst || sameCopy))
            movedAway(parent);
    } else {
        QStringList dirs = folders(side);
        dirs << QString();
        const QString target = newName(m_random.bounded(2) ? parent : pick(dirs));
        QVERIFY(QDir().rename(local(side, file), local(side, target)));
        m_writtenPaths.insert(target);
        moved = target;
    }
    if (moved.isEmpty() || changeFirst)
        return;
    pause(delay);
    // The copy that moved writes at the new path, the other where it still
    // has the file (the move may have reached it by then: a new file).
    if (!sameCopy)
        change(parent, name);
    else if (folder)
        change(moved, name);
    else
        change(moved.section(QLatin1Char('/'), 0, -2), moved.section(QLatin1Char('/'), -1));
}

void TestConverge::deleteFile(int side)
{
    const QString file = pick(files(side));
    if (!file.isEmpty())
        QVERIFY(QFile::remove(local(side, file)));
}

void TestConverge::deleteFolder(int side)
{
    const QString folder = pick(folders(side));
    if (!folder.isEmpty())
        QVERIFY(QDir(local(side, folder)).removeRecursively());
}

void TestConverge::editedOnBoth()
{
    QString file = pick(files(0));
    if (file.isEmpty())
        return create(0);
    const qint64 size = QFileInfo(local(0, file)).size();
    const int first = int(m_random.bounded(2));
    const QByteArray one = bytes(m_random.bounded(2) ? int(size) : int(m_random.bounded(1, 40000)));
    const QByteArray other = bytes(m_random.bounded(2) ? int(size) : int(m_random.bounded(1, 40000)));
    QVERIFY(write(first, spelledOn(first, file), one));
    pause(int(m_random.bounded(2001)));
    // Where the first version has landed on the other copy already, the
    // second write edits what that copy holds: an ordinary new version, and
    // the first stays among the service's versions (write() asks for that).
    // Before it lands, the two are a conflict and both stay in the trees.
    // A landing puts a new file at the name: a write that finds another
    // file there than the one looked at edits the landed version, though
    // the look came a moment before the landing.
    const QString there = local(1 - first, spelledOn(1 - first, file));
    struct stat looked;
    const bool had = ::stat(ConvergeNames::nativeBytes(there).constData(), &looked) == 0;
    QFile landed(there);
    bool seen = landed.open(QIODevice::ReadOnly) && landed.readAll() == one;
    landed.close();
    ino_t written = 0;
    QVERIFY(write(1 - first, spelledOn(1 - first, file), other, false, &written));
    if (had && written != 0 && written != looked.st_ino)
        seen = true;
    if (!seen) {
        m_conflicts.append({md5(one), md5(other)});
        ++m_roundConflicts;
    }
}

void TestConverge::folderDeletedWhileWritten(int side)
{
    const QString folder = pick(folders(side));
    if (folder.isEmpty())
        return create(side);
    QVERIFY(QDir(local(side, folder)).removeRecursively());
    pause(int(m_random.bounded(800)));
    QVERIFY(write(1 - side, newName(spelledOn(1 - side, folder)), bytes(int(m_random.bounded(1, 20000)))));
}

void TestConverge::folderMovedWhileThirdWrites(int side)
{
    const QString folder = pick(folders(side));
    if (folder.isEmpty())
        return create(side);
    const QString target = newFolderName(QString());
    QVERIFY(QDir().rename(local(side, folder), local(side, target)));
    pause(int(m_random.bounded(800)));
    // The service's names come in form C: names in the other form are
    // another matter than this test's.
    const QString name = newName(folder).normalized(QString::NormalizationForm_C);
    const QByteArray content = bytes(int(m_random.bounded(1, 20000)));
    thirdDevicePut(name, content);
}

void TestConverge::editCrossesFolderRename(int side)
{
    const int changer = 1 - side;
    QStringList candidates;
    for (const QString &file : files(changer)) {
        if (file.contains(QLatin1Char('/')))
            candidates << file;
    }
    const QString file = pick(candidates);
    if (file.isEmpty())
        return create(side);
    const QString parent = file.section(QLatin1Char('/'), 0, -2);
    // The next upload's body is held at the service until the rename has
    // reached it.
    TestService &service = m_pair->service();
    const QString held = m_pair->uploads().nextUploadPath();
    service.setFault(held, Fault::delay(8000).forMethod("POST").times(1));
    const auto arrived = [&service, &held] {
        const QList<RecordedRequest> requests = service.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [&held](const RecordedRequest &r) {
            return QString::fromUtf8(r.path) == held;
        });
    };
    const bool append = m_random.bounded(2);
    QVERIFY(write(changer, file, bytes(int(m_random.bounded(1, append ? 5000 : 40000))), append));
    QTRY_VERIFY_WITH_TIMEOUT(arrived(), kQuietMs);
    const QString folder = spelledOn(side, parent);
    const QString moved = moveFolderOf(side, folder);
    if (moved.isEmpty())
        return;
    movedAway(folder);
    const QByteArray there = moved.normalized(QString::NormalizationForm_C).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(ConvergeNames::composed(m_pair->remoteSnapshot(m_remote))
                                 .contains(there),
                             kQuietMs);
}

void TestConverge::putBeforeFolderMove(int side, bool byThirdDevice)
{
    const QString folder = pick(folders(side));
    if (folder.isEmpty())
        return create(side);
    const QString name = newName(folder).normalized(QString::NormalizationForm_C);
    thirdDevicePut(name, bytes(int(m_random.bounded(1, 20000))));
    pause(int(m_random.bounded(21)));
    if (!byThirdDevice) {
        if (!moveFolderOf(side, folder).isEmpty())
            movedAway(folder);
        return;
    }
    const QString target = newFolderName(QString());
    const ControlChannel::Answer answer =
        m_control->run({QStringLiteral("mv"),
                        remote(folder.normalized(QString::NormalizationForm_C)),
                        remote(target)},
                       ThirdDevice);
    QVERIFY2(answer.ok, qPrintable(answer.text));
    movedAway(folder);
}

void TestConverge::movedAway(const QString &folder)
{
    m_movedAway.insert(folder.normalized(QString::NormalizationForm_C));
}

void TestConverge::thirdDevicePut(const QString &name, const QByteArray &content)
{
    const ControlChannel::Answer answer = m_control->run(
        {QStringLiteral("put"), remote(name), QStringLiteral("--base64"), QString::fromLatin1(content.toBase64())},
        ThirdDevice);
    QVERIFY2(answer.ok, qPrintable(answer.text));
    m_mustSurvive.insert(md5(content));
    m_writtenPaths.insert(name);
}

void TestConverge::thirdDeviceWrites()
{
    const QStringList existing = files(0);
    const QString name = existing.isEmpty() || m_random.bounded(2)
                             ? newName(pick(folders(0))).normalized(QString::NormalizationForm_C)
                             : pick(existing);
    const QByteArray content = bytes(int(m_random.bounded(1, 20000)));
    thirdDevicePut(name, content);
}

void TestConverge::killAndRestart(int side)
{
    ProgramTest::Run *run = m_pair->currentRun(side);
    QVERIFY(run);
    run->signal(SIGKILL);
    QVERIFY(run->finish());
    QVERIFY(start(side));
}

QString TestConverge::round(int number)
{
    m_mustSurvive.clear();
    m_writtenPaths.clear();
    m_movedAway.clear();
    m_roundConflicts = 0;
    const int side = int(m_random.bounded(2));
    const int kind = int(m_random.bounded(17));
    static const char *const names[] = {"create", "rewrite", "rewrite same size", "append",
                                        "rename", "rename across folders", "move folder",
                                        "delete file", "delete folder", "edited on both",
                                        "folder deleted while written", "folder moved while the third device writes",
                                        "third device writes", "create", "edited on both",
                                        "changed near a file move", "changed near a folder move"};
    bool changeFirst = false;
    bool sameCopy = false;
    switch (kind) {
    case 0:
    case 13: create(side); break;
    case 1: rewrite(side, false, false); break;
    case 2: rewrite(side, true, false); break;
    case 3: rewrite(side, false, true); break;
    case 4: renameFile(side, false); break;
    case 5: renameFile(side, true); break;
    case 6: moveFolder(side); break;
    case 7: deleteFile(side); break;
    case 8: deleteFolder(side); break;
    case 9:
    case 14: editedOnBoth(); break;
    case 10: folderDeletedWhileWritten(side); break;
    case 11: folderMovedWhileThirdWrites(side); break;
    case 15:
    case 16:
        changeFirst = m_random.bounded(2);
        sameCopy = m_random.bounded(2);
        changedNearMove(side, kind == 16, changeFirst, sameCopy);
        break;
    default: thirdDeviceWrites(); break;
    }
    QString what = QStringLiteral("round %1: %2 by copy %3")
                       .arg(number)
                       .arg(QString::fromLatin1(names[kind]))
                       .arg(side);
    if (kind == 15 || kind == 16)
        what += QStringLiteral(" (changed %1, on %2)")
                    .arg(changeFirst ? QStringLiteral("before") : QStringLiteral("after"),
                         sameCopy ? QStringLiteral("the same copy") : QStringLiteral("the other copy"));
    if (m_random.bounded(8) == 0) {
        const int killed = int(m_random.bounded(2));
        pause(int(m_random.bounded(1500)));
        killAndRestart(killed);
        what += QStringLiteral(", copy %1 killed and started again").arg(killed);
    }
    return what;
}

bool TestConverge::quiet(QString *why)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kQuietMs) {
        const int left = int(kQuietMs - clock.elapsed());
        if (!QTest::qWaitFor([&] { return sameTrees(why); }, left))
            return false;
        m_agreed.start();
        // Still one tree a moment later, and neither engine did any work
        // meanwhile: nothing was on its way. The trees can agree for a
        // moment while a copy still holds work of its own (a conflict met
        // late, a save's event held), which a loaded machine draws out.
        const int before[2] = {engineLines(0), engineLines(1)};
        QTest::qWait(2000);
        if (engineLines(0) != before[0] || engineLines(1) != before[1])
            continue;
        if (sameTrees(why))
            return true;
    }
    return false;
}

int TestConverge::engineLines(int side) const
{
    const QByteArray log = m_pair->home(side).log();
    int lines = 0;
    for (const char *thread : {" [sync] ", " [Upload] ", " [DownloadmanagerWorker] "})
        lines += log.count(thread);
    return lines;
}

bool TestConverge::sameTrees(QString *why)
{
    const SyncPair::Snapshot remote = m_pair->remoteSnapshot(m_remote);
    for (int side = 0; side < 2; ++side) {
        SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[side]);
        *why = ConvergeNames::takeOutKept(&m_kept, side, &tree, remote);
        if (why->isEmpty())
            *why = SyncPair::difference(tree, remote);
        if (!why->isEmpty()) {
            *why = QStringLiteral("copy %1: %2").arg(side).arg(*why);
            return false;
        }
    }
    for (int side = 0; side < 2; ++side) {
        *why = ConvergeNames::unreported(m_kept, side, m_pair->home(side).log());
        if (!why->isEmpty())
            return false;
    }
    return true;
}

bool TestConverge::keptEverything(QString *why)
{
    // What a copy keeps to itself counts as held as well.
    QSet<QByteArray> held;
    for (int side = 0; side < 2; ++side) {
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[side]);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            held.insert(it.value());
    }
    for (const auto &conflict : qAsConst(m_conflicts)) {
        for (const QByteArray &side : {conflict.first, conflict.second}) {
            if (!held.contains(side)) {
                *why = QStringLiteral("an edit of a conflict (%1) is in no tree").arg(QString::fromLatin1(side));
                return false;
            }
        }
    }
    m_conflicts.clear();
    // The rest may since have been replaced or deleted by a later change:
    // then the service keeps it among the versions of a path written to.
    QSet<QByteArray> versions = held;
    for (const QString &path : qAsConst(m_writtenPaths)) {
        RemoteTree::File file;
        if (!m_pair->service().tree().hasFile(remote(path), &file))
            continue;
        versions.insert(file.md5);
        for (const RemoteTree::Revision &earlier : qAsConst(file.earlier))
            versions.insert(earlier.md5);
    }
    for (const QByteArray &content : qAsConst(m_mustSurvive)) {
        if (!versions.contains(content)) {
            *why = QStringLiteral("content %1 is lost").arg(QString::fromLatin1(content));
            return false;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!SyncHomes::databaseWhole(m_pair->home(i), why))
            return false;
    }
    return true;
}

void TestConverge::rounds()
{
    const int count = qEnvironmentVariableIsSet("MIVRA_CONVERGE_ROUNDS")
                          ? qEnvironmentVariableIntValue("MIVRA_CONVERGE_ROUNDS")
                          : 30;
    QString why;
    QVERIFY2(quiet(&why), qPrintable(why));
    for (int number = 1; number <= count; ++number) {
        const QString what = round(number);
        if (QTest::currentTestFailed())
            break;
        std::fprintf(stderr, "%s\n", qPrintable(what));
        if (!converged(what))
            return;
    }
}

bool TestConverge::converged(const QString &what)
{
    QString why;
    const bool converged =
        quiet(&why) && keptEverything(&why) && onlyMadeConflicts(&why) && noMovedFolderBack(&why);
    if (!converged) {
        for (int i = 0; i < 2; ++i)
            std::fprintf(stderr,
                         "the end of the log of copy %d:\n%s\n",
                         i,
                         m_pair->home(i).log().right(15000).constData());
    }
    [&] { QVERIFY2(converged, qPrintable(QStringLiteral("seed %1, %2: %3").arg(m_seed).arg(what, why))); }();
    m_landedOver.clear();
    for (int side = 0; side < 2; ++side) {
        const SyncPair::Snapshot tree = SyncPair::localSnapshot(m_folders[side]);
        for (auto it = m_ownWrites.cbegin(); it != m_ownWrites.cend(); ++it) {
            const QByteArray now = tree.value(it.key().second.toUtf8());
            if (it.key().first == side && !now.isEmpty() && now != it.value())
                m_landedOver.insert(it.key());
        }
    }
    m_ownWrites.clear();
    return converged;
}

bool TestConverge::onlyMadeConflicts(QString *why)
{
    static const QRegularExpression mark(QStringLiteral("\\(\\s*(Conflicted|Unicode Conflict)[\\s\\d]*\\)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QMap<QString, QByteArray> fresh; // folded name -> one path holding it
    QList<SyncPair::Snapshot> trees{m_pair->remoteSnapshot(m_remote)};
    for (int side = 0; side < 2; ++side)
        trees << SyncPair::localSnapshot(m_folders[side]);
    for (const SyncPair::Snapshot &tree : qAsConst(trees)) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QByteArray name = ConvergeNames::lastName(it.key());
            if (it.value().isEmpty() || !QString::fromUtf8(name).contains(mark))
                continue;
            const QString folded = ConvergeNames::folded(name);
            if (!m_conflictNames.contains(folded) && !m_conflictContents.contains(it.value()))
                fresh.insert(folded, it.key());
        }
    }
    for (const SyncPair::Snapshot &tree : qAsConst(trees)) {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QByteArray name = ConvergeNames::lastName(it.key());
            if (!it.value().isEmpty() && QString::fromUtf8(name).contains(mark)) {
                m_conflictNames.insert(ConvergeNames::folded(name));
                m_conflictContents.insert(it.value());
            }
        }
    }
    if (fresh.size() <= m_roundConflicts)
        return true;
    QStringList paths;
    for (const QByteArray &path : qAsConst(fresh))
        paths << QString::fromUtf8(path);
    *why = QStringLiteral("%1 new conflict copies, %2 made by the round: %3")
               .arg(fresh.size())
               .arg(m_roundConflicts)
               .arg(paths.join(QLatin1String(", ")));
    return false;
}

bool TestConverge::noMovedFolderBack(QString *why)
{
    if (m_movedAway.isEmpty())
        return true;
    const QList<QPair<QString, SyncPair::Snapshot>> trees{{QStringLiteral("the service"),
                                                           m_pair->remoteSnapshot(m_remote)},
                                                          {QStringLiteral("copy 0"),
                                                           SyncPair::localSnapshot(m_folders[0])},
                                                          {QStringLiteral("copy 1"),
                                                           SyncPair::localSnapshot(m_folders[1])}};
    for (const auto &tree : trees) {
        const SyncPair::Snapshot composed = ConvergeNames::composed(tree.second);
        for (auto it = composed.cbegin(); it != composed.cend(); ++it) {
            const QString path = QString::fromUtf8(it.key());
            for (const QString &gone : qAsConst(m_movedAway)) {
                if (path == gone || path.startsWith(gone + QLatin1Char('/'))) {
                    *why = QStringLiteral("%1, moved away, is back on %2 (%3)")
                               .arg(gone, tree.first, path);
                    return false;
                }
            }
        }
    }
    return true;
}

void TestConverge::changesNearMoves_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("changeFirst");
    QTest::addColumn<bool>("sameCopy");
    // 0 as the other columns say; 1 an edit whose upload crosses the other
    // copy's rename of its folder at the service; 2 and 3 a file the third
    // device puts just before its folder is moved by the third device (2)
    // or by a copy (3).
    QTest::addColumn<int>("crossing");
    for (const bool folder : {false, true}) {
        for (const bool changeFirst : {true, false}) {
            for (const bool sameCopy : {true, false}) {
                QTest::addRow("%s moved, changed %s, on %s",
                              folder ? "folder" : "file",
                              changeFirst ? "before" : "after",
                              sameCopy ? "the same copy" : "the other copy")
                    << folder << changeFirst << sameCopy << 0;
            }
        }
    }
    QTest::newRow("edit crosses the other copy's folder rename at the service")
        << true << true << false << 1;
    QTest::newRow("third device puts just before it moves the folder")
        << true << true << false << 2;
    QTest::newRow("third device puts just before a copy moves the folder")
        << true << true << false << 3;
}

// Each kind of change near a move once, from a quiet start; each copy moves
// in turn.
void TestConverge::changesNearMoves()
{
    QFETCH(bool, folder);
    QFETCH(bool, changeFirst);
    QFETCH(bool, sameCopy);
    QFETCH(int, crossing);
    // Each copy moves on one change of each kind but one, in turn.
    const int row = m_nearMoves++;
    const int side = (row + row / 2) % 2;
    m_mustSurvive.clear();
    m_writtenPaths.clear();
    m_movedAway.clear();
    m_roundConflicts = 0;
    // A file in a folder to move.
    const QStringList existing = files(side);
    if (std::none_of(existing.cbegin(), existing.cend(), [](const QString &file) {
            return file.contains(QLatin1Char('/'));
        })) {
        QVERIFY(write(side, newName(newFolderName(QString())), bytes(int(m_random.bounded(1, 40000)))));
        QVERIFY(converged(QStringLiteral("a file to move made")));
        m_mustSurvive.clear();
        m_writtenPaths.clear();
        m_movedAway.clear();
    }
    if (crossing == 1)
        editCrossesFolderRename(side);
    else if (crossing > 1)
        putBeforeFolderMove(side, crossing == 2);
    else
        changedNearMove(side, folder, changeFirst, sameCopy);
    if (QTest::currentTestFailed())
        return;
    const QString what = QStringLiteral("%1 by copy %2").arg(QString::fromLatin1(QTest::currentDataTag())).arg(side);
    std::fprintf(stderr, "%s\n", qPrintable(what));
    converged(what);
}

QTEST_GUILESS_MAIN(TestConverge)
#include "tst_converge.moc"

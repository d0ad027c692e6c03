// The sync engine's records: file states, file and folder records, shared
// folders and the path functions.
#include "sqlrow.h"
#include "sync/core/records/filestate.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/records/sharedfolder.h"
#include "sync/core/records/syncfolderrecord.h"
#include "sync/core/records/syncpaths.h"
#include "sync/core/syncsetup.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Lets the rows of shareEquality_data() carry whole shares in their columns. It has to come before
// the first addColumn with this type.
Q_DECLARE_METATYPE(MSync::SharedFolder)

using SyncTest::row;

namespace {

// A text as the dotfile's stream writes it, spelled out byte by byte: a
// 32-bit big-endian byte count, then UTF-16 big-endian.
QByteArray streamed(const QString &text)
{
    QByteArray bytes;
    // The count is in bytes, two for each UTF-16 unit: "bob" has 3 units, so 6, written as 00 00
    // 00 06.
    const quint32 size = quint32(text.size() * 2);
    // Takes the highest byte first, with shifts of 24, 16, 8 and 0. The shift is signed because
    // the loop ends when it drops to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xff));
    // High byte before low byte, so "b" becomes 00 62. Writing this by hand, without QDataStream,
    // keeps the expected bytes independent of the stream the code under test uses.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    return bytes;
}

// The number of members as it stands before them in the stream, high byte first: 2 becomes 00 00
// 00 02. The cut-short rows also use it to claim more members than follow.
QByteArray count(quint32 n)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((n >> shift) & 0xff));
    return bytes;
}

// The paths are fixed, so two shares made here differ only in owner, members or id. Rows that need
// another path call the constructor themselves.
MSync::SharedFolder share(const QString &owner, const QStringList &members, const QString &id = "7")
{
    return MSync::SharedFolder(id, "/s/Shared", "/u/Mivra/Sync/Shared", owner, members);
}

} // namespace

// Each private slot runs as a test of its own, and one whose name ends in _data supplies the rows
// for its namesake. The class has no fields, so the tests do not depend on each other or on their
// order.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void fileStateNames_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");
        // Separate from the state because the way back is not always the same number: 8 and -1 are
        // both named InvalidFileState, and that name reads back as 0.
        QTest::addColumn<int>("readBack");
        QTest::newRow("1") << 1 << "UpdatedFileState" << 1;
        QTest::newRow("2") << 2 << "DownloadingFileState" << 2;
        QTest::newRow("3") << 3 << "DiscoveredFileState" << 3;
        QTest::newRow("4") << 4 << "UploadingFileState" << 4;
        QTest::newRow("5") << 5 << "CopyingFileState" << 5;
        QTest::newRow("6") << 6 << "BlockedFileState" << 6;
        QTest::newRow("7") << 7 << "MovingFileState" << 7;
        QTest::newRow("0") << 0 << "InvalidFileState" << 0;
        QTest::newRow("8") << 8 << "InvalidFileState" << 0;
        QTest::newRow("-1") << -1 << "InvalidFileState" << 0;
    }

    void fileStateNames()
    {
        QFETCH(int, state);
        QFETCH(QString, name);
        QFETCH(int, readBack);
        QCOMPARE(MSync::fileStateName(state), name);
        QCOMPARE(MSync::fileStateFromName(name), readBack);
    }

    void fileStateNamesMatchExactly()
    {
        // Names are matched as they stand, with no folding of letter case and no trimming.
        // Whatever does not match reads as 0, the invalid state, and not as an error.
        QCOMPARE(MSync::fileStateFromName(QStringLiteral("updatedfilestate")), 0);
        QCOMPARE(MSync::fileStateFromName(QStringLiteral("UpdatedFileState ")), 0);
        QCOMPARE(MSync::fileStateFromName(QString()), 0);
    }

    void fileFromSyncFile()
    {
        SyncManagerMessage::SyncFile request;
        request.id = 5;
        request.folderid = 2;
        // Larger than 32 bits can hold. Cut to 32 bits it would come out as 705032704, so the size
        // checks below also guard the width of the fields.
        request.size = 5000000000LL;
        request.revision = 9;
        request.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        request.created = 1600000000;
        request.modified = 1700000000;
        request.localpath = QStringLiteral("/s/A/x.txt");
        request.remotepath = QStringLiteral("/u/Mivra/Sync/A/x.txt");
        request.uuid = QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
        // The request has one size, and the record takes it for both the local and the remote
        // side. The state is not part of the request; such a file starts as discovered.
        const MSync::MSyncFile file(request);
        QVERIFY(file.isValid());
        QCOMPARE(file.id(), 5);
        QCOMPARE(file.folderId(), 2);
        QCOMPARE(file.state(), int(MSync::DiscoveredFileState));
        QCOMPARE(file.localSize(), 5000000000LL);
        QCOMPARE(file.remoteSize(), 5000000000LL);
        QCOMPARE(file.revision(), 9);
        QCOMPARE(file.checksum(), request.md5);
        QCOMPARE(file.created(), 1600000000);
        QCOMPARE(file.modified(), 1700000000);
        // Compared as a QUuid, since the record holds the parsed value and not the text with its
        // braces.
        QCOMPARE(file.uuid(), QUuid(request.uuid));
        QVERIFY(file.newPath().isEmpty());
        QCOMPARE(file.fileName(), QStringLiteral("x.txt"));
        QCOMPARE(file.localParentPath(), QStringLiteral("/s/A"));
        QVERIFY(!MSync::MSyncFile().isValid());
    }

    void fileMoves()
    {
        SyncManagerMessage::SyncFile request;
        request.localpath = QStringLiteral("/s/A/x.txt");
        request.remotepath = QStringLiteral("/u/Mivra/Sync/A/x.txt");
        MSync::MSyncFile file(request);
        // Takes the two target folders, not file paths, and keeps the file name: x.txt goes to
        // /s/B/x.txt. It is done in one step, unlike the move below.
        file.moveTo(QStringLiteral("/s/B"), QStringLiteral("/u/Mivra/Sync/B"));
        QCOMPARE(file.localPath(), QStringLiteral("/s/B/x.txt"));
        QCOMPARE(file.remotePath(), QStringLiteral("/u/Mivra/Sync/B/x.txt"));

        // Takes the full path of the new file, so the name may change too. It marks the record as
        // moving and notes the new path for completeMove().
        file.beginMove(QFileInfo(QStringLiteral("/s/C/y.txt")));
        QCOMPARE(file.state(), int(MSync::MovingFileState));
        QCOMPARE(file.newPath(), QStringLiteral("/s/C/y.txt"));
        // Only the remote path is passed. The local one comes from the path noted by beginMove(),
        // which is why that call has to come first; afterwards the note is cleared and the state
        // is updated again.
        QVERIFY(file.completeMove(QStringLiteral("/u/Mivra/Sync/C/y.txt")));
        QCOMPARE(file.localPath(), QStringLiteral("/s/C/y.txt"));
        QCOMPARE(file.remotePath(), QStringLiteral("/u/Mivra/Sync/C/y.txt"));
        QVERIFY(file.newPath().isEmpty());
        QCOMPARE(file.state(), int(MSync::UpdatedFileState));
    }

    void fileFromRow()
    {
        // The row has the state as text and lacks some columns. A missing number, such as the
        // remote size, reads as 0, and a NULL text reads as empty; neither makes the record
        // invalid.
        const MSync::MSyncFile file = MSync::MSyncFile::fromRecord(
            row({{"mwc_id", 12},
                 {"mwc_remotepath", "/u/Mivra/Sync/a"},
                 {"mwc_localpath", "/s/a"},
                 {"mwc_localsize", 3},
                 {"mwc_state", "UploadingFileState"},
                 {"mwc_uuid", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"},
                 {"mwc_newpath", QVariant()},
                 {"mwc_checksum", QVariant()}}));
        QVERIFY(file.isValid());
        QCOMPARE(file.id(), 12);
        QCOMPARE(file.localPath(), QStringLiteral("/s/a"));
        QCOMPARE(file.localSize(), 3);
        QCOMPARE(file.remoteSize(), 0);
        QCOMPARE(file.state(), int(MSync::UploadingFileState));
        QVERIFY(!file.uuid().isNull());
        QVERIFY(file.newPath().isEmpty());
        QVERIFY(file.checksum().isEmpty());
    }

    void folderRowState_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("state");
        // 1 is NotUpdated and 0 is Updated. A NULL and any unknown text in these rows fall back to
        // NotUpdated, so a folder counts as updated only if the row says so.
        QTest::newRow("NULL") << QVariant() << 1;
        QTest::newRow("NotUpdated") << QVariant("NotUpdated") << 1;
        QTest::newRow("Updated") << QVariant("Updated") << 0;
        // Letter case does not matter here, unlike in the names of file states. Spaces do: the
        // next row has one at its end and is not taken for Updated.
        QTest::newRow("UPDATED") << QVariant("UPDATED") << 0;
        QTest::newRow("other") << QVariant("Updated ") << 1;
    }

    void folderRowState()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, state);
        // The row gives neither a remote path nor a parent. The record is valid all the same, and
        // the parent reads as -1.
        const MSync::SyncFolderRecord folder = MSync::SyncFolderRecord::fromRecord(
            row({{"mwc_id", 4}, {"mwc_localpath", "/s/A"}, {"mwc_state", stored}}));
        QVERIFY(folder.isValid());
        QCOMPARE(folder.state(), state);
        QCOMPARE(folder.id(), 4);
        QCOMPARE(folder.parent(), -1);
    }

    void folderRecords()
    {
        // The roots are given remote first, then local. They decide which local paths have a
        // remote counterpart when a move is completed below.
        const auto state =
            std::make_shared<MSync::syncdata>("/u/Mivra/Sync", "/s", "u", QString(), QString());
        // The path comes with a slash at its end, and the record has to keep it without one, or it
        // would not compare equal to /s/A elsewhere.
        MSync::SyncFolderRecord folder(QFileInfo(QStringLiteral("/s/A/")),
                                       state,
                                       "/u/Mivra/Sync/A");
        QVERIFY(folder.isValid());
        QCOMPARE(folder.localPath(), QStringLiteral("/s/A"));
        QCOMPARE(folder.basePath(), QStringLiteral("/s"));
        // A record made from a path has no row yet, so both its id and its parent are -1.
        QCOMPARE(folder.id(), -1);
        QCOMPARE(folder.parent(), -1);
        QCOMPARE(folder.state(), int(MSync::SyncFolderRecord::NotUpdated));
        QVERIFY(folder.hasBasePath(QStringLiteral("/s")));
        QVERIFY(!folder.hasBasePath(QStringLiteral("/S")));
        QCOMPARE(folder.localParentPath(), QStringLiteral("/s"));
        QCOMPARE(MSync::SyncFolderRecord::stateText(0), QStringLiteral("Updated"));
        // A number that is no known state is given the name NotUpdated, the same fallback as for
        // unknown texts in a row.
        QCOMPARE(MSync::SyncFolderRecord::stateText(7), QStringLiteral("NotUpdated"));

        // Letter case counts here: /s/b is not the new path /s/B.
        folder.setNewPath(QFileInfo(QStringLiteral("/s/B")));
        // The folder that turned up is not the one announced, so the move is refused and the
        // record stays at /s/A. The announced path is kept too: the next call succeeds without
        // setting it again.
        QVERIFY(!folder.completeMove(QFileInfo(QStringLiteral("/s/b")), state));
        QCOMPARE(folder.localPath(), QStringLiteral("/s/A"));
        // The slash at the end does not count as a difference. The remote path is worked out from
        // the roots: /s becomes /u/Mivra/Sync, so /s/B becomes /u/Mivra/Sync/B.
        QVERIFY(folder.completeMove(QFileInfo(QStringLiteral("/s/B/")), state));
        QCOMPARE(folder.localPath(), QStringLiteral("/s/B"));
        QCOMPARE(folder.remotePath(), QStringLiteral("/u/Mivra/Sync/B"));
        QVERIFY(folder.newPath().isEmpty());

        // A move out of the sync area has no remote path: nothing changes.
        folder.setNewPath(QFileInfo(QStringLiteral("/elsewhere/B")));
        // The path given is the one announced, so the refusal comes from the roots alone:
        // /elsewhere is not below /s.
        QVERIFY(!folder.completeMove(QFileInfo(QStringLiteral("/elsewhere/B")), state));
        QCOMPARE(folder.localPath(), QStringLiteral("/s/B"));
    }

    void shareBytesRoundTrip()
    {
        const MSync::SharedFolder original = share("bob", {"a", "b"});
        // The stream has the remote path before the local one, while the constructor takes the
        // local path first. The two paths differ, so a mix-up of the order would show.
        const QByteArray bytes = original.toBytes();
        // The form is pinned: id, remote, local, owner, count, members.
        QCOMPARE(bytes,
                 streamed("7") + streamed("/u/Mivra/Sync/Shared") + streamed("/s/Shared")
                     + streamed("bob") + count(2) + streamed("a") + streamed("b"));
        const MSync::SharedFolder read = MSync::SharedFolder::fromBytes(bytes);
        QVERIFY(read.isValid());
        QCOMPARE(read.shareId(), QStringLiteral("7"));
        QCOMPARE(read.remotePath(), original.remotePath());
        QCOMPARE(read.localPath(), original.localPath());
        QCOMPARE(read.owner(), QStringLiteral("bob"));
        QCOMPARE(read.members(), QStringList({"a", "b"}));
    }

    void shareBytesCutShort_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("members");
        // All that a share needs to be valid: id, remote path, local path and owner. A cut after
        // this point costs members only, a cut inside it makes the share invalid.
        const QByteArray head = streamed("7") + streamed("/r") + streamed("/l") + streamed("o");
        QTest::newRow("members end early")
            << head + count(5) + streamed("a") << true << QStringList{"a"};
        // "bc" takes 8 bytes, 4 for the count and 4 for the text. With 6 left, the text stops
        // after its first letter, and the member is dropped rather than read as "b".
        QTest::newRow("a member cut")
            << head + count(2) + streamed("a") + streamed("bc").left(6) << true << QStringList{"a"};
        QTest::newRow("no count") << head << true << QStringList();
        // Claims 2147483647 members with no bytes behind the count. Reading has to end with the
        // data and not go by the number.
        QTest::newRow("huge count") << head + count(0x7fffffff) << true << QStringList();
        // One byte short in the owner's last letter. This is the smallest cut that makes the share
        // invalid.
        QTest::newRow("owner cut") << head.left(head.size() - 1) << false << QStringList();
        QTest::newRow("empty") << QByteArray() << false << QStringList();
    }

    void shareBytesCutShort()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QStringList, members);
        const MSync::SharedFolder read = MSync::SharedFolder::fromBytes(bytes);
        QCOMPARE(read.isValid(), valid);
        QCOMPARE(read.members(), members);
    }

    void shareFromRowAndMembers()
    {
        // The members column starts with a separator and has an empty part in the middle. Reading
        // drops empty parts, and membersText() writes one separator before each member, so ";a;;b"
        // comes back as ";a;b".
        const MSync::SharedFolder read =
            MSync::SharedFolder::fromRecord(row({{"mwc_shareid", "9"},
                                                 {"mwc_localpath", "/s/S"},
                                                 {"mwc_remotepath", "/u/Mivra/Sync/S"},
                                                 {"mwc_owner", "u"},
                                                 {"mwc_members", ";a;;b"}}));
        QVERIFY(read.isValid());
        QCOMPARE(read.members(), QStringList({"a", "b"}));
        QCOMPARE(read.membersText(), QStringLiteral(";a;b"));
        QVERIFY(read.isOwnedBy(QStringLiteral("u")));
        QVERIFY(!read.isOwnedBy(QStringLiteral("U")));
        QCOMPARE(read.localPathAndName(), qMakePair(QStringLiteral("/s/S"), QStringLiteral("S")));
        QCOMPARE(read.toString(), QStringLiteral("/s/S - /u/Mivra/Sync/S - u - ;a;b - 9"));

        // A copy, because the share read above is const. Adding and removing return whether the
        // list changed.
        MSync::SharedFolder changed = read;
        QVERIFY(!changed.addMember(QStringLiteral("a")));
        // Letter case counts, so "A" is a new member beside "a" and goes to the end. From a, b, A
        // the removal of "a" leaves b, A, and a second removal finds nothing.
        QVERIFY(changed.addMember(QStringLiteral("A")));
        QVERIFY(changed.removeMember(QStringLiteral("a")));
        QVERIFY(!changed.removeMember(QStringLiteral("a")));
        QCOMPARE(changed.members(), QStringList({"b", "A"}));
        QCOMPARE(MSync::SharedFolder().membersText(), QString());
    }

    void shareEquality_data()
    {
        QTest::addColumn<MSync::SharedFolder>("a");
        QTest::addColumn<MSync::SharedFolder>("b");
        // == and != have a column each because one is not the negation of the other: several rows
        // expect both to be true. Code that uses these operators must not swap one for the negated
        // other.
        QTest::addColumn<bool>("equal");
        QTest::addColumn<bool>("unequal");
        // The owner counts for neither operator. In the rows below, a change of members, their
        // order or the id is seen by != alone, while a different local path is seen by both.
        QTest::newRow("owners differ") << share("x", {"m"}) << share("y", {"m"}) << true << false;
        QTest::newRow("members differ") << share("x", {"m"}) << share("x", {"n"}) << true << true;
        QTest::newRow("member order differs")
            << share("x", {"m", "n"}) << share("x", {"n", "m"}) << true << true;
        QTest::newRow("ids differ") << share("x", {}, "1") << share("x", {}, "2") << true << true;
        QTest::newRow("local paths differ")
            << share("x", {})
            << MSync::SharedFolder("7", "/s/Other", "/u/Mivra/Sync/Shared", "x", {}) << false
            << true;
        // The paths differ only in the letter S, and that is enough to make two shares.
        QTest::newRow("letter case of the path")
            << share("x", {})
            << MSync::SharedFolder("7", "/s/shared", "/u/Mivra/Sync/Shared", "x", {}) << false
            << true;
    }

    void shareEquality()
    {
        QFETCH(MSync::SharedFolder, a);
        QFETCH(MSync::SharedFolder, b);
        QFETCH(bool, equal);
        QFETCH(bool, unequal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, unequal);
        // A set goes by ==, so shares with the same local path collapse into one entry even if
        // their members or ids differ. If a hash is used, it must not depend on those either.
        QCOMPARE(MSync::SharedFolderSet({a, b}).size(), equal ? 1 : 2);
    }

    void shareAssignmentKeepsTheOwner()
    {
        MSync::SharedFolder target = share("keeper", {"m"});
        // Assignment takes over id, paths and members but leaves the owner as it was. The copy
        // constructor further down does copy the owner, so the two ways of copying are not
        // interchangeable.
        target = MSync::SharedFolder("8", "/s/B", "/u/Mivra/Sync/B", "other", {"n"});
        QCOMPARE(target.owner(), QStringLiteral("keeper"));
        QCOMPARE(target.shareId(), QStringLiteral("8"));
        QCOMPARE(target.localPath(), QStringLiteral("/s/B"));
        QCOMPARE(target.members(), QStringList({"n"}));
        const MSync::SharedFolder copy(target);
        QCOMPARE(copy.owner(), QStringLiteral("keeper"));
    }

    void ancestorPaths()
    {
        // The result includes the path itself and every folder above it, up to but not including
        // the root. For the root itself it is therefore empty.
        QCOMPARE(MSync::sync_ancestor_paths("/s/A/B/c.txt", "/s"),
                 QSet<QString>({"/s/A/B/c.txt", "/s/A/B", "/s/A"}));
        QCOMPARE(MSync::sync_ancestor_paths("/s", "/s"), QSet<QString>());
        // Keeps only the topmost paths of the set: /s/A/B goes because /s/A is there. /s/AB/x
        // stays although its text also begins with /s/A, so whole path parts have to be compared.
        QCOMPARE(MSync::sync_ancestor_paths_of_set({"/s/A", "/s/A/B", "/s/C", "/s/AB/x"}, "/s"),
                 QSet<QString>({"/s/A", "/s/C", "/s/AB/x"}));
    }

    void nearestExistingParent()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        // What comes back is the highest path that does not exist, the one right below the nearest
        // existing folder. With only the root there, /new/deeper/file.txt gives /new; a file
        // directly in the root gives itself.
        QCOMPARE(MSync::nearest_existing_parent(root + "/new/deeper/file.txt"), root + "/new");
        QCOMPARE(MSync::nearest_existing_parent(root + "/file.txt"), root + "/file.txt");
        // Neither the root folder nor a relative path has a missing part that could be named, so
        // the result is empty.
        QCOMPARE(MSync::nearest_existing_parent(QStringLiteral("/")), QString());
        QCOMPARE(MSync::nearest_existing_parent(QStringLiteral("relative")), QString());
        // This relies on the machine having no /x at its top level.
        QCOMPARE(MSync::nearest_existing_parent(QStringLiteral("/x")), QStringLiteral("/x"));
    }

    void pathJoin()
    {
        // Replaces the first path with the second at the start of the third: /s/A goes, /s/B takes
        // its place and /x/y stays.
        QCOMPARE(MSync::sync_path_join("/s/A", "/s/B", "/s/A/x/y"), QStringLiteral("/s/B/x/y"));
        // If the path is the old folder itself, the new one comes back exactly as passed, with its
        // slash at the end. A caller that compares paths has to allow for that.
        QCOMPARE(MSync::sync_path_join("/s/A", "/s/B/", "/s/A"), QStringLiteral("/s/B/"));
    }
};

// Runs the slots with a core application only, as nothing here needs a window. The moc file
// follows because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

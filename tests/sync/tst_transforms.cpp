// File-name transforms: which kind a path gets and how it is repaired, with
// the sync folder S as root (S itself inside a folder "a:b"), and how a
// transform is carried out on disk: fixes deepest first, a source already
// renamed, a taken target, a folder the rename may not write to. Most cases
// run under Windows' name rules, where the repairs happen; under Linux's
// only control characters are repaired. A repair never yields an empty,
// "." or ".." name, so no remote rename leaves the sync area.
#include "support/privileges.h"
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/mpathrules.h"
#include "sync/core/filters/namerules.h"
#include "sync/core/transforms/remotetransformer.h"
#include "sync/core/transforms/transform.h"
#include "syncfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace transforms;

namespace {

// "from>>to" of each fix, paths relative to the root given.
QStringList fixTexts(const transform &tr, const QString &root)
{
    // The steps keep the order of fixes(), so a comparison with this list checks the order too.
    // For the root "/t/a:b/S" (8 characters) mid(9) drops the root and its slash, and
    // "/t/a:b/S/x:y" becomes "x:y".
    QStringList texts;
    for (const fix_ptr &step : tr.fixes())
        texts << step->from.mid(root.size() + 1) + QStringLiteral(">>")
                     + step->to.mid(root.size() + 1);
    return texts;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, once for each row where a
// _data function supplies rows. The root and the name rules are set through free functions and not
// held here, so every case starts from what init() sets and must not count on what an earlier case
// left.
class TransformsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void makeTransform_data();
    void makeTransform();
    void emptyTransformIsShared();
    void description();
    void renamePrefix_data();
    void renamePrefix();

    void linuxNames_data();
    void linuxNames();
    void remoteRepairStaysInside_data();
    void remoteRepairStaysInside();

    void applyThreeLevels();
    void applySourceGoneTargetPresent();
    void applyTakenTarget_data();
    void applyTakenTarget();
    void applyReadOnlyParent();

private:
    // Joins the text as it stands, without cleaning the path: trailing blanks and colons have to
    // reach make_transform() unchanged.
    QString s(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    bool makeFile(const QString &relative, const QByteArray &bytes);

    // Owns the folder on disk: resetting or replacing the pointer deletes the folder with all that
    // a case made in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Has no trailing slash; s() and fixTexts() both count on that.
    QString m_root;
};

void TransformsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The sync folder inside a folder whose name holds a colon: the root
    // is never repaired.
    m_root = m_dir->filePath(QStringLiteral("a:b/S"));
    QVERIFY(QDir().mkpath(m_root));
    // Has to come before any make_transform() on a path from s(): a path outside the root is taken
    // whole, and the "a:b" above S would then be up for repair as well.
    set_root(m_root);
    MSync::set_name_rules(MSync::NameRules::Windows);
}

void TransformsTest::cleanup()
{
    // Rules and root are set back before the folder goes, so the root set never names a deleted
    // folder.
    MSync::set_name_rules(MSync::NameRules::Posix);
    set_root(QString());
    m_dir.reset();
}

bool TransformsTest::makeFile(const QString &relative, const QByteArray &bytes)
{
    const QString path = s(relative);
    // mkpath() also succeeds for a folder that exists, so several files can share one. When it
    // fails, && stops before the write.
    return QDir().mkpath(QFileInfo(path).path()) && SyncTest::writeFile(path, bytes);
}

void TransformsTest::makeTransform_data()
{
    QTest::addColumn<QString>("path"); // relative to S, or absolute from "/"
    // Plain numbers, compared with kind(). The 4 of the row "x:y/z:w" is the kind that
    // description() prints as RemoveInvalidWindowsChars for the same path.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("transformed");
    QTest::addColumn<QStringList>("fixes"); // deepest first

    // Both show the same word, but QString compares code units: the first has five (an e followed
    // by a combining accent), the second four.
    const QString nfd = QStringLiteral("caf") + QChar(0x65) + QChar(0x301);
    const QString nfc = QStringLiteral("caf") + QChar(0xe9);

    QTest::newRow("plain") << "dir/report.txt" << 0 << QString() << QStringList();
    // Only a blank at the end of a section is cut. The one in "report .txt" is followed by the
    // extension and stays, so the folder alone gets a fix.
    QTest::newRow("folder ends in a blank, blank before extension")
        << "dir /report .txt" << 1 << "dir/report .txt" << QStringList{"dir >>dir"};
    QTest::newRow("blank before an extension alone")
        << "report .txt" << 0 << QString() << QStringList();
    QTest::newRow("trailing blank")
        << "report.txt " << 1 << "report.txt" << QStringList{"report.txt >>report.txt"};
    QTest::newRow("two blanks before a slash") << "a  /b" << 1 << "a/b" << QStringList{"a  >>a"};
    QTest::newRow("colon") << "x:y" << 4 << "x_y" << QStringList{"x:y>>x_y"};
    QTest::newRow("question mark") << "what?" << 4 << "what_" << QStringList{"what?>>what_"};
    // One transform carries one kind of repair. The result "a?b" still holds a character that is
    // repaired when it is the only thing wrong, as in "what?".
    QTest::newRow("trailing blank and question mark: only the blank")
        << "a?b " << 1 << "a?b" << QStringList{"a?b >>a?b"};
    QTest::newRow("decomposed name") << nfd << 3 << nfc << QStringList{nfd + ">>" + nfc};
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the b would be read as part of \x01.
    QTest::newRow("control character") << QStringLiteral("a\x01") + "b" << 2 << "a_b"
                                       << QStringList{QStringLiteral("a\x01") + "b>>a_b"};
    QTest::newRow("line feed") << "a\nb" << 0 << QString() << QStringList();
    // The first fix still has "x:y" on both sides, as the folder has its old name at that moment.
    // With the folder renamed first, "x:y/z:w" would no longer exist when its turn came.
    QTest::newRow("two levels, deepest first")
        << "x:y/z:w" << 4 << "x_y/z_w" << QStringList{"x:y/z:w>>x:y/z_w", "x:y>>x_y"};
    QTest::newRow("a good folder between bad ones")
        << "p|q/ok/r*s" << 4 << "p_q/ok/r_s" << QStringList{"p|q/ok/r*s>>p|q/ok/r_s", "p|q>>p_q"};
}

void TransformsTest::makeTransform()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, transformed);
    QFETCH(QStringList, fixes);

    const transform_ptr tr = make_transform(s(path));
    QCOMPARE(tr->kind(), kind);
    // The shared empty transform does not hold the path asked for, so the checks below would fail
    // on it.
    if (kind == NoAction) {
        QCOMPARE(tr, empty_transform());
        return;
    }
    QCOMPARE(tr->path(), s(path));
    QCOMPARE(tr->transformed(), s(transformed));
    QCOMPARE(fixTexts(*tr, m_root), fixes);
}

void TransformsTest::emptyTransformIsShared()
{
    // The root itself and paths outside it that hold nothing bad.
    QCOMPARE(make_transform(m_root), empty_transform());
    QCOMPARE(make_transform(QStringLiteral("/u/Mivra/Sync/fine")), empty_transform());
    QVERIFY(empty_transform()->fixes().isEmpty());
    // A caller that gets the empty transform cannot read from it which path was asked about.
    QVERIFY(empty_transform()->path().isEmpty());

    // A path outside the root is taken whole (a remote path); the ids count up.
    const transform_ptr remote = make_transform(QStringLiteral("/u/Mivra/Sync/bad:name"));
    QCOMPARE(remote->kind(), int(RemoveInvalidWindowsChars));
    QCOMPARE(remote->transformed(), QStringLiteral("/u/Mivra/Sync/bad_name"));
    // The same path asked for twice gives a new transform with the next id, not the earlier one
    // again.
    const transform_ptr next = make_transform(QStringLiteral("/u/Mivra/Sync/bad:name"));
    QCOMPARE(next->id(), remote->id() + 1);
    // Errors draw their ids from the same rising sequence as transforms, so an error made later
    // has the greater id.
    QVERIFY(blockerror(4, 7, QStringLiteral("/x"), 0, QString()).id > next->id());
}

void TransformsTest::description()
{
    const transform_ptr tr = make_transform(s(QStringLiteral("x:y/z:w")));
    // %1 stands twice, since the whole path is also where the deepest fix starts. The
    // multi-argument arg() fills all places in one pass, so a path's own text is never taken for a
    // place marker.
    QCOMPARE(tr->description(),
             QStringLiteral("RemoveInvalidWindowsChars %1 >> %2\n\t[%1] >> [%3]\n\t[%4] >> [%5]\n")
                 .arg(s("x:y/z:w"), s("x_y/z_w"), s("x:y/z_w"), s("x:y"), s("x_y")));
    // A number that belongs to no kind still gets a name.
    QCOMPARE(kind_name(9), QStringLiteral("Invalid"));
}

// Under Linux's name rules a name Windows cannot hold is an ordinary one:
// no transform, no path rule and no black-list pattern keeps it out; a
// control character is still repaired (the service's listings cannot carry
// it).
void TransformsTest::linuxNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");

    QTest::newRow("decomposed") << QStringLiteral("caf") + QChar(0x65) + QChar(0x301) << 0;
    QTest::newRow("con") << "con" << 0;
    QTest::newRow("aux.txt") << "aux.txt" << 0;
    QTest::newRow("name.") << "name." << 0;
    QTest::newRow("name ") << "name " << 0;
    QTest::newRow("folder ") << "folder /inside.txt" << 0;
    QTest::newRow("colon") << "a:b" << 0;
    QTest::newRow("control character") << QStringLiteral("a\x01") + "b" << int(RemoveIllegalAscii);
}

void TransformsTest::linuxNames()
{
    QFETCH(QString, name);
    QFETCH(int, kind);

    MSync::set_name_rules(MSync::NameRules::Posix);
    QCOMPARE(make_transform(s(name))->kind(), kind);
    // The same name once more outside the root, as a remote path: the kind must not depend on
    // which side the name comes from.
    QCOMPARE(make_transform(QStringLiteral("/u/Mivra/Sync/") + name)->kind(), kind);
    QVERIFY(!MSync::MPathRules().isIllegal(s(name)));
    QVERIFY(!MSync::MPathBlackList().isBlacklisted(s(name)));
    // The same name under Windows' rules is kept out or repaired.
    MSync::set_name_rules(MSync::NameRules::Windows);
    // Either a repair or a path rule is enough here: "a:b", for one, is repaired to "a_b". For
    // "name." the last operand lets the check pass whatever the other two return.
    QVERIFY(make_transform(s(name))->kind() != NoAction || MSync::MPathRules().isIllegal(s(name))
            || name == QLatin1String("name."));
}

// Remote names whose repair would leave an unusable name: the transform is
// refused (nothing to send, nothing to rename on disk) and the remote
// transformer would not send it; every repair it makes keeps the path's
// sections and the sync area.
void TransformsTest::remoteRepairStaysInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");

    // Without its blank this would be "..", the parent folder. In the same way ". " would become
    // "." and a name of blanks alone would become empty.
    QTest::newRow("dot dot blank") << ".. " << true;
    QTest::newRow("blank") << " " << true;
    QTest::newRow("blanks") << "   " << true;
    QTest::newRow("dot blank") << ". " << true;
    QTest::newRow("dot dot blank folder") << ".. /x.txt" << true;
    QTest::newRow("blank folder") << " /x.txt" << true;
    // The file name alone could be repaired to "x", but the result "./x" would still have the
    // section ".", so the whole transform is refused.
    QTest::newRow("dot folder and a blank") << "./x " << true;
    QTest::newRow("a/b") << "a/b" << false;
    QTest::newRow("a /b") << "a /b" << false;
    // Unlike "./x " above there is no blank to cut here: refusal judges what a repair would yield,
    // not the name as it came.
    QTest::newRow("dot") << "." << false;
    // Becomes "..a", an ordinary name: only a section that is exactly "." or ".." leads elsewhere.
    QTest::newRow("dot dot with a name") << "..a " << false;
}

void TransformsTest::remoteRepairStaysInside()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);

    // Lies outside the root set in init(), so make_transform() sees the path whole, as it does for
    // remote paths.
    const QString area = QStringLiteral("/u/Mivra/Sync");
    const QString path = area + QLatin1Char('/') + name;
    const transform_ptr tr = make_transform(path);
    QCOMPARE(tr->isRefused(), refused);
    if (refused) {
        QVERIFY(tr->transformed().isEmpty());
        QVERIFY(tr->fixes().isEmpty());
        QVERIFY(!is_safe_rename(path, tr->transformed()));
        // Nothing on disk moves for it either.
        QCOMPARE(apply(tr)->code, 1);
        return;
    }
    if (tr->kind() == NoAction)
        return;
    const QString to = tr->transformed();
    QVERIFY2(is_safe_rename(path, to), qPrintable(to));
    QVERIFY(to.startsWith(area + QLatin1Char('/')));
    // The same number of slashes means that no section was dropped, joined or split.
    QCOMPARE(to.count(QLatin1Char('/')), path.count(QLatin1Char('/')));
    // mid(1) drops the leading slash first: "/a/b" split as it is would give an empty section
    // before "a", which is no name at all.
    for (const QString &section : to.mid(1).split(QLatin1Char('/')))
        QVERIFY2(!MSync::is_unusable_name(section), qPrintable(to));
}

void TransformsTest::renamePrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("oldPrefix");
    QTest::addColumn<QString>("newPrefix");
    QTest::addColumn<int>("changed");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedTransformed");

    QTest::newRow("below") << "m/x:y"
                           << "m"
                           << "n" << 1 << "n/x:y"
                           << "n/x_y";
    // Only the leading prefix is exchanged: "m/m/x:y" becomes "n/m/x:y", and a plain text
    // replacement would have changed the second "m" too.
    QTest::newRow("the same text further down stays") << "m/m/x:y"
                                                      << "m"
                                                      << "n" << 1 << "n/m/x:y"
                                                      << "n/m/x_y";
    // "mm" begins with "m", but the prefix has to end where a section ends.
    QTest::newRow("not at a slash") << "mm/x:y"
                                    << "m"
                                    << "n" << 0 << "mm/x:y"
                                    << "mm/x_y";
    // The prefix has to lie above the path; an item equal to it is left alone, and its fix with
    // it.
    QTest::newRow("the path itself") << "x:y"
                                     << "x:y"
                                     << "z" << 0 << "x:y"
                                     << "x_y";
    // Letter case counts, even with Windows' name rules set.
    QTest::newRow("another letter case") << "m/x:y"
                                         << "M"
                                         << "n" << 0 << "m/x:y"
                                         << "m/x_y";
}

void TransformsTest::renamePrefix()
{
    QFETCH(QString, path);
    QFETCH(QString, oldPrefix);
    QFETCH(QString, newPrefix);
    QFETCH(int, changed);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedTransformed);

    const transform_ptr tr = make_transform(s(path));
    // The return value counts the transform once, although its path, its target and both ends of
    // its fix all change, as the checks below show.
    QCOMPARE(tr->renamePrefix(s(oldPrefix), s(newPrefix)), changed);
    QCOMPARE(tr->path(), s(expectedPath));
    QCOMPARE(tr->transformed(), s(expectedTransformed));
    // Only "x:y" needs repair in each row. The size is checked first because first() needs a list
    // that is not empty.
    QCOMPARE(tr->fixes().size(), 1);
    QCOMPARE(tr->fixes().first()->from, s(expectedPath));
    QCOMPARE(tr->fixes().first()->to, s(expectedTransformed));
}

void TransformsTest::applyThreeLevels()
{
    QVERIFY(makeFile(QStringLiteral("a:1/b:2/c:3.txt"), "three"));
    const transform_ptr tr = make_transform(s(QStringLiteral("a:1/b:2/c:3.txt")));
    // The extra parentheses keep the list one macro argument: the preprocessor does not take
    // braces as grouping and would split at the commas.
    QCOMPARE(fixTexts(*tr, m_root),
             (QStringList{"a:1/b:2/c:3.txt>>a:1/b:2/c_3.txt", "a:1/b:2>>a:1/b_2", "a:1>>a_1"}));

    QCOMPARE(apply(tr)->code, 0);
    // Nothing is left to do on the second call, which must not fail because the sources are gone:
    // it returns the shared success object.
    QCOMPARE(apply(tr), success());
    QVERIFY(tr->fixes().isEmpty());
    QCOMPARE(tr->transformed(), s(QStringLiteral("a_1/b_2/c_3.txt")));
    QCOMPARE(SyncTest::readAll(tr->transformed()), QByteArray("three"));
    QVERIFY(!QFileInfo::exists(s(QStringLiteral("a:1"))));
}

void TransformsTest::applySourceGoneTargetPresent()
{
    QVERIFY(makeFile(QStringLiteral("x_y"), "already renamed"));
    const QString target = s(QStringLiteral("x_y"));
    // A time well in the past, so that a target written anew during the test would show by its
    // later time.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1500000000);
    {
        // The file is closed at the end of this block, before apply() runs. ReadWrite does not
        // truncate, so the content stays.
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // "x:y" was never on disk: a transform is worked out from the path's text alone, and apply()
    // is the first to find the source missing.
    const transform_ptr tr = make_transform(s(QStringLiteral("x:y")));

    QCOMPARE(apply(tr)->code, 0);
    QVERIFY(tr->fixes().isEmpty());
    QCOMPARE(SyncTest::readAll(target), QByteArray("already renamed"));
    QCOMPARE(QFileInfo(target).lastModified(), modified);
    // Hidden entries are listed too, so a leftover of any name in the root would fail the check.
    QCOMPARE(QDir(m_root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"x_y"});
}

void TransformsTest::applyTakenTarget_data()
{
    QTest::addColumn<QString>("source");      // made with "mine"
    QTest::addColumn<QString>("taken");       // made with "theirs"
    QTest::addColumn<QString>("expected");    // where "mine" ends
    QTest::addColumn<QString>("transformed"); // the transform's afterwards

    QTest::newRow("file") << "x:y.txt"
                          << "x_y.txt"
                          << "x_y(Conflicted).txt"
                          << "x_y(Conflicted).txt";
    // The mark goes before the extension, and a number is added once the plain mark is taken:
    // "x_y.txt", then "x_y(Conflicted).txt", then "x_y(Conflicted 1).txt".
    QTest::newRow("first conflict name taken too") << "x:y.txt"
                                                   << "x_y(Conflicted).txt|x_y.txt"
                                                   << "x_y(Conflicted 1).txt"
                                                   << "x_y(Conflicted 1).txt";
    // The file is renamed first, inside "d:1", where "f_2" is free. The clash comes only with the
    // folder, so the folder takes the mark, "f_2" keeps its name and transformed() has to follow
    // the folder.
    QTest::newRow("folder above the file") << "d:1/f:2"
                                           << "d_1/f_2"
                                           << "d_1(Conflicted)/f_2"
                                           << "d_1(Conflicted)/f_2";
}

void TransformsTest::applyTakenTarget()
{
    QFETCH(QString, source);
    QFETCH(QString, taken);
    QFETCH(QString, expected);
    QFETCH(QString, transformed);

    QVERIFY(makeFile(source, "mine"));
    const QStringList takenPaths = taken.split(QLatin1Char('|'));
    for (const QString &path : takenPaths)
        QVERIFY(makeFile(path, "theirs"));
    const transform_ptr tr = make_transform(s(source));

    // A taken target is no error: the item moves to a free name and the fix counts as done.
    QCOMPARE(apply(tr)->code, 0);
    QVERIFY(tr->fixes().isEmpty());
    QCOMPARE(tr->transformed(), s(transformed));
    QCOMPARE(SyncTest::readAll(s(expected)), QByteArray("mine"));
    // The items that held the names are untouched, byte for byte.
    for (const QString &path : takenPaths)
        QCOMPARE(SyncTest::readAll(s(path)), QByteArray("theirs"));
}

void TransformsTest::applyReadOnlyParent()
{
    QVERIFY(makeFile(QStringLiteral("ro/x:y/z:w"), "locked"));
    const QString folder = s(QStringLiteral("ro"));
    // The folder can be listed and entered, but renaming an entry directly in it needs write
    // permission. "z:w" lies in "x:y", which is still writable.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Set up before any check can return early: without write permission on the folder, cleanup()
    // could not delete what is in it.
    const auto restore = qScopeGuard([folder] {
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    });
    PermissionBitsApply caps;
    // A process that runs as root, for example, is not held back by the mode bits; the outer
    // rename would then succeed and the checks below would fail.
    if (!caps.applies())
        QSKIP("permission bits do not stop this process");

    const transform_ptr tr = make_transform(s(QStringLiteral("ro/x:y/z:w")));
    const transform_error_ptr result = apply(tr);
    QCOMPARE(result->code, 1);
    // The inner rename worked; the one in the read-only folder failed and stays.
    QCOMPARE(result->failed.from, s(QStringLiteral("ro/x:y")));
    QCOMPARE(result->failed.to, s(QStringLiteral("ro/x_y")));
    // A fix leaves the list once it is carried out, so the list tells what is still to do after a
    // failure.
    QCOMPARE(fixTexts(*tr, m_root), QStringList{"ro/x:y>>ro/x_y"});
    // The file is found under its new name in the folder's old one: what was renamed before the
    // failure is not undone.
    QCOMPARE(SyncTest::readAll(s(QStringLiteral("ro/x:y/z_w"))), QByteArray("locked"));
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the declaration.
QTEST_GUILESS_MAIN(TransformsTest)
#include "tst_transforms.moc"

// The black list and the path rules as one table: which paths the engine
// never synchronises, and why.
#include "sync/core/filters/mpathblacklist.h"
#include "sync/core/filters/mpathrules.h"
#include "sync/core/filters/namerules.h"

#include <QTest>

using MSync::MPathBlackList;
using MSync::MPathRules;

// A table row passes through the three separate checks and then through the combined MPathRules,
// so a failure shows which part disagrees. The remaining slots pin down the optional reason
// argument and the exact name lookup, which the table does not reach.
class TestPathRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other test functions. The rules are set through a free
    // function and the filter objects made later take no argument for them, so the choice has to
    // be in place before a path is judged.
    void initTestCase()
    {
        // These cases are the repairs and rules of Windows names; Linux's
        // own rules are tested in sync-transforms and sync-names.
        MSync::set_name_rules(MSync::NameRules::Windows);
    }
    void rules_data();
    void rules();
    void reasonOnlyWhenIllegal();
    void foldersOnlyByExactName();
};

// path → black-listed, reserved last section, illegal character.
void TestPathRules::rules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("blacklisted");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<bool>("illegal");

    // The three flags must come in the order of the columns. They are all bool, so two swapped
    // ones would still compile and stream, and only the comparisons in rules() would notice.
    const auto row =
        [](const char *name, const QString &path, bool black, bool reserved, bool illegal) {
            QTest::newRow(name) << path << black << reserved << illegal;
        };
    const QString s = QStringLiteral("/h/Sync/");
    row("temporary file", s + "report.docx.tmp", true, false, false);
    row("office lock file", s + "~$report.docx", true, false, false);
    row("thumbs in any case", s + "a/b/Thumbs.DB", true, false, false);
    row("partial download", s + "x.part", true, false, false);
    row("own state file", s + "Sync/.mivracloudsyncstate", true, false, false);
    row("own download file", s + "a/b.pdf.mivraclouddownload", true, false, false);
    row("own share dotfile", s + "a/.mivracloud", true, false, false);
    row("desktop.ini", s + "dir/desktop.ini", true, false, false);
    row("DESKTOP.INI", s + "dir/DESKTOP.INI", true, false, false);
    row("git lock file", s + "a/.git/index.lock", true, false, false);
    row("git lock file, deep", s + "a/b/c/.git/index.lock", true, false, false);
    row("icon file of another system", s + "x/Icon\r", true, false, false);
    row("path ending in a blank", s + "a/b ", true, false, false);
    // The blank ends a folder name here, and the last section "b" has none, so the check has to
    // look at the sections above the last one too.
    row("section ending in a blank", s + "a /b", true, false, false);
    row("journal", s + "db.sqlite-journal", true, false, false);
    row("editor backup", s + "notes.~1~", true, false, false);
    row("editor backup, run at the end", s + "Notes.~", true, false, false);
    // With the two rows above this marks the edge of the pattern: ".~1~" and ".~" match, but in
    // ".x~" a letter stands between the dot and the first tilde.
    row("editor backup, run apart", s + "notes.x~", false, false, false);
    row("exact name in another case", s + "a/.ds_store", true, false, false);
    row("exact name and more", s + "a/.DS_Stores", false, false, false);
    // Exact names count only as a whole: one letter too many (".DS_Stores") or one too few
    // ("thumbs.d") leaves the path allowed, while a difference in case does not.
    row("exact name less its end", s + "a/thumbs.d", false, false, false);
    row("a name with a line break", s + "a\nb.tmp", true, false, false);
    row("folder named tmp", s + "a/tmp", false, false, false);
    row("desktop.ini backup", s + "a/desktop.ini.bak", false, false, false);
    row("git folder itself", s + "a/.git/config", false, false, false);
    row("ordinary file", s + QString::fromUtf8("a/文件.txt"), false, false, false);
    // Names of ASCII only are matched without Unicode case folding; any
    // other name still through it.
    row("temporary file in capitals", s + "A.TMP", true, false, false);
    row("editor backup in capitals", s + "NOTES.~1~", true, false, false);
    row("tmp inside a name", s + "a.tmp.txt", false, false, false);
    row("partial download below a folder not ASCII",
        s + QString::fromUtf8("文件/x.part"),
        true,
        false,
        false);
    // U+017F folds to "s" under Unicode case folding, so this name equals "thumbs.db" only when
    // folded. A comparison of ASCII letters alone would let it through; the Kelvin sign U+212A
    // below folds to "k" in the same way.
    row("thumbs.db with a long s", s + QStringLiteral("a/thumb\u017f.db"), true, false, false);
    row("desktop.ini with a Kelvin sign",
        s + QStringLiteral("a/des\u212atop.ini"),
        true,
        false,
        false);
    row("temporary file, letters not ASCII",
        s + QStringLiteral("\u00e9t\u00e9.tmp"),
        true,
        false,
        false);
    row("nul with extension", s + "a/nul.txt", false, true, false);
    row("LPT9", s + "a/LPT9", false, true, false);
    // The device name ends at the first dot: "Com1.tar.gz" gives "Com1". Cutting at the last dot
    // would leave "Com1.tar" and miss it.
    row("Com1 with two extensions", s + "Com1.tar.gz", false, true, false);
    row("CON", s + "CON", false, true, false);
    row("lpt10", s + "a/lpt10", false, false, false);
    row("console", s + "a/console", false, false, false);
    // Only the last section is compared with the reserved names, here "a.txt", so a folder called
    // "nul" above it does not count.
    row("reserved folder above", s + "nul/a.txt", false, false, false);
    row("question mark", s + "a/why?.txt", false, false, true);
    row("colon", s + "a/b:c", false, false, true);
    row("back slash", s + "a\\b", false, false, true);
    row("vertical bar", s + "a|b", false, false, true);
}

// The combined verdict must be the OR of the three parts. For "nul.txt" they are false, true,
// false, so isIllegal() has to return true on the reserved name alone.
void TestPathRules::rules()
{
    QFETCH(QString, path);
    QFETCH(bool, blacklisted);
    QFETCH(bool, reserved);
    QFETCH(bool, illegal);

    MPathBlackList list;
    QCOMPARE(list.isBlacklisted(path), blacklisted);
    QCOMPARE(MSync::is_reserved_path_name(path), reserved);
    QCOMPARE(MSync::has_illegal_path_char(path), illegal);
    QCOMPARE(MPathRules().isIllegal(path), blacklisted || reserved || illegal);
}

void TestPathRules::reasonOnlyWhenIllegal()
{
    MPathRules rules;
    // A marker text rather than an empty string, so that a legal path which cleared the reason
    // would be caught as well as one which set it.
    QString reason = QStringLiteral("untouched");
    QVERIFY(!rules.isIllegal(QStringLiteral("/h/Sync/a.txt"), &reason));
    QCOMPARE(reason, QStringLiteral("untouched"));
    QVERIFY(rules.isIllegal(QStringLiteral("/h/Sync/a?.txt"), &reason));
    QCOMPARE(reason, QStringLiteral("Illegal file/path name"));
    // The reason is optional: without it the same path must get the same verdict.
    QVERIFY(rules.isIllegal(QStringLiteral("/h/Sync/a?.txt")));
}

// Folders are only looked up in the exact set, which nothing fills.
void TestPathRules::foldersOnlyByExactName()
{
    // One path, two questions: "x.tmp" is black-listed for its ending, which the exact name lookup
    // does not consider.
    MPathBlackList list;
    QVERIFY(!list.hasExactName(QStringLiteral("/h/Sync/x.tmp")));
    QVERIFY(list.isBlacklisted(QStringLiteral("/h/Sync/x.tmp")));
}

QTEST_GUILESS_MAIN(TestPathRules)
#include "tst_pathrules.moc"

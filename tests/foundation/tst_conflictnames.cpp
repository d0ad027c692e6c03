/*
 * Checks the next-name rule for conflict copies and the file-name character helpers, mostly
 * through tables whose rows hold an input and the exact answer expected. Naming rows also carry an
 * operation number, which apply() turns into a call to one of four functions. The sequence tests
 * feed a result back in as the next input, to show that names keep changing and stay within 255
 * bytes. A further test sets the functions against a nested pattern, kept here as a reference, on
 * short names.
 */
#include "foundation/conflictnames.h"

#include <QRegularExpression>
#include <QTest>

// Conflict names of both families, the mended cases in which the next name
// used to equal the name given, names crafted to make a backtracking pattern
// explode, names cut to fit the disk, and the file-name character checks.
class TestConflictNames : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots as tests. A slot with the _data suffix is no test itself: it
    // fills the table, and its partner then runs once per row.
    void nextName_data();
    void nextName();
    void sequences();
    void fitsTheDisk_data();
    void fitsTheDisk();
    void sequenceAtTheLimit();
    void sameAsNestedPatternOnOrdinaryNames();
    void insertBeforeExtension_data();
    void insertBeforeExtension();
    void invalidChars_data();
    void invalidChars();
};

namespace {

// The tables store this as int, since the enum is not registered as a meta type; the test slots
// cast it back for apply().
enum Operation { Name, Path, UnicodeName, UnicodePath };

QString apply(Operation operation, const QString &input)
{
    switch (operation) {
    case Name:
        return conflicted_name(input);
    case Path:
        return conflicted_path(input);
    case UnicodeName:
        return unicode_conflicted_name(input);
    case UnicodePath:
        return unicode_conflicted_path(input);
    }
    return QString();
}

// The next-name rule as first written, with its nested pattern, for names on
// which it is fast and gives an answer other than the name itself.
QString nestedPatternReference(const QString &name, bool unicode)
{
    // The group repeats something that itself repeats, so a run of digits can be split among its
    // rounds in many ways: four digits in 8 ways, and twice as many with each further digit. If no
    // closing parenthesis follows, a backtracking matcher may try them all, so keep the names
    // passed in here short.
    const QRegularExpression pattern(unicode
                                         ? QStringLiteral(
                                             "\\( Unicode Conflict\\s*(\\s*\\d+\\s*)*\\ \\)")
                                         : QStringLiteral("\\(Conflicted\\s*(\\s*\\d+\\s*)*\\)"),
                                     QRegularExpression::CaseInsensitiveOption);
    const QString first =
        unicode ? QStringLiteral("( Unicode Conflict )") : QStringLiteral("(Conflicted)");
    const QString numbered =
        unicode ? QStringLiteral("( Unicode Conflict %1 )") : QStringLiteral("(Conflicted %1)");
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return name.contains(QLatin1Char('.')) ? insert_before_extension(name, first)
                                               : name + first;
    QStringList captures = match.capturedTexts();
    // The list starts with the whole match. With empty entries gone, size 1 means a mark without a
    // number, and the sequence starts at 1.
    captures.removeAll(QString());
    QString result = name;
    // The pattern ignores letter case but replace() does not. For photo(conflicted).jpg the
    // pattern matches, the exact text (Conflicted) is not found, and the name comes back
    // unchanged, which makes the caller skip the comparison.
    if (captures.size() == 1)
        return result.replace(first, numbered.arg(1));
    bool ok = false;
    // A repeated group keeps the text of its last round, so (Conflicted 2 3 4) gives 4. toInt()
    // accepts white space around the digits.
    const int n = captures.at(1).toInt(&ok);
    if (!ok)
        return name;
    // Replaces the standard spelling wherever it occurs. (Conflicted 12 ) gives 12, but the text
    // searched for has no space before the parenthesis, so that name stays as it was.
    return result.replace(numbered.arg(n), numbered.arg(n + 1));
}

} // namespace

void TestConflictNames::nextName_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("warns");

    const auto row = [](const char *tag,
                        Operation op,
                        const QString &in,
                        const QString &out,
                        bool warns = false) {
        QTest::newRow(tag) << int(op) << in << out << warns;
    };

    // The ordinary sequence.
    row("first mark", Name, "photo.jpg", "photo(Conflicted).jpg");
    row("first numbered", Name, "photo(Conflicted).jpg", "photo(Conflicted 1).jpg");
    row("next number", Name, "photo(Conflicted 1).jpg", "photo(Conflicted 2).jpg");
    row("two digits", Name, "photo(Conflicted 9).jpg", "photo(Conflicted 10).jpg");
    row("no dot", Name, "README", "README(Conflicted)");
    row("no dot, numbered", Name, "README(Conflicted 4)", "README(Conflicted 5)");
    row("last extension only", Name, "a.tar.gz", "a.tar(Conflicted).gz");
    // The leading dot is also the last one, which leaves an empty stem and puts the mark first.
    row("dot file", Name, ".profile", "(Conflicted).profile");
    // Both marks carry the number of the first match, so both move on to 4. In the row after this
    // the second mark reads 5 and stays.
    row("every occurrence renumbered",
        Name,
        "a(Conflicted 3)b(Conflicted 3).txt",
        "a(Conflicted 4)b(Conflicted 4).txt");
    row("first found mark decides",
        Name,
        "a(Conflicted 1)b(Conflicted 5).txt",
        "a(Conflicted 2)b(Conflicted 5).txt");
    // The first match is the lower-case mark, which has no number. The exact (Conflicted) further
    // on is the text replaced, and the lower-case one stays.
    row("exact mark later in the name",
        Name,
        "a(conflicted)b(Conflicted).txt",
        "a(conflicted)b(Conflicted 1).txt");
    // 2147483647 still fits an int, so no warning is expected, but the number after it does not
    // fit and must not wrap to a negative value.
    row("largest int", Name, "p(Conflicted 2147483647).jpg", "p(Conflicted 2147483648).jpg");
    row("empty name", Name, "", "(Conflicted)");
    // The dot in the folder b.c must not be taken for the start of an extension: the rule applies
    // to the last section of the path.
    row("path", Path, "a/b.c/d.txt", "a/b.c/d(Conflicted).txt");
    row("path without slash", Path, "d.txt", "d(Conflicted).txt");
    row("path, numbered",
        Path,
        "x(Conflicted)/y(Conflicted 2).txt",
        "x(Conflicted)/y(Conflicted 3).txt");

    // Mended: each of these used to come back unchanged.
    row("other letter case", Name, "photo(conflicted).jpg", "photo(Conflicted 1).jpg");
    row("upper case, numbered", Name, "photo(CONFLICTED 3).jpg", "photo(Conflicted 4).jpg");
    row("two spaces, no number", Name, "photo(Conflicted  ).jpg", "photo(Conflicted 1).jpg");
    row("two spaces before the number",
        Name,
        "photo(Conflicted  3).jpg",
        "photo(Conflicted 4).jpg");
    row("tab before the number", Name, "photo(Conflicted\t3).jpg", "photo(Conflicted 4).jpg");
    row("leading zero", Name, "photo(Conflicted 03).jpg", "photo(Conflicted 4).jpg");
    // With two numbers the result is one above the last, 2 + 1 = 3, and a single number remains.
    row("two numbers", Name, "photo(Conflicted 1 2).jpg", "photo(Conflicted 3).jpg");
    row("number above int",
        Name,
        "p(Conflicted 2147483648).jpg",
        "p(Conflicted 2147483649).jpg",
        true);
    // The carry runs through all twenty digits and adds one more; the value is too large for 64
    // bits as well.
    row("twenty nines",
        Name,
        "p(Conflicted 99999999999999999999).jpg",
        "p(Conflicted 100000000000000000000).jpg",
        true);

    // Crafted names from a share partner: 5,000 characters, cut to the
    // 255 bytes a name may take on disk before the mark where one is added.
    const QString open = QStringLiteral("(Conflicted ");
    // The opening text has 12 characters, so 4,988 digits follow. No mark is complete, so
    // (Conflicted) is added with its 12 bytes, and 255 - 12 = 243 characters of the input remain.
    const QString digits = QString(5000 - open.size(), QLatin1Char('7'));
    row("crafted, no closing parenthesis",
        Name,
        open + digits,
        (open + digits).left(243) + "(Conflicted)");
    // The x rules out a match only after the whole run of digits has been read, which is the
    // costly case for a nested pattern.
    const QString blocked = open + QString(5000 - open.size() - 2, QLatin1Char('1')) + "x)";
    row("crafted, blocked before the parenthesis",
        Name,
        blocked,
        blocked.left(243) + "(Conflicted)");
    // 4,987 nines become a 1 and 4,987 zeros, one character more than before. The result is not
    // cut to 255 bytes: the mark is the whole name, and there is no other text to shorten.
    const QString nines = QString(5000 - open.size() - 1, QLatin1Char('9'));
    row("crafted, closed: number incremented as text",
        Name,
        open + nines + ")",
        open + "1" + QString(nines.size(), QLatin1Char('0')) + ")",
        true);
    // (Conflicted 3).jpg takes 18 bytes and leaves 237 for the text before it. The cut drops what
    // stands next to the mark, the p included.
    row("crafted prefix, then a real mark",
        Name,
        blocked + " p(Conflicted 2).jpg",
        blocked.left(237) + "(Conflicted 3).jpg");
    QString spaced = open;
    while (spaced.size() < 4990)
        spaced += QStringLiteral("1 ");
    row("crafted, digits and spaces",
        Name,
        spaced + "x).txt",
        spaced.left(239) + "(Conflicted).txt");

    // The Unicode family.
    row("unicode first", UnicodeName, "notes.txt", "notes( Unicode Conflict ).txt");
    row("unicode numbered",
        UnicodeName,
        "notes( Unicode Conflict ).txt",
        "notes( Unicode Conflict 1 ).txt");
    row("unicode next",
        UnicodeName,
        "notes( Unicode Conflict 1 ).txt",
        "notes( Unicode Conflict 2 ).txt");
    row("unicode no dot", UnicodeName, "notes", "notes( Unicode Conflict )");
    // A mark of this family ends in a space and a parenthesis. Without that space the text is
    // ordinary, so a new mark is added behind it.
    row("unicode needs the space before the parenthesis",
        UnicodeName,
        "a( Unicode Conflict 3).txt",
        "a( Unicode Conflict 3)( Unicode Conflict ).txt");
    row("unicode path", UnicodePath, "a.b/c/notes.txt", "a.b/c/notes( Unicode Conflict ).txt");
    row("unicode other letter case",
        UnicodeName,
        "n( unicode conflict ).txt",
        "n( Unicode Conflict 1 ).txt");
    row("unicode two spaces after the number",
        UnicodeName,
        "n( Unicode Conflict 7  ).txt",
        "n( Unicode Conflict 8 ).txt");
    row("unicode number above int",
        UnicodeName,
        "n( Unicode Conflict 3000000000 ).txt",
        "n( Unicode Conflict 3000000001 ).txt",
        true);
    const QString unicodeOpen = QStringLiteral("( Unicode Conflict ");
    // No space stands before the closing parenthesis, so this is not a mark, no number is read and
    // no warning is expected. The new mark takes 20 bytes, which leaves 235.
    const QString unicodeCrafted =
        unicodeOpen + QString(5000 - unicodeOpen.size() - 1, QLatin1Char('5')) + ")";
    row("unicode crafted",
        UnicodeName,
        unicodeCrafted,
        unicodeCrafted.left(235) + "( Unicode Conflict )");
    row("ordinary mark is not a unicode mark",
        UnicodeName,
        "a(Conflicted 1).txt",
        "a(Conflicted 1)( Unicode Conflict ).txt");
}

void TestConflictNames::nextName()
{
    QFETCH(int, operation);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(bool, warns);
    // The message has to be announced before the call. QtTest fails the row if it does not arrive,
    // so these rows check the warning as well as the name.
    if (warns)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(
                                 QStringLiteral("^Invalid N in \\(Conflicted N\\) \\[")));
    const QString result = apply(Operation(operation), input);
    QCOMPARE(result, expected);
    // Guards the table too: a row whose expected name equals its input would pass the comparison
    // above.
    QVERIFY(result != input);
}

void TestConflictNames::sequences()
{
    QString name = QStringLiteral("notes.txt");
    const QStringList expected = {"notes( Unicode Conflict ).txt",
                                  "notes( Unicode Conflict 1 ).txt",
                                  "notes( Unicode Conflict 2 ).txt"};
    for (const QString &next : expected) {
        name = unicode_conflicted_name(name);
        QCOMPARE(name, next);
    }

    // A mended name continues its sequence like any other.
    name = QStringLiteral("photo(conflicted).jpg");
    // The start name is in the set as well, so a return to it would be caught.
    QSet<QString> seen{name};
    for (int i = 1; i <= 12; ++i) {
        name = conflicted_name(name);
        QCOMPARE(name, QStringLiteral("photo(Conflicted %1).jpg").arg(i));
        QVERIFY(!seen.contains(name));
        seen.insert(name);
    }
}

void TestConflictNames::fitsTheDisk_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const auto row = [](const char *tag, Operation op, const QString &in, const QString &out) {
        QTest::newRow(tag) << int(op) << in << out;
    };
    const auto n = [](int count) {
        return QString(count, QLatin1Char('n'));
    };
    const auto times = [](const QString &text, int count) {
        return text.repeated(count);
    };
    const QString acute = QString::fromUtf8("\u00e9");     // 2 bytes
    const QString accented = QString::fromUtf8("e\u0301"); // 1 + 2 bytes, one character
    const QString face = QString::fromUtf8("\U0001F600");  // 4 bytes, a surrogate pair

    row("short name", Name, "photo.jpg", "photo(Conflicted).jpg");
    // 239 + 12 + 4 = 255 bytes, exactly the limit. The rows below with longer stems end at the
    // same 239.
    row("fits exactly, not cut", Name, n(239) + ".txt", n(239) + "(Conflicted).txt");
    row("250 bytes", Name, n(246) + ".txt", n(239) + "(Conflicted).txt");
    row("at the limit", Name, n(251) + ".txt", n(239) + "(Conflicted).txt");
    row("numbered at the limit", Name, n(239) + "(Conflicted).txt", n(237) + "(Conflicted 1).txt");
    row("more digits at the limit",
        Name,
        n(237) + "(Conflicted 9).txt",
        n(236) + "(Conflicted 10).txt");
    // The stem may take 239 bytes. 119 characters fill 238, and the byte left over cannot hold
    // another.
    row("two-byte characters at the cut",
        Name,
        times(acute, 125) + ".txt",
        times(acute, 119) + "(Conflicted).txt");
    row("four-byte characters at the cut",
        Name,
        times(face, 62) + ".txt",
        times(face, 59) + "(Conflicted).txt");
    // 79 accented letters take 237 bytes. The 2 bytes left could hold a bare e, but it would lose
    // its accent, so the whole character goes.
    row("accent kept with its letter",
        Name,
        times(accented, 83) + ".txt",
        times(accented, 79) + "(Conflicted).txt");
    row("no extension", Name, n(255), n(243) + "(Conflicted)");
    row("no extension, two-byte characters",
        Name,
        times(acute, 127),
        times(acute, 121) + "(Conflicted)");
    // No text stands before the mark to be shortened. The number gains a digit, so one n behind
    // the mark goes: 15 + 236 + 4 = 255.
    row("mark first: cut after it, extension kept",
        Name,
        "(Conflicted 9)" + n(237) + ".txt",
        "(Conflicted 10)" + n(236) + ".txt");
    // The stem is empty and the rest counts as extension, so here the extension itself is cut: 12
    // + 1 + 242 = 255.
    row("dot file with a long extension", Name, "." + n(250), "(Conflicted)." + n(242));
    row("path: last section only",
        Path,
        "long/" + n(251) + "/" + n(251) + ".txt",
        "long/" + n(251) + "/" + n(239) + "(Conflicted).txt");
    row("unicode family at the limit",
        UnicodeName,
        n(251) + ".txt",
        n(231) + "( Unicode Conflict ).txt");
}

// A name that fits the disk gets a conflict name that fits it too, cut at a
// character boundary with the mark and the extension kept.
void TestConflictNames::fitsTheDisk()
{
    QFETCH(int, operation);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString result = apply(Operation(operation), input);
    QCOMPARE(result, expected);
    QVERIFY(result != input);
    // The limit is in UTF-8 bytes, not characters, and holds for one path section; the path as a
    // whole may be longer.
    QVERIFY(result.section(QLatin1Char('/'), -1).toUtf8().size() <= 255);
}

// From a name at the limit, each next name fits, keeps its extension and
// differs from all before it.
void TestConflictNames::sequenceAtTheLimit()
{
    QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    QSet<QString> seen{name};
    // The numbers reach 119, so the mark grows at 10 and again at 100, and the stem shrinks from
    // 239 to 237, 236 and 235 characters.
    for (int i = 0; i < 120; ++i) {
        name = conflicted_name(name);
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        QVERIFY2(name.endsWith(i == 0 ? QStringLiteral("(Conflicted).txt")
                                      : QStringLiteral("(Conflicted %1).txt").arg(i)),
                 qPrintable(name));
        QVERIFY2(!seen.contains(name), qPrintable(name));
        seen.insert(name);
    }
}

// On every name where the earlier rule gives an answer other than the name
// itself, the linear pattern gives the same answer; elsewhere a fresh one.
void TestConflictNames::sameAsNestedPatternOnOrdinaryNames()
{
    // The last stem opens a mark without closing it, so the search has to give up there and go on
    // to the complete mark behind it.
    const QStringList stems = {"photo", "a.b", "", "x y", "(Conflicted"};
    const QStringList marks = {"",
                               "(Conflicted)",
                               "(Conflicted 1)",
                               "(Conflicted 12 )",
                               "(Conflicted\t3)",
                               "(Conflicted12)",
                               "(conflicted 5)",
                               "(Conflicted 0)",
                               "(Conflicted)(Conflicted)",
                               "(Conflicted 2) (Conflicted 2)",
                               "(Conflicted 2 3 4)",
                               "( Unicode Conflict )",
                               "( Unicode Conflict 4 )",
                               "( Unicode Conflict4 )",
                               "( Unicode Conflict 4  )",
                               "( unicode conflict 9 )",
                               "( Unicode Conflict 1 2 )"};
    const QStringList extensions = {"", ".jpg", ".tar.gz"};
    int compared = 0;
    for (const QString &stem : stems) {
        for (const QString &mark : marks) {
            for (const QString &extension : extensions) {
                const QString name = stem + mark + extension;
                for (const bool unicode : {false, true}) {
                    const QString reference = nestedPatternReference(name, unicode);
                    const QString ours =
                        unicode ? unicode_conflicted_name(name) : conflicted_name(name);
                    // Equal names mean the reference has no answer, as for (Conflicted12), where
                    // it looks for the spelling with a space. Then just the check for a changed
                    // name applies.
                    if (reference != name) {
                        QVERIFY2(ours == reference,
                                 qPrintable(name + " -> " + ours + ", expected " + reference));
                        ++compared;
                    }
                    QVERIFY2(ours != name, qPrintable(name));
                }
            }
        }
    }
    // Of 5 x 17 x 3 x 2 = 510 cases, enough must reach the comparison; otherwise the test could
    // pass while comparing next to nothing.
    QVERIFY(compared > 150);
}

void TestConflictNames::insertBeforeExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");

    QTest::newRow("one extension") << "a.txt"
                                   << "a[m].txt";
    QTest::newRow("two extensions") << "a.tar.gz"
                                    << "a.tar[m].gz";
    QTest::newRow("dot file") << ".profile"
                              << "[m].profile";
    QTest::newRow("trailing dot") << "a."
                                  << "a[m].";
    QTest::newRow("two dots") << "a..b"
                              << "a.[m].b";
}

void TestConflictNames::insertBeforeExtension()
{
    QFETCH(QString, name);
    QTEST(insert_before_extension(name, QStringLiteral("[m]")), "result");
}

void TestConflictNames::invalidChars_data()
{
    QTest::addColumn<QString>("text");
    // A null QChar stands for no invalid character found.
    QTest::addColumn<QChar>("first");

    QTest::newRow("plain") << "report.txt" << QChar();
    QTest::newRow("slash never counts") << "a/b/c" << QChar();
    // Both the colon and the question mark are invalid; the one that comes first in the text is
    // reported.
    QTest::newRow("colon first") << "a:b?c" << QChar(':');
    QTest::newRow("question mark") << "why?" << QChar('?');
    QTest::newRow("backslash") << "a\\b" << QChar('\\');
    QTest::newRow("pipe") << "a|b" << QChar('|');
    QTest::newRow("angle brackets") << "<b>" << QChar('<');
    QTest::newRow("greater than") << "a>b" << QChar('>');
    QTest::newRow("double quote") << "\"q\"" << QChar('"');
    QTest::newRow("asterisk") << "*.txt" << QChar('*');
    // The text holds one null character, which is also the answer for nothing found, so
    // contains_invalid_filename_char() has to say false here.
    QTest::newRow("null is not one of them") << QString(QChar(0)) << QChar();
    QTest::newRow("empty") << "" << QChar();
}

void TestConflictNames::invalidChars()
{
    QFETCH(QString, text);
    QFETCH(QChar, first);
    QCOMPARE(first_invalid_filename_char(text), first);
    QCOMPARE(contains_invalid_filename_char(text), !first.isNull());
    if (!first.isNull())
        QVERIFY(is_invalid_filename_char(first));
    QVERIFY(!is_invalid_filename_char(QLatin1Char('/')));
}

// Supplies main() with a QCoreApplication and no GUI. The moc include after it is needed because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestConflictNames)
#include "tst_conflictnames.moc"

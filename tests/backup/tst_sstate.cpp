/*
 * Runs SState through short scripts of text steps and compares the returned results, the folders
 * still active and the actions that became ready. A folder is active while its own entry, a file
 * in it or a folder below it is in progress. When the last of these ends, completion moves up the
 * parent chain and makes an action ready for each folder that completes. apply() turns one step
 * into one call, and written() puts the resulting hashes into a fixed order. Scripts record
 * parents first, since a folder without one is refused.
 */
#include "backup/scan/sstate.h"
#include "support/logcapture.h"

#include <QTest>

#include <algorithm>

using TestSupport::LogCapture;

namespace {

// Runs one operation written as "<op> <a> [<b>]" and returns its result:
// parent F P, file X F, folder F, fileaction X A, folderaction F A,
// clearfile X, clearfolder F, clear.
bool apply(SState &state, const QString &step)
{
    // Numbers left out are read as 0, because value() gives an empty string past the end of the
    // list.
    const QStringList words = step.split(QLatin1Char(' '));
    const QString op = words.at(0);
    const int a = words.value(1).toInt();
    const int b = words.value(2).toInt();
    if (op == QLatin1String("parent"))
        return state.setParent(a, b);
    if (op == QLatin1String("file"))
        return state.addFile(a, b);
    if (op == QLatin1String("folder"))
        return state.addFolder(a);
    if (op == QLatin1String("fileaction"))
        return state.queueFileAction(a, b);
    if (op == QLatin1String("folderaction"))
        return state.queueFolderAction(a, b);
    if (op == QLatin1String("clearfile"))
        return state.clearFile(a);
    if (op == QLatin1String("clearfolder"))
        return state.clearFolder(a);
    if (op == QLatin1String("clear")) {
        // This call's outcome isn't tested, so it counts as a 1 in the row's results.
        state.clear();
        return true;
    }
    // A misspelt step ends the run at once, so it can't pass for a refused operation.
    qFatal("unknown step %s", qPrintable(step));
    return false;
}

// "id:action" pairs in id order, joined by spaces.
QString written(const QHash<int, int> &actions)
{
    // QHash has no fixed order, so the ids are sorted as numbers: 3:6 and -1:6 give "-1:6 3:6". An
    // empty hash gives an empty string.
    QList<int> ids = actions.keys();
    std::sort(ids.begin(), ids.end());
    QStringList pairs;
    for (const int id : ids)
        pairs << QStringLiteral("%1:%2").arg(id).arg(actions.value(id));
    return pairs.join(QLatin1Char(' '));
}

// The tree used by the table: root folder 1 (parent -1) holds folder 2,
// which holds folder 3; folder 4 is another child of 1.
const QStringList kTree{"parent 1 -1", "parent 2 1", "parent 3 2", "parent 4 1"};

} // namespace

class TestSState : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void notActiveFileLogs();
    void dumpTexts();
    void joinIds_data();
    void joinIds();
};

void TestSState::sequences_data()
{
    QTest::addColumn<QStringList>("steps");
    // One character per step: 1 for true, 0 for false.
    QTest::addColumn<QString>("results");
    // Ready files and folders are given in the form of written(). An empty text also means that
    // the matching "has ready" call must return false.
    QTest::addColumn<QString>("readyFiles");
    QTest::addColumn<QString>("readyFolders");
    QTest::addColumn<QString>("activeFolders"); // of 1 to 4, those active

    QTest::newRow("two uploads in a folder: ready after the second only")
        << (kTree + QStringList{"file 10 3", "file 11 3", "clearfile 10"}) << "1111111"
        << ""
        << ""
        << "1 2 3";
    // Clearing file 11 ends the last work in folder 3, and completion passes on to 2, 1 and -1.
    // None of them has an action of its own queued, so each gets 6.
    QTest::newRow("two uploads done: the folder and its parents persisted")
        << (kTree + QStringList{"file 10 3", "file 11 3", "clearfile 10", "clearfile 11"})
        << "11111111"
        << ""
        << "-1:6 1:6 2:6 3:6"
        << "";
    // Folder 3 completes with file 10, but file 20 holds folder 2 and, through it, folder 1.
    QTest::newRow("uploads in a folder and its parent: parent waits for both")
        << (kTree + QStringList{"file 10 3", "file 20 2", "clearfile 10"}) << "1111111"
        << ""
        << "3:6"
        << "1 2";
    QTest::newRow("uploads in a folder and its parent, both done")
        << (kTree + QStringList{"file 10 3", "file 20 2", "clearfile 10", "clearfile 20"})
        << "11111111"
        << ""
        << "-1:6 1:6 2:6 3:6"
        << "";
    // Folders 3 and 2 complete, then the climb stops at 1, which folder 4 still holds.
    QTest::newRow("a sibling keeps the root active")
        << (kTree + QStringList{"file 10 3", "file 40 4", "clearfile 10"}) << "1111111"
        << ""
        << "2:6 3:6"
        << "1 4";
    // A file's action waits for that file alone: clearing 10 makes it ready while 11 keeps folder
    // 3 active.
    QTest::newRow("removal of a busy file ready before its folder completes")
        << (kTree + QStringList{"file 10 3", "file 11 3", "fileaction 10 2", "clearfile 10"})
        << "11111111"
        << "10:2"
        << ""
        << "1 2 3";
    // Folder 2 is active through folder 3, so its action 2 is accepted and waits. On completion it
    // takes the place of the 6 that the other folders get.
    QTest::newRow("folder deleted while a file below uploads: removal ready at the end")
        << (kTree + QStringList{"file 10 3", "folderaction 2 2", "clearfile 10"}) << "1111111"
        << ""
        << "-1:6 1:6 2:2 3:6"
        << "";
    // Folder 2 has its own entry as well as file 10 below it. Once both are cleared, the outcome
    // is the same as in the row before.
    QTest::newRow("folder removal answered while a file below uploads")
        << (kTree
            + QStringList{"file 10 3",
                          "folder 2",
                          "folderaction 2 2",
                          "clearfolder 2",
                          "clearfile 10"})
        << "111111111"
        << ""
        << "-1:6 1:6 2:2 3:6"
        << "";
    // Folders 2 and 3 were never active here, so they get no action.
    QTest::newRow("folder removal answered: completes upwards")
        << (kTree + QStringList{"folder 4", "folderaction 4 2", "clearfolder 4"}) << "1111111"
        << ""
        << "-1:6 1:6 4:2"
        << "";
    // The fifth result is 0, as file 10 isn't active yet. The refused action isn't kept for later:
    // clearing the file leaves no file action ready.
    QTest::newRow("a file action for an idle file is refused")
        << (kTree + QStringList{"fileaction 10 2", "file 10 3", "clearfile 10"}) << "1111011"
        << ""
        << "-1:6 1:6 2:6 3:6"
        << "";
    QTest::newRow("a folder without a recorded parent is refused")
        << QStringList{"folder 7", "clearfolder 7", "folderaction 7 2"} << "000"
        << ""
        << ""
        << "";
    QTest::newRow("a parent is recorded once") << QStringList{"parent 1 -1", "parent 1 5"} << "10"
                                               << ""
                                               << ""
                                               << "";
    QTest::newRow("the same file twice in a folder")
        << (kTree + QStringList{"file 10 3", "file 10 3"}) << "111110"
        << ""
        << ""
        << "1 2 3";
    // After clear() the file and the folder are unknown, which gives the two zeros, and the queued
    // file action is gone. Parents are forgotten too, so recording 2 under 1 succeeds again.
    QTest::newRow("clear leaves nothing active") << (kTree
                                                     + QStringList{"file 10 3",
                                                                   "fileaction 10 2",
                                                                   "folder 4",
                                                                   "clear",
                                                                   "clearfile 10",
                                                                   "clearfolder 4",
                                                                   "parent 2 1"})
                                                 << "11111111001"
                                                 << ""
                                                 << ""
                                                 << "";
}

void TestSState::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, results);
    QFETCH(QString, readyFiles);
    QFETCH(QString, readyFolders);
    QFETCH(QString, activeFolders);

    SState state;
    QString got;
    for (const QString &step : steps)
        got += apply(state, step) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(got, results);
    // These checks must come before the take calls, which leave nothing ready, as the last two
    // lines confirm.
    QCOMPARE(state.hasReadyFileActions(), !readyFiles.isEmpty());
    QCOMPARE(state.hasReadyFolderActions(), !readyFolders.isEmpty());
    QStringList active;
    for (int folder = 1; folder <= 4; ++folder) {
        if (state.isFolderActive(folder))
            active << QString::number(folder);
    }
    QCOMPARE(active.join(QLatin1Char(' ')), activeFolders);
    QCOMPARE(written(state.takeReadyFileActions()), readyFiles);
    QCOMPARE(written(state.takeReadyFolderActions()), readyFolders);
    QVERIFY(!state.hasReadyFileActions());
    QVERIFY(!state.hasReadyFolderActions());
}

void TestSState::notActiveFileLogs()
{
    LogCapture log;
    SState state;
    QVERIFY(!state.queueFileAction(42, 2));
    QCOMPARE(log.matching(QStringLiteral("SState")),
             QStringList{QStringLiteral("TRACE SState - File is not active 42")});
}

void TestSState::dumpTexts()
{
    SState state;
    QCOMPARE(state.dump(), QStringLiteral("all is quiet"));
    // Each list in these dumps holds a single id, since the order of several ids from a hash would
    // not be fixed.
    state.setParent(3, -1);
    state.addFile(10, 3);
    QCOMPARE(state.dump(),
             QStringLiteral("state\nActive >> children\n  3 >>  10\n"
                            "\nActive >> folders\n-1 >>  3\n"));
    // Folder 3 completes here and is gone from the next dump, although the actions this made ready
    // have not been taken.
    state.clearFile(10);
    state.setParent(5, -1);
    state.addFolder(5);
    QCOMPARE(state.dump(),
             QStringLiteral("state\nActive >> folders\n-1 >>  5\n"
                            "\nActive >> folder(alone)\n5, "));
    state.clear();
    QCOMPARE(state.dump(), QStringLiteral("all is quiet"));
}

void TestSState::joinIds_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("lineBreaks");

    // Each id takes its digits and one blank, 8 * 5 = 40 characters, and the line break is the
    // 41st.
    QTest::newRow("eight four-digit ids")
        << QList<int>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008} << 41 << 1;
    // Nine ids make 9 * 2 = 18 characters and no break, so it is the length of the text that
    // brings one, not the number of ids.
    QTest::newRow("one to nine") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} << 18 << 0;
    QTest::newRow("none") << QList<int>{} << 0 << 0;
}

void TestSState::joinIds()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, length);
    QFETCH(int, lineBreaks);

    const QSet<int> set(ids.begin(), ids.end());
    const QString text = SState::joinIds(set);
    QCOMPARE(text.size(), length);
    QCOMPARE(text.count(QLatin1Char('\n')), lineBreaks);
    if (lineBreaks)
        QVERIFY(text.endsWith(QLatin1Char('\n')));
    // Splitting at blanks leaves the line break attached to an id, so the words are trimmed before
    // they are compared.
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = word.trimmed();
    // QSet has no fixed order, but an unchanged set is walked in the same order each time, so the
    // expected list can be built from it.
    QStringList expected;
    for (const int id : set)
        expected << QString::number(id);
    QCOMPARE(words, expected);
}

QTEST_GUILESS_MAIN(TestSState)
#include "tst_sstate.moc"

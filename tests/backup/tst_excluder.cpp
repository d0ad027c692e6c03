/*
 * Checks MExcluder by feeding it patterns and paths and comparing the result number, where 0 means
 * not excluded and 1 to 4 tell how the path was caught. The large table drives match(), which
 * builds a fresh excluder for its row and asks the same question through several methods. The
 * remaining slots cover what one row cannot: the debug line for star patterns, adding, removing
 * and copying, and several patterns at once.
 */
#include "backup/mountpoint/mexcluder.h"

#include <QTest>

namespace {

// Collects Qt's debug lines, where the matcher reports a pattern that ended
// on a "*" component.
QStringList *g_debugLines = nullptr;

// Qt's message handler is a plain function with no user data, hence the global list. While
// installed it passes nothing on, so other messages that arrive meanwhile are dropped.
void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg && g_debugLines)
        g_debugLines->append(message);
}

} // namespace

class TestExcluder : public QObject
{
    Q_OBJECT

private slots:
    // One pattern against one path: the result and the pattern text reported
    // (the text stays as it was for 0 and 4).
    void match_data()
    {
        // With an empty pattern match() adds none, so those rows show the built-in names alone.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");

        QTest::newRow("built-in name") << ""
                                       << "/a/thumbs.db" << 4;
        QTest::newRow("built-in name, other case") << ""
                                                   << "/a/Thumbs.db" << 0;
        QTest::newRow("built-in .DS_Store") << ""
                                            << "/a/.DS_Store" << 4;
        // The pattern alone would give 2 here, since the path lies below /a; the expected 4 shows
        // that built-in names take precedence.
        QTest::newRow("built-in name beats a pattern") << "/a"
                                                       << "/a/.crdownload" << 4;
        QTest::newRow("built-in glob is not a plain name") << ""
                                                           << "/a/b.tmp" << 0;

        QTest::newRow("absolute, itself") << "/data/tmp"
                                          << "/data/tmp" << 1;
        QTest::newRow("absolute, below") << "/data/tmp"
                                         << "/data/tmp/x" << 2;
        // The pattern must end at a component boundary, so /data/tmpx is not excluded though it
        // begins with the text /data/tmp.
        QTest::newRow("absolute, neighbour") << "/data/tmp"
                                             << "/data/tmpx" << 0;
        QTest::newRow("absolute, above") << "/data/tmp"
                                         << "/data" << 0;

        // A pattern that starts with a drive letter is compared by components, so even the folder
        // itself gives 3 and not the 1 of an absolute pattern.
        const QString temp = QStringLiteral("C:/Users/a/Temp");
        QTest::newRow("components, below") << temp << "C:/Users/a/Temp/x.txt" << 3;
        QTest::newRow("components, itself") << temp << "C:/Users/a/Temp" << 3;
        // This row and the next differ in the component before the last Temp: Docs is passed over
        // and the result is 3, but Tempfiles contains the text Temp without being equal to it, and
        // the result is 0.
        QTest::newRow("components, containing part") << temp << "C:/Users/a/Tempfiles/Temp" << 0;
        QTest::newRow("components, unrelated part skipped") << temp << "C:/Users/a/Docs/Temp" << 3;
        QTest::newRow("components, too few") << temp << "C:/Users/a" << 0;

        // With one star the remaining text decides: a component that ends with it gives 2, one
        // that starts with it gives 3, and text in the middle gives 0, as in x.tmpl. The side of
        // the star does not matter, since cache* also gives 2 for mycache below.
        QTest::newRow("*.tmp at the end") << "*.tmp"
                                          << "C:/a/b.tmp" << 2;
        QTest::newRow("*.tmp not at the end") << "*.tmp"
                                              << "C:/a/x.tmpl" << 0;
        QTest::newRow("*.tmp at the start") << "*.tmp"
                                            << "C:/a/.tmpdir" << 3;
        QTest::newRow("*.tmp in a folder") << "*.tmp"
                                           << "/a/b.tmp/c" << 2;
        QTest::newRow("*.tmp absent") << "*.tmp"
                                      << "/a/b.txt" << 0;

        QTest::newRow("star, any path") << "*"
                                        << "/x/y" << 3;
        QTest::newRow("star, empty path") << "*"
                                          << "" << 3;
        QTest::newRow("stars only") << "**/*"
                                    << "/x" << 3;
        QTest::newRow("stars only, too few components") << "**/*/*"
                                                        << "x" << 0;

        // The star after foo has to stand for a component of its own, so foo itself is not
        // excluded but foo/bar is.
        QTest::newRow("literal then star, nothing left") << "foo/*"
                                                         << "C:/foo" << 0;
        QTest::newRow("literal then star") << "foo/*"
                                           << "C:/foo/bar" << 3;
        QTest::newRow("star before anchor ignored") << "*/cache"
                                                    << "/cache" << 3;
        QTest::newRow("stars between") << "a/*/b"
                                       << "/a/x/b" << 3;

        QTest::newRow("prefix wildcard") << "cache*"
                                         << "/x/cache2/y" << 3;
        QTest::newRow("prefix wildcard after start") << "cache*"
                                                     << "/x/mycache" << 2;
        // The pieces between the stars need not come in order: zbza has its b before its a and
        // still matches. Both must be present, so zza fails for want of a b.
        QTest::newRow("two stars") << "*a*b"
                                   << "/x/zbza" << 3;
        QTest::newRow("two stars, piece missing") << "*a*b"
                                                  << "/x/zza" << 0;
        QTest::newRow("leading double star") << "**log"
                                             << "/x/catalog" << 3;

        QTest::newRow("double slash pattern stored as one component") << "//a"
                                                                      << "//a/b" << 2;
    }
    void match()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(int, result);

        MExcluder excluder;
        if (!pattern.isEmpty())
            excluder.add(pattern);
        // The marker tells an untouched output apart from one that was cleared.
        QString matched = QStringLiteral("untouched");
        QCOMPARE(excluder.match(path, &matched), result);
        const bool reported = result >= 1 && result <= 3;
        QCOMPARE(matched, reported ? pattern : QStringLiteral("untouched"));
        QCOMPARE(excluder.isExcluded(path), result != 0);
        QCOMPARE(excluder.excludeState(path), result);
        QCOMPARE(excluder.matchingPattern(path), reported ? pattern : QString());
    }

    void debugLineForStars()
    {
        QStringList lines;
        g_debugLines = &lines;
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        MExcluder excluder;
        excluder.add(QStringLiteral("foo/*"));
        excluder.match(QStringLiteral("C:/foo/bar"));
        // Handler and pointer are reset before the checks, since a failing QCOMPARE returns at
        // once and would leave the pointer aimed at a destroyed list.
        qInstallMessageHandler(previous);
        g_debugLines = nullptr;
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QLatin1String("ExludedByPatternWc")));
        QVERIFY(lines.first().contains(QLatin1String("C:/foo/bar")));
    }

    // Malformed patterns are dropped; a text is stored once.
    void addAndRemove()
    {
        MExcluder excluder;
        for (const char *bad : {"a//b", "a/", "/", "", "//"})
            excluder.add(QLatin1String(bad));
        QCOMPARE(excluder.count(), 0);

        excluder.add(QStringLiteral("/data"));
        excluder.add(QStringLiteral("/data"));
        excluder.add(QStringLiteral("*.bak"));
        QCOMPARE(excluder.count(), 2);
        QCOMPARE(excluder.absolutePatterns(), QStringList{QStringLiteral("/data")});

        excluder.remove(QStringLiteral("/nothing"));
        QCOMPARE(excluder.count(), 2);
        excluder.remove(QStringLiteral("/data"));
        QCOMPARE(excluder.match(QStringLiteral("/data/x")), 0);
        QCOMPARE(excluder.match(QStringLiteral("/x/y.bak")), 2);

        // A copy keeps its patterns when the original changes.
        const MExcluder copy = excluder;
        excluder.remove(QStringLiteral("*.bak"));
        QCOMPARE(copy.match(QStringLiteral("/x/y.bak")), 2);
        QCOMPARE(excluder.match(QStringLiteral("/x/y.bak")), 0);
    }

    // Several patterns: a path is excluded when any of them excludes it.
    void severalPatterns()
    {
        MExcluder excluder;
        // The pattern /srv/a* starts with a slash but holds a star, so a path below it gives 3,
        // not the 2 of a plain absolute pattern.
        for (const char *pattern : {"/home/u/tmp", "*.iso", "node_modules", "/srv/a*"})
            excluder.add(QLatin1String(pattern));
        QCOMPARE(excluder.match(QStringLiteral("/home/u/tmp/a")), 2);
        QCOMPARE(excluder.match(QStringLiteral("/home/u/disk.iso")), 2);
        QCOMPARE(excluder.match(QStringLiteral("/p/node_modules/x/y.js")), 3);
        QCOMPARE(excluder.match(QStringLiteral("/srv/ab/c")), 3);
        QCOMPARE(excluder.match(QStringLiteral("/home/u/tmpfile")), 0);
        QCOMPARE(excluder.match(QStringLiteral("/p/node_modules2")), 0);
    }
};

QTEST_GUILESS_MAIN(TestExcluder)
#include "tst_excluder.moc"

/*
 * Pins the constant tables by size, order and content, so that a changed entry shows up here
 * before it reaches a reader. Patterns are also run through a matcher, since their meaning depends
 * on its syntax and on whether the whole name must match. The network checks take the base
 * addresses and the raw HTTP request apart instead of comparing them whole. The tests share no
 * state and can run in any order.
 */
#include "foundation/constants.h"

#include <QDir>
#include <QTest>
#include <QUrl>

// The constant tables: contents other subsystems rely on, and the behaviour
// of the patterns with the matchers their readers use.
class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void fileNameTables();
    void pathPatterns();
    void rotatedLogs_data();
    void rotatedLogs();
    void mediaFiles_data();
    void mediaFiles();
    void networkTables();
    void timeAndStyle();
};

void TestConstants::fileNameTables()
{
    const QSet<QString> ignore = builtin_ignore_names();
    QCOMPARE(ignore.size(), 7);
    for (const char *pattern :
         {"*.part", "*.tmp", "*.~*", "~*", "thumbs.db", ".DS_Store", ".crdownload"})
        QVERIFY2(ignore.contains(QLatin1String(pattern)), pattern);

    const QStringList reserved = reserved_path_name_list();
    QCOMPARE(reserved.size(), 22);
    // Order matters here: four device names come first, com1 to com9 take indexes 4 to 12, and
    // lpt1 to lpt9 take 13 to 21.
    QCOMPARE(reserved.mid(0, 5), QStringList({"con", "prn", "aux", "nul", "com1"}));
    QCOMPARE(reserved.at(12), QStringLiteral("com9"));
    QCOMPARE(reserved.at(13), QStringLiteral("lpt1"));
    QCOMPARE(reserved.last(), QStringLiteral("lpt9"));
    QCOMPARE(reserved_path_names().size(), 22);
    // The set has as many entries as the list, 22, which also proves that the list holds no
    // duplicate.
    QCOMPARE(reserved_path_names(), QSet<QString>(reserved.cbegin(), reserved.cend()));

    QCOMPARE(illegal_path_chars().size(), 9);
    // The question mark is counted twice among the nine entries, while the set below holds eight
    // different characters.
    QCOMPARE(illegal_path_chars().count(QLatin1Char('?')), 2);
    const QSet<QChar> invalid = invalid_filename_chars();
    QCOMPARE(invalid, QSet<QChar>({'\\', '|', '>', '"', '<', '*', '?', ':'}));
    QVERIFY(!invalid.contains(QLatin1Char('/')));

    // Compared as a list, so order counts, and both letter cases of the recycle bin folder must be
    // present.
    QCOMPARE(drive_system_folders(),
             QStringList(
                 {"System Volume Information", "$Recycle.Bin", "Recovery", "$RECYCLE.BIN"}));
    QCOMPARE(shadow_copy_extensions(),
             QSet<QString>({"ldf", "cnt", "lrdata", "lrcat", "mdf", "ndf", "log", "db", "pst"}));
}

void TestConstants::pathPatterns()
{
    // With the C++ escapes resolved this is two backslashes, a question mark and a backslash: four
    // characters.
    QCOMPARE(long_path_prefix(), QStringLiteral("\\\\?\\"));
    QCOMPARE(long_path_prefix().size(), 4);

    QString path = QStringLiteral("C:\\a  \\b\t\\c\\");
    // The match takes in the separator along with the spaces or tabs before it, so the replacement
    // has to put the backslash back. A part without such white space stays as it is.
    path.replace(whitespace_before_backslash(), QStringLiteral("\\"));
    QCOMPARE(path, QStringLiteral("C:\\a\\b\\c\\"));
    QString slashed = QStringLiteral("/a /b   /c/");
    slashed.replace(whitespace_before_slash(), QStringLiteral("/"));
    QCOMPARE(slashed, QStringLiteral("/a/b/c/"));

    QCOMPARE(space_before_separator_pattern(), QStringLiteral("* /*"));
    // Wildcard mode is essential: there a star stands for any run of characters, while in regular
    // expression syntax it would repeat what precedes it.
    const QRegExp spaceBefore(space_before_separator_pattern(),
                              Qt::CaseSensitive,
                              QRegExp::Wildcard);
    QVERIFY(spaceBefore.exactMatch(QStringLiteral("a/name /b")));
    QVERIFY(!spaceBefore.exactMatch(QStringLiteral("a/name/b")));
}

void TestConstants::rotatedLogs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rotated");

    QTest::newRow(".log.1") << "client.log.1" << true;
    QTest::newRow(".log.9") << "client.log.9" << true;
    // exactMatch() needs the pattern to cover the whole name, so a second digit at the end is one
    // too many.
    QTest::newRow(".log.10") << "client.log.10" << false;
    QTest::newRow(".log") << "client.log" << false;
    QTest::newRow(".log.0") << "client.log.0" << false;
    QTest::newRow("upper case") << "client.LOG.1" << false;
}

void TestConstants::rotatedLogs()
{
    QFETCH(QString, name);
    const QRegExp pattern(rotated_log_pattern(), Qt::CaseSensitive, QRegExp::Wildcard);
    QTEST(pattern.exactMatch(name), "rotated");
}

void TestConstants::mediaFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("media");

    QTest::newRow("upper-case extension") << "IMG_0001.JPG" << true;
    // Without a dot the whole name is taken as the extension. With one, the text after the last
    // dot decides, so photo.jpg. ends in an empty extension and does not count.
    QTest::newRow("name without a dot") << "jpg" << true;
    QTest::newRow("raw") << "a.b.CR2" << true;
    QTest::newRow("pdf") << "doc.pdf" << true;
    QTest::newRow("text") << "notes.txt" << false;
    QTest::newRow("extension only in the middle") << "jpg.txt" << false;
    QTest::newRow("trailing dot") << "photo.jpg." << false;
}

void TestConstants::mediaFiles()
{
    QFETCH(QString, name);
    QCOMPARE(media_extensions().size(), 43);
    QTEST(is_media_file_name(name), "media");
}

void TestConstants::networkTables()
{
    QCOMPARE(percent_encode_exclude(), QByteArray("/:"));
    QCOMPARE(percent_encode_include(), QByteArray("%+?"));
    QCOMPARE(url_escape_table().size(), 3);
    QCOMPARE(url_escape_table().value(QStringLiteral("+")), QStringLiteral("%2B"));
    QCOMPARE(url_escape_table().value(QStringLiteral("%")), QStringLiteral("%25"));
    QCOMPARE(url_escape_table().value(QStringLiteral("?")), QStringLiteral("%3F"));
    QCOMPARE(loopback_address(), QStringLiteral("127.0.0.1"));

    // Base addresses: https, a host of their own, no path and no trailing "/".
    QSet<QString> hosts;
    for (const QString &base : {update_site_base_url(), api_base_url()}) {
        const QUrl url(base);
        QVERIFY2(url.isValid() && url.scheme() == QLatin1String("https"), qPrintable(base));
        // A trailing slash would give the path "/", which is not empty, and fail here.
        QVERIFY2(!url.host().isEmpty() && url.path().isEmpty(), qPrintable(base));
        hosts.insert(url.host());
    }
    // A set drops duplicates, so two entries mean that the two hosts differ.
    QCOMPARE(hosts.size(), 2);

    const QByteArray request = reachability_request();
    QVERIFY(request.startsWith("GET index.html HTTP/1.1\r\nHost: "));
    QVERIFY(request.contains("\r\nHost: " + service_web_host().toLatin1() + "\r\n"));
    QVERIFY(request.contains("\r\nUser-Agent: "));
    QVERIFY(request.endsWith("\r\n\r\n"));
    // The request line, Host and User-Agent end in one line break each, and the empty line that
    // closes the header is the fourth.
    QCOMPARE(request.count("\r\n"), 4);
}

void TestConstants::timeAndStyle()
{
    // Monday has index 0, one below the value QDate::dayOfWeek() gives for it.
    QCOMPARE(day_names(),
             QStringList(
                 {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}));
    // The value needs more than 32 bits, hence the 64-bit literal; QCOMPARE also wants the same
    // type on both sides.
    QCOMPARE(uuid_epoch(), Q_INT64_C(122192928000000000));
    QCOMPARE(bold_label_style(), QStringLiteral("font-weight:bold;padding:0px;"));
}

QTEST_GUILESS_MAIN(TestConstants)
#include "tst_constants.moc"

/*
 * Checks the text helpers: sizes, rates and durations, the bandwidth slider, URL escaping, emoji
 * and control character searches, and random strings. The _data functions fill tables whose rows
 * Qt Test feeds one by one to the test of the same name. initTestCase first confirms the locale of
 * the run and sets a flag, by which the size and first-weekday tests pick the English or German
 * expectation; the other tests expect the same result in both runs.
 */
#include "foundation/text.h"
#include "foundation/timeutils.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>

// Runs twice (see CMakeLists.txt): under an English locale and under German,
// which writes a decimal comma. The locale comes from the environment, as
// QLocale::system() reads it; MIVRA_EXPECTED_LOCALE names the one the run
// was started with, so a run that silently fell back to another locale fails.
class TestText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatSize_data();
    void formatSize();
    void firstDayOfWeek();
    void formatRate_data();
    void formatRate();
    void formatDuration_data();
    void formatDuration();
    void sizeUnitName();
    void bandwidthSlider_data();
    void bandwidthSlider();
    void smallTexts();
    void percentEncode_data();
    void percentEncode();
    void escapeChar_data();
    void escapeChar();
    void emoji_data();
    void emoji();
    void invalidAscii_data();
    void invalidAscii();
    void randomAlnum();

private:
    // Set once in initTestCase, before the other tests run, and only read afterwards.
    bool m_german = false;
};

void TestText::initTestCase()
{
    const QString expected = qEnvironmentVariable("MIVRA_EXPECTED_LOCALE");
    // A failure in initTestCase makes Qt Test skip the remaining tests, so none of them compares
    // against the wrong language.
    QVERIFY2(!expected.isEmpty(), "the test registration names the locale of the run");
    QCOMPARE(QLocale::system().name(), expected);
    m_german = QLocale::system().language() == QLocale::German;
}

void TestText::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");

    QTest::newRow("zero") << qint64(0) << "0 Bytes"
                          << "0 Bytes";
    // Grouping by locale would give "1,023" or "1.023"; plain byte counts go without it.
    QTest::newRow("1023: no locale below a KB") << qint64(1023) << "1023 Bytes"
                                                << "1023 Bytes";
    QTest::newRow("negative") << qint64(-5) << "-5 Bytes"
                              << "-5 Bytes";
    QTest::newRow("1 KB") << qint64(1024) << "1.00 KB"
                          << "1,00 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.50 KB"
                            << "1,50 KB";
    // 1048575 / 1024 is 1023.999, which two decimals round to 1,024.00. The unit follows from the
    // byte count before rounding, so it stays KB.
    QTest::newRow("just below a MB rounds up") << qint64(1048575) << "1,024.00 KB"
                                               << "1.024,00 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB"
                          << "1,00 MB";
    QTest::newRow("1.5 MB") << qint64(1572864) << "1.50 MB"
                            << "1,50 MB";
    QTest::newRow("1 GB") << qint64(1073741824) << "1.00 GB"
                          << "1,00 GB";
    // 1099511627776 / 1073741824 is 1024. GB is the largest unit used here, although
    // size_unit_name also knows TB.
    QTest::newRow("1 TiB stays in GB") << qint64(1099511627776) << "1,024.00 GB"
                                       << "1.024,00 GB";
    QTest::newRow("5 TiB") << qint64(5497558138880) << "5,120.00 GB"
                           << "5.120,00 GB";
}

void TestText::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, english);
    QFETCH(QString, german);
    QCOMPARE(format_size(bytes), m_german ? german : english);
}

void TestText::firstDayOfWeek()
{
    // The English run needs a locale whose week starts on Sunday, such as en_US; one like en_GB
    // would fail here.
    QCOMPARE(first_day_of_week(), m_german ? Qt::Monday : Qt::Sunday);
}

// Rates never use the locale: the same text in both runs.
void TestText::formatRate_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("bits");

    QTest::newRow("zero") << qint64(0) << " 0 KB/"
                          << " 0 Kbit/";
    // Negative rates read as zero.
    QTest::newRow("negative") << qint64(-100) << " 0 KB/"
                              << " 0 Kbit/";
    QTest::newRow("below a KB truncates") << qint64(1023) << " 0 KB/"
                                          << " 0 Kbit/";
    QTest::newRow("2 KB") << qint64(2048) << " 2 KB/"
                          << " 16 Kbit/";
    // Bits are worked out from the KB value already cut to a whole number: 2047 bytes become 1 KB
    // and so 8 Kbit, where multiplying first would give 15.
    QTest::newRow("fraction dropped") << qint64(2047) << " 1 KB/"
                                      << " 8 Kbit/";
    // The step to the next unit comes above 1024, not at it. 1024 KB stays as it is, while the
    // same rate is 8192 Kbit and becomes 8.00 Mbit.
    QTest::newRow("1024 KB stays in KB") << qint64(1048576) << " 1024 KB/"
                                         << " 8.00 Mbit/";
    // 128 * 8 is 1024, which is still not above the limit, so the text stays in Kbit.
    QTest::newRow("128 KB is exactly 1024 Kbit") << qint64(131072) << " 128 KB/"
                                                 << " 1024 Kbit/";
    QTest::newRow("2 MB") << qint64(2097152) << " 2.00 MB/"
                          << " 16.00 Mbit/";
    // There is no unit above MB or Mbit: 3221225472 / 1048576 is 3072, and eight times that is
    // 24576.
    QTest::newRow("large, no group separator") << qint64(3221225472) << " 3072.00 MB/"
                                               << " 24576.00 Mbit/";
}

void TestText::formatRate()
{
    QFETCH(qint64, rate);
    // QTEST compares with the named column of the current row, so both forms are checked from one
    // rate.
    QTEST(format_rate(rate, false), "bytes");
    QTEST(format_rate(rate, true), "bits");
}

void TestText::formatDuration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << " 0 second";
    QTest::newRow("one second") << qint64(1) << " 1 second";
    QTest::newRow("seconds") << qint64(59) << " 59 seconds";
    // Days, hours and minutes of zero are left out, but the seconds stay, and zero takes the
    // singular "second".
    QTest::newRow("two minutes") << qint64(120) << " 2 mins 0 second";
    QTest::newRow("one of each") << qint64(3661) << " 1 hour 1 min 1 second";
    QTest::newRow("one day") << qint64(86400) << " 1 day 0 second";
    QTest::newRow("all pieces") << qint64(90061) << " 1 day 1 hour 1 min 1 second";
    QTest::newRow("plurals") << qint64(2 * 86400 + 3 * 3600 + 4 * 60 + 5)
                             << " 2 days 3 hours 4 mins 5 seconds";
    QTest::newRow("whole hours") << qint64(7200) << " 2 hours 0 second";
    QTest::newRow("minus one") << qint64(-1) << "Any second now";
    QTest::newRow("minus five") << qint64(-5) << "Any second now";
    // Not every negative duration reads "Any second now": -60 leaves a remainder of 0 seconds,
    // unlike -1 and -5, and gives the plain zero text.
    QTest::newRow("negative whole minute") << qint64(-60) << " 0 second";
    // Above the signed 32-bit limit of 2147483647. 34722 days are 2999980800 seconds, and the
    // remaining 19200 are 5 hours and 20 minutes.
    QTest::newRow("beyond 32 bits") << qint64(3000000000) << " 34722 days 5 hours 20 mins 0 second";
}

void TestText::formatDuration()
{
    QFETCH(qint64, seconds);
    QTEST(format_duration(seconds), "text");
}

void TestText::sizeUnitName()
{
    const QStringList units = {QStringLiteral("Bytes"),
                               QStringLiteral("KB"),
                               QStringLiteral("MB"),
                               QStringLiteral("GB"),
                               QStringLiteral("TB")};
    for (int i = 0; i < units.size(); ++i)
        QCOMPARE(size_unit_name(i), units.at(i));
    // An index past either end gives an empty string.
    QVERIFY(size_unit_name(5).isEmpty());
    QVERIFY(size_unit_name(-1).isEmpty());
}

void TestText::bandwidthSlider_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("value");

    // Positions 0, 1 and 2 have values of their own. Positions 3 and 50 are multiples of 5.12 (3 *
    // 5.12 = 15.36, 50 * 5.12 = 256).
    QTest::newRow("0") << 0 << 8.0;
    QTest::newRow("1") << 1 << 10.0;
    QTest::newRow("2") << 2 << 12.0;
    QTest::newRow("3") << 3 << 15.36;
    QTest::newRow("50") << 50 << 256.0;
    // Above 50 the scale is steeper: from 51 to 100 the value grows by 752.64 over 49 positions,
    // which is 15.36 each, three times the lower step.
    QTest::newRow("51") << 51 << 286.72;
    QTest::newRow("100") << 100 << 1039.36;
    // A negative position is not clamped to the start of the scale; it gives -1 * 5.12.
    QTest::newRow("-1") << -1 << -5.12;
}

void TestText::bandwidthSlider()
{
    QFETCH(int, position);
    QFETCH(double, value);
    // Values such as 15.36 have no exact binary form, so the comparison allows a tiny difference.
    QVERIFY2(qAbs(bandwidth_slider_value(position) - value) < 1e-9,
             qPrintable(QString::number(bandwidth_slider_value(position))));
}

void TestText::smallTexts()
{
    QCOMPARE(to_hex_string(0), QStringLiteral("0x00000000"));
    QCOMPARE(to_hex_string(255), QStringLiteral("0x000000ff"));
    QCOMPARE(to_hex_string(0xDEADBEEF), QStringLiteral("0xdeadbeef"));
    QCOMPARE(to_lower(QStringLiteral("ÄbC")), QStringLiteral("äbc"));
    QCOMPARE(format_path_pair({QStringLiteral("a/b"), QStringLiteral("c")}),
             QStringLiteral("a/b \\ c"));
    // "é" precomposed and as "e" with a combining acute accent.
    QVERIFY(unicode_equal(QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")));
    // Two encodings of one letter are equal, but a missing accent is a real difference.
    QVERIFY(!unicode_equal(QStringLiteral("cafe"), QStringLiteral("caf\u00e9")));
}

void TestText::percentEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("plain") << "abc-._~" << QByteArray("abc-._~");
    // Slash and colon stay readable, so a whole path can be encoded in one call.
    QTest::newRow("slash and colon kept") << "/a:b/c" << QByteArray("/a:b/c");
    QTest::newRow("plus, percent, question mark") << "a+b%c?d" << QByteArray("a%2Bb%25c%3Fd");
    QTest::newRow("space, hash, ampersand") << "a b#c&d" << QByteArray("a%20b%23c%26d");
    // The text is encoded byte by byte from its UTF-8 form: U+00E4 gives C3 A4 and U+20AC gives E2
    // 82 AC.
    QTest::newRow("utf-8") << QStringLiteral("\u00e4/\u20ac") << QByteArray("%C3%A4/%E2%82%AC");
    QTest::newRow("empty") << "" << QByteArray();
}

void TestText::percentEncode()
{
    QFETCH(QString, text);
    QTEST(url_percent_encode(text), "encoded");
}

void TestText::escapeChar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("c");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("result");

    QTest::newRow("plus, every occurrence") << "a+b+c" << QChar('+') << true << "a%2Bb%2Bc";
    QTest::newRow("percent") << "50%" << QChar('%') << true << "50%25";
    QTest::newRow("question mark") << "why?" << QChar('?') << true << "why%3F";
    QTest::newRow("escape char absent") << "abc" << QChar('+') << false << "abc";
    // The character does occur in the text, but it is not one that the function escapes, so the
    // text stays and the result is false.
    QTest::newRow("not in the table") << "a&b" << QChar('&') << false << "a&b";
}

void TestText::escapeChar()
{
    QFETCH(QString, text);
    QFETCH(QChar, c);
    // The call edits text in place, so the second comparison sees the changed string. QFETCH made
    // a local copy, which leaves the table row untouched.
    QTEST(url_escape_char(text, c), "changed");
    QTEST(text, "result");
}

void TestText::emoji_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emoji");

    QTest::newRow("latin") << "Hello world.txt" << false;
    QTest::newRow("cyrillic") << QStringLiteral("Привет") << false;
    QTest::newRow("chinese") << QStringLiteral("你好世界") << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("copyright sign") << QStringLiteral("\u00a9 2024") << true;
    QTest::newRow("registered sign") << QStringLiteral("x\u00ae") << true;
    QTest::newRow("grinning face") << QStringLiteral("hi \U0001F600.jpg") << true;
    // In UTF-16 this is the pair D83E DDC0, the last one accepted; the next row, D83E DDC1, is
    // just outside.
    QTest::newRow("upper bound of the pair range") << QStringLiteral("\U0001F9C0") << true;
    QTest::newRow("above the pair range") << QStringLiteral("\U0001F9C1") << false;
    // This is the pair D834 DC00, the first one accepted. U+1CFFF below it is D833 DFFF, so both
    // the high and the low half differ at this limit.
    QTest::newRow("musical symbol, lower bound") << QStringLiteral("\U0001D000") << true;
    QTest::newRow("below the pair range") << QStringLiteral("\U0001CFFF") << false;
    // The digit is ordinary text; the combining keycap after it makes the match.
    QTest::newRow("keycap") << QStringLiteral("1\u20e3") << true;
    QTest::newRow("variation selector 16") << QStringLiteral("a\ufe0f") << true;
    QTest::newRow("letterlike and dingbats") << QStringLiteral("\u2122") << true;
    QTest::newRow("star") << QStringLiteral("\u2b50") << true;
    QTest::newRow("wavy dash") << QStringLiteral("\u3030") << true;
    // A high surrogate needs its second half to count, and here the string ends before one could
    // follow.
    QTest::newRow("lone high surrogate at the end") << QStringLiteral("a") + QChar(0xD83D) << false;
}

void TestText::emoji()
{
    QFETCH(QString, text);
    QTEST(has_emoji(text), "emoji");
}

void TestText::invalidAscii_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");

    QTest::newRow("plain") << "report 2024.txt" << -1;
    QTest::newRow("line feed allowed") << "a\nb" << -1;
    // U+2029, the paragraph separator, is accepted, while its neighbour U+2028 is reported further
    // down.
    QTest::newRow("non-ascii allowed") << QStringLiteral("\u00e4\u20ac\u2029") << -1;
    QTest::newRow("tab") << "a\tb" << 1;
    // Built from a QChar, because a plain "\0" literal would end at the null and give an empty
    // string.
    QTest::newRow("null") << QString(QChar(0)) << 0;
    QTest::newRow("soh") << QStringLiteral("ab\u0001") << 2;
    QTest::newRow("carriage return") << "a\r" << 1;
    QTest::newRow("unit separator") << QStringLiteral("\u001f") << 0;
    QTest::newRow("delete") << QStringLiteral("x\u007f") << 1;
    QTest::newRow("line separator") << QStringLiteral("a\u2028") << 1;
    // With several bad characters the index of the first is returned.
    QTest::newRow("first of two") << "a\tb\u0001" << 1;
}

void TestText::invalidAscii()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(find_invalid_ascii(text), index);
    // The three functions must agree: an index of -1 means that there is nothing invalid, and any
    // other index points at a character that is invalid on its own. The check for -1 also keeps
    // text.at within range.
    QCOMPARE(has_invalid_ascii(text), index != -1);
    if (index != -1)
        QVERIFY(is_invalid_ascii_char(text.at(index)));
}

void TestText::randomAlnum()
{
    const QRegularExpression alnum(QStringLiteral("^[0-9A-Za-z]*$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = random_alnum_string(12);
        QCOMPARE(s.size(), 12);
        QVERIFY2(alnum.match(s).hasMatch(), qPrintable(s));
        seen.insert(s);
    }
    // With 62 possible characters, 12 places allow about 3.2e21 strings, so a repeat among 50
    // points to a broken generator rather than to chance.
    QCOMPARE(seen.size(), 50);
    QVERIFY(random_alnum_string(0).isEmpty());

    // The filler is not alphanumeric, so a byte that was written by mistake would show.
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    char *end = fill_random_alnum(buffer, 5);
    // The returned pointer is one past the last character written, so a caller can go on from
    // there.
    QVERIFY(end == buffer + 5);
    QCOMPARE(buffer[5], '#'); // no terminator written
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"

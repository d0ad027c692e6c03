// The file record of the service's replies: the fields a single-file reply
// fills, and the revisions that end early or late.
#include "download/browse/mwfile.h"

#include <QTest>

// Feeds short XML texts to MWFile::readXml and compares the fields it fills. The reader is handed
// over in two ways: at the very start of the text, where readXml finds the file element itself, or
// already standing on its start tag.
class TestMWFile : public QObject
{
    Q_OBJECT

private slots:
    void readsOneFile_data();
    void readsOneFile();
    void handedOverAtTheStartTag();
    void revisionValues_data();
    void revisionValues();
};

// The columns after xml are the expected fields. In these rows shared is true just where the text
// has a publicSharePath, and revisions counts the revision elements without the currentRevision.
void TestMWFile::readsOneFile_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sharePath");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<int>("revisions");
    QTest::addColumn<bool>("deleted");

    // The currentRevision gives the number 3 but leaves the list of revisions empty, hence 3 and
    // 0.
    QTest::newRow("shared file") << QByteArray(
        "<?xml version=\"1.0\"?><file name=\"a b.txt\" uuid=\"u1\" time=\"17\">"
        "<path>/anna/dev/mp</path><abspath>/anna/dev/mp/a b.txt</abspath>"
        "<publicSharePath>/share/x1</publicSharePath><currentRevision><number>3"
        "</number><state>COMPLETED</state><md5>aa</md5><updated>9</updated>"
        "</currentRevision></file>")
                                 << "a b.txt"
                                 << "/share/x1" << true << qint64(3) << 0 << false;
    // The share path comes last, so reading has to go on past three revisions that each end with
    // "updated". Current is 1, and the revisions numbered 2 and 5 make the count 2.
    QTest::newRow("share path after the revisions")
        << QByteArray("<file name=\"f\" deleted=\"true\"><currentRevision><number>1</number>"
                      "<updated>1</updated></currentRevision><revision><number>2</number>"
                      "<updated>2</updated></revision><revision><number>5</number><updated>5"
                      "</updated></revision><publicSharePath>/share/late</publicSharePath>"
                      "</file>")
        << "f"
        << "/share/late" << true << qint64(1) << 2 << true;
    // A revision without the service's closing "updated" ends with its own
    // element: the rest of the file is still read.
    QTest::newRow("revision without updated")
        << QByteArray("<file name=\"g\"><currentRevision><number>4</number><state>S</state>"
                      "<mime/></currentRevision><publicSharePath>/share/g</publicSharePath>"
                      "</file>")
        << "g"
        << "/share/g" << true << qint64(4) << 0 << false;
    // With no currentRevision the number stays 0, and with no publicSharePath the file is not
    // shared.
    QTest::newRow("not shared") << QByteArray("<file name=\"h\"><path>/p</path></file>") << "h"
                                << QString() << false << qint64(0) << 0 << false;
    // The text breaks off inside a closing tag. The name was read from the start tag before that
    // and is kept, the other fields checked keep their defaults, and readXml has to return
    // although the element never ends.
    QTest::newRow("malformed") << QByteArray("<file name=\"i\"><path>/p</pa") << "i" << QString()
                               << false << qint64(0) << 0 << false;
}

void TestMWFile::readsOneFile()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QFETCH(QString, sharePath);
    QFETCH(bool, shared);
    QFETCH(qint64, current);
    QFETCH(int, revisions);
    QFETCH(bool, deleted);

    // The reader has not read a token yet, so readXml comes to the start tag itself and takes name
    // and deleted from its attributes.
    QXmlStreamReader reader(xml);
    MWFile file;
    file.readXml(reader);
    QCOMPARE(file.name, name);
    QCOMPARE(file.publicSharePath, sharePath);
    QCOMPARE(file.isShared, shared);
    QCOMPARE(file.currentRevision.number, current);
    QCOMPARE(file.revisions.size(), revisions);
    QCOMPARE(file.deleted, deleted);
}

void TestMWFile::handedOverAtTheStartTag()
{
    QXmlStreamReader reader(QByteArray("<files><file name=\"a\" uuid=\"u\"><abspath>/x/a</abspath>"
                                       "</file><file name=\"b\"/></files>"));
    // Three tokens are read here: the start of the document, the files element and the first file
    // element. The loop ends on that start tag because the text is known to hold one.
    while (!(reader.isStartElement() && reader.name() == QLatin1String("file")))
        reader.readNext();
    MWFile first;
    first.readXml(reader);
    first.setName(QStringLiteral("a"));
    QCOMPARE(first.absPath, QStringLiteral("/x/a"));
    // The caller read the start tag: its attributes are its own to take.
    QVERIFY(first.uuid.isEmpty());
    // The same reader goes on where the first record ended. This time readXml meets the start tag
    // itself, so the name comes from the attribute without a setName.
    MWFile second;
    second.readXml(reader);
    QCOMPARE(second.name, QStringLiteral("b"));
}

// Times come as the service's time text; sizes are outside input.
void TestMWFile::revisionValues_data()
{
    // values is the XML put inside the currentRevision. A row that leaves out created or size
    // expects 0 for it.
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<qint64>("created");
    QTest::addColumn<qint64>("size");

    // 2021-03-04 begins at 1614816000 in seconds since 1970; 05:06:07 adds 18367, which gives
    // 1614834367.
    QTest::newRow("time text, size") << QByteArray("<created>2021-03-04-T05:06:07Z</created>"
                                                   "<size>12</size>")
                                     << qint64(1614834367) << qint64(12);
    // A time that cannot be parsed gives 4294967295, which is 2 to the power of 32 less 1, and so
    // differs from the 0 of a time that is absent. A negative size becomes 0.
    QTest::newRow("time not parsable, negative size")
        << QByteArray("<created>17</created><size>-5</size>") << qint64(4294967295LL) << qint64(0);
    // UTC, whatever the local zone: 02:30 does not exist in Berlin that day.
    QTest::newRow("time in a local daylight-saving gap")
        << QByteArray("<created>2021-03-28-T02:30:00Z</created>") << qint64(1616898600)
        << qint64(0);
    // The text has the right shape but no such month exists, so it counts as not parsable.
    QTest::newRow("time of a month 13") << QByteArray("<created>2021-13-01-T00:00:00Z</created>")
                                        << qint64(4294967295LL) << qint64(0);
    // The number is past the largest qint64, 9223372036854775807, and gives 0 instead of a wrapped
    // or cut value.
    QTest::newRow("size too large")
        << QByteArray("<size>99999999999999999999</size>") << qint64(0) << qint64(0);
}

void TestMWFile::revisionValues()
{
    QFETCH(QByteArray, values);
    QFETCH(qint64, created);
    QFETCH(qint64, size);

    // The revision has no "updated", so it ends with its own closing tag after the values under
    // test.
    QXmlStreamReader reader(QByteArray("<file name=\"r\"><currentRevision><number>2</number>")
                            + values + QByteArray("</currentRevision></file>"));
    MWFile file;
    file.readXml(reader);
    // The number stands before the values, so this shows that a bad value does not spoil what was
    // read ahead of it.
    QCOMPARE(file.currentRevision.number, qint64(2));
    QCOMPARE(file.currentRevision.created, created);
    QCOMPARE(file.currentRevision.size, size);
}

QTEST_MAIN(TestMWFile)
#include "tst_mwfile.moc"

// The Browse view's readers over the service's replies: every fixture read
// as it comes (indented) and without white space between tags, both giving
// the records written down in fixtures/expected/; and the listing bodies the
// reader refuses, with what it kept of them.
#include "browsedump.h"
#include "support/testpaths.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

class TestBrowseRecords : public QObject
{
    Q_OBJECT

private slots:
    void readsFixtures_data();
    void readsFixtures();
    void refusesBodies_data();
    void refusesBodies();
};

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(TestPaths::source("tests/download/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", qPrintable(name));
    return file.readAll();
}

// The same reply with no white space between tags, as the service may send it.
QByteArray compact(const QByteArray &xml)
{
    return QString::fromUtf8(xml)
        .replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"))
        .toUtf8();
}

} // namespace

void TestBrowseRecords::readsFixtures_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");

    // How (see browsedump.h): "file" reads a whole file reply from its
    // start, "listing" a whole listing body as the main window reads it;
    // "handed" and "listed" read the file whose start tag the caller met, as
    // a search result is read.
    const struct
    {
        const char *row, *fixture, *how, *expected;
    } rows[] = {
        // The root's attributes are the reader's own; "deleted" counts with text.
        {"file reply from the start", "file-reply.xml", "file", "file-reply.file"},
        // The start tag is the caller's: no name, uuid or time.
        {"file reply handed over", "file-reply.xml", "handed", "file-reply.handed"},
        // The caller takes the name, and "deleted" with any value.
        {"file reply as a listed file", "file-reply.xml", "listed", "file-reply.listed"},
        {"file reply as a listing", "file-reply.xml", "listing", "file-reply.listing"},
        // "mIvRa" keeps the name before: its type goes with "Anna's PC".
        {"user with the sync device", "user-listing.xml", "listing", "user-listing"},
        {"device with mount points", "device-listing.xml", "listing", "device-listing"},
        // Only the COMPLETED files; files and folders before the name.
        {"mount point", "mountpoint-listing.xml", "listing", "mountpoint-listing"},
        // Every file, whatever its state.
        {"folder", "folder-listing.xml", "listing", "folder-listing"},
        {"folder without files", "folder-without-files.xml", "listing", "folder-without-files"},
        // The revision ends with its own element; the share path after it
        // and the next file are kept.
        {"revision without updated",
         "revision-without-updated.xml",
         "listing",
         "revision-without-updated"},
        // Revision times read 4294967295, the "time" attribute 0.
        {"times that do not parse", "bad-times.xml", "file", "bad-times"},
        // The error text, and only what ended before the fault: the file it
        // cut short is left out.
        {"malformed listing", "malformed.xml", "listing", "malformed-body"},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.row)
            << row.fixture << row.how
            << QString::fromUtf8(
                   fixture(QStringLiteral("expected/%1.txt").arg(QLatin1String(row.expected))))
                   .chopped(1);
    }
}

void TestBrowseRecords::readsFixtures()
{
    QFETCH(QString, fixture);
    QFETCH(QString, how);
    QFETCH(QString, expected);

    const QByteArray indented = ::fixture(fixture);
    QCOMPARE(BrowseDump::read(indented, how), expected);
    QCOMPARE(BrowseDump::read(compact(indented), how), expected);
}

void TestBrowseRecords::refusesBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QByteArray file = "<file name=\"a.txt\"><currentRevision><number>1</number><state>"
                            "COMPLETED</state><md5>0123</md5></currentRevision></file>";
    const QString listed = QStringLiteral(
        "\nfile 'a.txt' uuid= time=0 deleted=0 path= abspath= uri= share= shared=0\n"
        "  state=COMPLETED number=1 count=1 md5=0123 mime= c=0 m=0 u=0\n"
        "  current 1 COMPLETED  0 0123 c=0 m=0 u=0\nrevisions 1");
    QTest::newRow("whole") << "<folder><files>" + file + "</files></folder>"
                           << QStringLiteral("ok=1 deleted=0 error=0") + listed;
    // Room for the records is made from the body's "<file" openings, at
    // most one per 32 bytes: short elements outnumber it, and each is kept.
    QString fourListed = QStringLiteral("ok=1 deleted=0 error=0");
    for (const char *name : {"b", "c", "d", "e"}) {
        fourListed += QStringLiteral("\nfile '%1' uuid= time=0 deleted=0 path= abspath= uri= "
                                     "share= shared=0\n  state= number=0 count=1 md5= mime= c=0 "
                                     "m=0 u=0")
                          .arg(QLatin1String(name));
    }
    QTest::newRow("more files than the room made")
        << QByteArray("<folder><!-- <file --><files><file name=\"b\"/><file name=\"c\"/>"
                      "<file name=\"d\"/><file name=\"e\"/></files></folder>")
        << fourListed + QStringLiteral("\nrevisions 0 0 0 0");
    // A failed read is never an empty folder.
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral("ok=1 deleted=0 error=1 Premature end of document.");
    QTest::newRow("cut after a file")
        << "<folder><files>" + file + "<file name=\"b.txt\"><currentRevision><number>2"
        << QStringLiteral("ok=1 deleted=0 error=1 Premature end of document.") + listed;
    // The tag guard of every reply read whole.
    QTest::newRow("tag too long")
        << "<folder><files><file name=\"" + QByteArray(70 * 1024, 'x') + "\"/>" + file
        << QStringLiteral("ok=1 deleted=0 error=1 A tag is longer than 65536 bytes");
    QTest::newRow("not UTF-8") << "<folder><files>" + file + "<file name=\"\xff\"/></files></folder>"
                               << QStringLiteral("ok=1 deleted=0 error=1 The reply is not valid UTF-8")
                                      + listed;
    QTest::newRow("document type")
        << QByteArray("<!DOCTYPE folder [<!ENTITY e \"x\">]><folder/>")
        << QStringLiteral("ok=1 deleted=0 error=1 A listing may not declare a document type");
    QTest::newRow("mismatched end tag")
        << "<folder><files>" + file + "</folder>"
        << QStringLiteral("ok=1 deleted=0 error=1 Opening and ending tag mismatch: files line 1 "
                          "and folder")
               + listed;
}

void TestBrowseRecords::refusesBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(BrowseDump::read(body, QStringLiteral("listing")), expected);
}

QTEST_GUILESS_MAIN(TestBrowseRecords)
#include "tst_browserecords.moc"

// The Browse view's readers over the service's replies: every fixture read
// as it comes (indented) and without white space between tags, both giving
// the records written down in fixtures/expected/.
#include "browsedump.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

class TestBrowseRecords : public QObject
{
    Q_OBJECT

private slots:
    void readsFixtures_data();
    void readsFixtures();
};

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(BROWSE_FIXTURES "/") + name);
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

    // How (see browsedump.h): "file" and "listing" read a whole reply from
    // its start ("body": a listing from the whole body); "handed" and "listed" read the file whose start tag the
    // caller met, as a search result or a listing's file is read.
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
        // The error text, and what was read before it.
        {"malformed listing", "malformed.xml", "listing", "malformed"},
        // The main window's way: the whole body, read through a device.
        {"user body", "user-listing.xml", "body", "user-listing"},
        {"folder body", "folder-listing.xml", "body", "folder-listing"},
        {"malformed body", "malformed.xml", "body", "malformed"},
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

QTEST_GUILESS_MAIN(TestBrowseRecords)
#include "tst_browserecords.moc"

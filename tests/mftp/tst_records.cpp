/*
 * Checks how account and file-tree records are filled from XML. A record is built by handing a
 * QXmlStreamReader to its constructor, which consumes the matching element and builds nested
 * records from the same reader. The reader belongs to the caller, who can afterwards ask it for
 * errors or read on from where the record stopped. Larger inputs come from fixture files whose
 * content the expected values mirror; edge cases are written inline, many of them as table rows.
 */
#include "fixtures.h"
#include "mftp/xml/file.h"
#include "mftp/xml/folder.h"
#include "mftp/xml/user.h"

#include <QTest>
#include <QXmlStreamReader>

using Mftp::User;

// Slots ending in _data are not tests themselves: Qt Test calls each one first to fill a table,
// then runs the slot of the matching name once per row.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void account();
    void lockCause_data();
    void lockCause();
    void accountTexts_data();
    void accountTexts();
    void dates_data();
    void dates();
    void missingAndExtraElements();
    void truncatedAccount();
    void deviceNames_data();
    void deviceNames();
    void folderTree();
    void deletedMarks();
    void readerStopsOnEndTag();
    void deepFolderTree();
};

namespace {

// The reader is gone on return, so a caller can't tell a complete document from a broken one.
// Tests that check for errors or the stopping position build their own reader.
User readUser(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return User(reader);
}

// A QDateTime made from a date and a time alone is in local time. The expected values therefore
// hold in whatever time zone the test runs.
QDateTime localTime(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

void TestRecords::account()
{
    const User user = readUser(Fixtures::read(QStringLiteral("account-full.xml")));
    QCOMPARE(user.username, QStringLiteral("anna"));
    QCOMPARE(user.accountType, QStringLiteral("PREMIUM"));
    QCOMPARE(user.locked, true);
    // This is 100 * 2^30, and the usage below is 5 * 2^30. Both exceed 32 bits, so a field or a
    // conversion narrowed to int would fail here.
    QCOMPARE(user.capacity, Q_INT64_C(107374182400));
    QCOMPARE(user.maxDevices, 5);
    QCOMPARE(user.maxMobileDevices, 3);
    QCOMPARE(user.usage, Q_INT64_C(5368709120));
    QCOMPARE(user.readLocked, false);
    QCOMPARE(user.writeLocked, true);
    QCOMPARE(user.soonTerminated, false);
    // Of the read, write and termination flags only the write flag is set in this account, so the
    // payment cause resolves to the write variant.
    QCOMPARE(user.lockCause, Error(Error::WritePaymentLock, QString()));
    QCOMPARE(user.quotaWriteLocked, true);
    QCOMPARE(user.syncEnabled, true);
    QCOMPARE(user.folderSharingEnabled, true);
    // A bare ampersand is not allowed in XML text, so this also shows that the escaped form is
    // decoded.
    QCOMPARE(user.businessName, QStringLiteral("Anna & Co"));
    QCOMPARE(user.businessRole, int(User::BusinessAdmin));

    QCOMPARE(user.devices.size(), 2);
    const Mftp::Device &laptop = user.devices.at(0);
    QCOMPARE(laptop.name, QStringLiteral("laptop"));
    QCOMPARE(laptop.type, QStringLiteral("WORKSTATION"));
    QCOMPARE(laptop.sid, QStringLiteral("0123456789"));
    QCOMPARE(laptop.size, Q_INT64_C(2048));
    QCOMPARE(laptop.modified, localTime(2019, 3, 4, 17, 5, 9));
    QCOMPARE(laptop.user, QStringLiteral("anna"));
    QCOMPARE(laptop.mountpoints.size(), 2);
    const Mftp::Mountpoint &documents = laptop.mountpoints.at(0);
    QCOMPARE(documents.name, QStringLiteral("Documents"));
    QCOMPARE(documents.deleted, false);
    QCOMPARE(documents.path, QStringLiteral("/anna/laptop/Documents"));
    QCOMPARE(documents.abspath, QStringLiteral("/anna/laptop/Documents"));
    QCOMPARE(documents.size, Q_INT64_C(1024));
    QCOMPARE(documents.modified, localTime(2019, 3, 5, 8, 0, 0));
    QCOMPARE(documents.device, QStringLiteral("laptop"));
    QCOMPARE(documents.user, QStringLiteral("anna"));
    QCOMPARE(laptop.mountpoints.at(1).deleted, true);

    // An empty element leaves the field at its default.
    const Mftp::Device &sync = user.devices.at(1);
    QCOMPARE(sync.name, QStringLiteral("Mivra Sync"));
    // isNull() is stricter than isEmpty(): a string that is empty but not null would fail here.
    QVERIFY(sync.sid.isNull());
    QVERIFY(!sync.modified.isValid());
}

// The cause is mapped by the lock flags read before it, never after.
void TestRecords::lockCause_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("code");

    // Qt Test requires the streamed type to match the column type exactly, hence the conversion to
    // QString. The codes are plain numbers rather than Error names, so renumbering the enumeration
    // makes rows fail.
    auto row = [](const char *name, const char *body, int code) {
        QTest::newRow(name) << QString::fromLatin1(body) << code;
    };
    // PAYMENT_LOCK is read here while no flag is set and gives 0; the flag that follows doesn't
    // revise it. The row "write payment" holds the same two elements in the other order and gives
    // 42.
    row("cause before write flag",
        "<locked-cause>PAYMENT_LOCK</locked-cause><write-locked>true</write-locked>",
        0);
    row("no flag", "<locked-cause>PAYMENT_LOCK</locked-cause>", 0);
    row("flag false",
        "<write-locked>false</write-locked><locked-cause>PAYMENT_LOCK</locked-cause>",
        0);
    row("write payment",
        "<write-locked>true</write-locked><locked-cause>PAYMENT_LOCK</locked-cause>",
        42);
    row("write expire",
        "<write-locked>true</write-locked><locked-cause>EXPIRE_LOCK</locked-cause>",
        43);
    row("write business",
        "<write-locked>true</write-locked><locked-cause>BUSINESS_LOCK</locked-cause>",
        44);
    row("write breach",
        "<write-locked>true</write-locked><locked-cause>BREACH_LOCK</locked-cause>",
        45);
    // A cause that isn't recognised still yields an error once a flag is set: 52, not 0. The next
    // row shows that causes are matched case-sensitively, so payment_lock ends up here too.
    row("write other", "<write-locked>true</write-locked><locked-cause>OTHER</locked-cause>", 52);
    row("write lower case",
        "<write-locked>true</write-locked><locked-cause>payment_lock</locked-cause>",
        52);
    row("read payment",
        "<read-locked>true</read-locked><locked-cause>PAYMENT_LOCK</locked-cause>",
        46);
    row("read expire",
        "<read-locked>true</read-locked><locked-cause>EXPIRE_LOCK</locked-cause>",
        47);
    row("read business",
        "<read-locked>true</read-locked><locked-cause>BUSINESS_LOCK</locked-cause>",
        48);
    row("read breach",
        "<read-locked>true</read-locked><locked-cause>BREACH_LOCK</locked-cause>",
        49);
    // For BREACH_LOCK the write flag alone gives 45 and the read flag alone 49. With both set the
    // result is 49, although the write flag came first.
    row("read wins over write",
        "<write-locked>true</write-locked><read-locked>true</read-locked>"
        "<locked-cause>BREACH_LOCK</locked-cause>",
        49);
    // The numbers don't follow the order of the other groups: here payment is 51 and expire 50,
    // while for write they are 42 and 43. Don't compute a code from a group offset.
    row("terminate payment",
        "<soon-terminate>true</soon-terminate><locked-cause>PAYMENT_LOCK</locked-cause>",
        51);
    row("terminate expire",
        "<soon-terminate>true</soon-terminate><locked-cause>EXPIRE_LOCK</locked-cause>",
        50);
    // Termination has codes of its own for payment and expire only; business and breach fall back
    // to 52, like an unknown cause.
    row("terminate business",
        "<soon-terminate>true</soon-terminate><locked-cause>BUSINESS_LOCK</locked-cause>",
        52);
    row("terminate breach",
        "<soon-terminate>true</soon-terminate><locked-cause>BREACH_LOCK</locked-cause>",
        52);
    // The read flag alone would give 47 for this cause. Together with the rows above, the
    // precedence is termination, then read, then write.
    row("terminate wins over read",
        "<read-locked>true</read-locked><soon-terminate>true</soon-terminate>"
        "<locked-cause>EXPIRE_LOCK</locked-cause>",
        50);
    // An empty cause counts as no cause, so the result is 0 even with a flag set, unlike unknown
    // text, which gives 52.
    row("empty cause", "<write-locked>true</write-locked><locked-cause/>", 0);
}

void TestRecords::lockCause()
{
    QFETCH(QString, body);
    QFETCH(int, code);
    const User user = readUser(QStringLiteral("<user>%1</user>").arg(body).toUtf8());
    QCOMPARE(user.lockCause.type(), code);
    QVERIFY(user.lockCause.message().isEmpty());
}

// Booleans are true only on "true", the business role only on its exact words,
// numbers that do not parse read as 0.
void TestRecords::accountTexts_data()
{
    // Expected values are kept as text so that one table can serve boolean, 32-bit and 64-bit
    // fields; a boolean appears as 1 or 0.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("locked true") << "<locked>true</locked>"
                                 << "locked"
                                 << "1";
    QTest::newRow("locked True") << "<locked>True</locked>"
                                 << "locked"
                                 << "0";
    QTest::newRow("locked 1") << "<locked>1</locked>"
                              << "locked"
                              << "0";
    QTest::newRow("locked empty") << "<locked/>"
                                  << "locked"
                                  << "0";
    QTest::newRow("sync true") << "<enable-sync>true</enable-sync>"
                               << "sync"
                               << "1";
    // The text is compared untrimmed, so a single leading space is enough to make the value false.
    QTest::newRow("sync padded") << "<enable-sync> true</enable-sync>"
                                 << "sync"
                                 << "0";
    QTest::newRow("role ADMIN") << "<business-role>ADMIN</business-role>"
                                << "role"
                                << "1";
    QTest::newRow("role USER") << "<business-role>USER</business-role>"
                               << "role"
                               << "2";
    QTest::newRow("role admin") << "<business-role>admin</business-role>"
                                << "role"
                                << "0";
    // An unknown role leaves the earlier one in place: USER sets 2, and GUEST doesn't reset it to
    // 0.
    QTest::newRow("role kept")
        << "<business-role>USER</business-role><business-role>GUEST</business-role>"
        << "role"
        << "2";
    // The largest signed 64-bit number must survive unchanged. One more, in the overflow row
    // below, gives 0 rather than being clamped to this maximum.
    QTest::newRow("capacity") << "<capacity>9223372036854775807</capacity>"
                              << "capacity"
                              << "9223372036854775807";
    QTest::newRow("capacity text") << "<capacity>lots</capacity>"
                                   << "capacity"
                                   << "0";
    QTest::newRow("capacity overflow") << "<capacity>9223372036854775808</capacity>"
                                       << "capacity"
                                       << "0";
    // 3000000000 is above 2147483647, the 32-bit maximum. The result must be 0, not the negative
    // number that cutting a 64-bit value down to int would give.
    QTest::newRow("devices 32-bit overflow") << "<max-devices>3000000000</max-devices>"
                                             << "devices"
                                             << "0";
    // Numbers are read as decimal only; a conversion that detected the base from the prefix would
    // give 16.
    QTest::newRow("devices hex") << "<max-devices>0x10</max-devices>"
                                 << "devices"
                                 << "0";
}

void TestRecords::accountTexts()
{
    QFETCH(QString, body);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const User user = readUser(QStringLiteral("<user>%1</user>").arg(body).toUtf8());
    // If a row names a field that no branch handles, this stays empty and the comparison fails, so
    // a misspelt field can't pass unnoticed.
    QString actual;
    if (field == QLatin1String("locked"))
        actual = QString::number(user.locked);
    else if (field == QLatin1String("sync"))
        actual = QString::number(user.syncEnabled);
    else if (field == QLatin1String("role"))
        actual = QString::number(user.businessRole);
    else if (field == QLatin1String("capacity"))
        actual = QString::number(user.capacity);
    else if (field == QLatin1String("devices"))
        actual = QString::number(user.maxDevices);
    QCOMPARE(actual, expected);
}

void TestRecords::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    // The service puts a dash before the T. The Z is required, as the row "no Z" shows, yet it
    // causes no conversion: 17:05:09Z is expected as 17:05:09 local time.
    QTest::newRow("service pattern") << "2019-03-04-T17:05:09Z" << localTime(2019, 3, 4, 17, 5, 9);
    QTest::newRow("ISO without dash") << "2019-03-04T17:05:09Z" << QDateTime();
    QTest::newRow("no Z") << "2019-03-04-T17:05:09" << QDateTime();
    QTest::newRow("month 13") << "2019-13-04-T17:05:09Z" << QDateTime();
    QTest::newRow("garbage") << "yesterday" << QDateTime();
}

void TestRecords::dates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    QXmlStreamReader reader(
        QStringLiteral("<device><modified>%1</modified></device>").arg(text).toUtf8());
    const Mftp::Device device(reader);
    // A default QDateTime in the table means that the text must be rejected. For those rows
    // validity is the whole check.
    QCOMPARE(device.modified.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(device.modified, expected);
        // Equality of two QDateTime values compares moments, not time specs. On a machine whose
        // local zone is UTC, a UTC result would pass the line above, so the spec needs its own
        // check.
        QCOMPARE(device.modified.timeSpec(), Qt::LocalTime);
    }
}

void TestRecords::missingAndExtraElements()
{
    // Packs several oddities into one input: a comment before the root, an unknown attribute,
    // unknown elements at two levels, a child inside a number field and a second root after the
    // account. None of them may disturb the known fields.
    const User user = readUser(
        "<?xml version=\"1.0\"?><!-- account --><user extra=\"1\"><username>anna</username>"
        "<shoe-size>42</shoe-size><usage><nested>5</nested></usage>"
        "<device><name>d</name><colour>red</colour></device></user><trailing/>");
    QCOMPARE(user.username, QStringLiteral("anna"));
    // The 5 sits in a nested element, not directly in usage, so it doesn't count as the value.
    QCOMPARE(user.usage, Q_INT64_C(0));
    QCOMPARE(user.capacity, Q_INT64_C(0));
    // QString equality treats null and empty alike, so this accepts either.
    QCOMPARE(user.accountType, QString());
    QCOMPARE(user.lockCause, Error());
    QCOMPARE(user.devices.size(), 1);
    QCOMPARE(user.devices.at(0).name, QStringLiteral("d"));

    // A reply that holds no account gives an empty user name.
    QCOMPARE(readUser("<error><code>1</code></error>").username, QString());
    QCOMPARE(readUser(QByteArray()).username, QString());
}

// What was read before the input broke off stays in the record. A filled user name is thus no
// proof of a complete reply; only the reader's error tells, which is why this test keeps the
// reader.
void TestRecords::truncatedAccount()
{
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("account-truncated.xml")));
    const User user(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(user.username, QStringLiteral("anna"));
    QCOMPARE(user.capacity, Q_INT64_C(1000));
    QCOMPARE(user.devices.size(), 1);
    QCOMPARE(user.devices.at(0).name, QStringLiteral("laptop"));
    QCOMPARE(user.devices.at(0).type, QStringLiteral("WORKSTATION"));
    QCOMPARE(user.devices.at(0).size, Q_INT64_C(0));
}

void TestRecords::deviceNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("one") << QStringList{"A"} << "\"A\"";
    QTest::newRow("two") << QStringList{"A", "B"} << "\"A\", \"B\"";
}

void TestRecords::deviceNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, expected);
    // A default-constructed account needs no reader, so the list of devices can be filled by hand.
    User user;
    for (const QString &name : names) {
        Mftp::Device device;
        device.name = name;
        user.devices.append(device);
    }
    QCOMPARE(user.deviceNames(), expected);
}

void TestRecords::folderTree()
{
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("folder-tree.xml")));
    const Mftp::Folder photos(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(photos.name, QStringLiteral("Photos"));
    QCOMPARE(photos.path, QStringLiteral("/anna/Mivra/Sync"));
    // For a folder, path names the parent and abspath adds the folder's own name. The mountpoint
    // in account() differs: there both fields hold the same full path.
    QCOMPARE(photos.abspath, QStringLiteral("/anna/Mivra/Sync/Photos"));
    QCOMPARE(photos.folders.size(), 2);
    QCOMPARE(photos.files.size(), 1);
    QCOMPARE(photos.files.at(0).name, QStringLiteral("cover.png"));

    const Mftp::Folder &y2019 = photos.folders.at(0);
    QCOMPARE(y2019.name, QStringLiteral("2019"));
    QCOMPARE(y2019.files.size(), 1);
    const Mftp::File &beach = y2019.files.at(0);
    QCOMPARE(beach.name, QStringLiteral("beach.jpg"));
    QCOMPARE(beach.uuid, QStringLiteral("u-1"));
    QCOMPARE(beach.abspath, QStringLiteral("/anna/Mivra/Sync/Photos/2019/beach.jpg"));
    QCOMPARE(beach.path, QStringLiteral("/anna/Mivra/Sync/Photos/2019"));

    // Revisions keep the document order; the current one is found after a latest one.
    QCOMPARE(beach.revisions.size(), 3);
    QCOMPARE(beach.revisions.at(0).number, 3);
    QVERIFY(beach.revisions.at(0).isLatest && !beach.revisions.at(0).isCurrent);
    QCOMPARE(beach.revisions.at(2).number, 1);
    QVERIFY(!beach.revisions.at(2).isLatest && !beach.revisions.at(2).isCurrent);
    // Revision 3 comes first and is marked latest, but number 2 is returned. The choice follows
    // the current mark, not the position, the highest number or the latest mark.
    const Mftp::Revision current = beach.currentRevision();
    QCOMPARE(current.number, 2);
    QCOMPARE(current.state, QStringLiteral("COMPLETED"));
    QCOMPARE(current.created, localTime(2019, 3, 4, 17, 5, 9));
    QCOMPARE(current.modified, localTime(2019, 3, 4, 17, 6, 0));
    QCOMPARE(current.updated, localTime(2019, 3, 4, 17, 7, 0));
    QCOMPARE(current.mime, QStringLiteral("image/jpeg"));
    QCOMPARE(current.mstyle, QStringLiteral("image"));
    QCOMPARE(current.size, Q_INT64_C(123456));
    QCOMPARE(current.md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(current.chunks.size(), 2);
    QCOMPARE(current.chunks.at(1).length, Q_INT64_C(57920));
    // The second chunk starts at 65536 and is 57920 long, so it ends at 123456, exactly the size
    // of the revision.
    QCOMPARE(current.chunks.at(1).start, Q_INT64_C(65536));
    QCOMPARE(current.chunks.at(1).checksum, QStringLiteral("bb"));

    // A file without a current revision gives the default one.
    const Mftp::Folder &y2020 = photos.folders.at(1);
    QCOMPARE(y2020.files.size(), 2);
    // No pointer or flag reports the missing revision; a caller has to recognise it by its default
    // values, such as number 0 and an empty state.
    const Mftp::Revision none = y2020.files.at(1).currentRevision();
    QCOMPARE(none.number, 0);
    QVERIFY(none.state.isEmpty());
    QCOMPARE(none.size, Q_INT64_C(0));
    QVERIFY(none.chunks.isEmpty());
    QVERIFY(!none.isCurrent && !none.isLatest);
    // Zero is a real offset and a possible length, so -1 keeps a chunk that was never filled apart
    // from one that was.
    QCOMPARE(Mftp::Chunk().length, Q_INT64_C(-1));
    QCOMPARE(Mftp::Chunk().start, Q_INT64_C(-1));
}

// In the file-tree records a "deleted" mark counts by its presence alone.
void TestRecords::deletedMarks()
{
    // Shares its fixture with folderTree(), so a change to that file has to satisfy both tests.
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("folder-tree.xml")));
    const Mftp::Folder photos(reader);
    QCOMPARE(photos.deleted, true); // deleted="false"
    QCOMPARE(photos.folders.at(0).deleted, false);
    QCOMPARE(photos.folders.at(1).deleted, true); // deleted=""
    QCOMPARE(photos.folders.at(1).files.at(0).deleted, true);
    QCOMPARE(photos.folders.at(1).files.at(1).deleted, false);
}

// Each reader stops on its own end tag, so a caller's loop reads a list.
void TestRecords::readerStopsOnEndTag()
{
    // The second file follows the first without a gap. If a record read even one token past its
    // end tag, the loop's next readNext() would step over the start of b and lose it.
    QXmlStreamReader reader("<list><file name=\"a\"><path>p</path></file>"
                            "<file name=\"b\" deleted=\"\"/><x/></list>");
    QStringList names;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("file")) {
            const Mftp::File file(reader);
            // This also holds for b, which is self-closing: QXmlStreamReader reports a separate
            // end element for it.
            QVERIFY(reader.isEndElement());
            QCOMPARE(reader.name(), QLatin1String("file"));
            names << file.name + (file.deleted ? QStringLiteral("-") : QString());
        }
    }
    QVERIFY(!reader.hasError());
    QCOMPARE(names, (QStringList{"a", "b-"}));
}

// Returning at all is part of this test: building and destroying the record must not exhaust the
// stack, however deep the input nests.
void TestRecords::deepFolderTree()
{
    QByteArray xml;
    // Opens 200000 elements, two per round, and closes none. The document is therefore incomplete,
    // and the reader must end with an error.
    for (int i = 0; i < 100000; ++i)
        xml += "<folder name=\"f\"><folders>";
    QXmlStreamReader reader(xml);
    const Mftp::Folder folder(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(folder.name, QStringLiteral("f"));
    // Only the outermost folder and its single child are checked; how many levels below them are
    // kept is left open.
    QCOMPARE(folder.folders.size(), 1);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

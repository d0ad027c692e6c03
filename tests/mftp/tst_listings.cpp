/*
 * Checks the incremental XML readers for file lists, mode lists, mode list streams and shared
 * folder lists. Bytes from a fixture or a literal go in through feed(), whole or in pieces, and
 * the test then looks at error() and at the records and counters behind result(). User names and
 * path callbacks are set before the first feed(), while expected totals can also be given after
 * it. The split tests compare the dump of a whole document with dumps of the same bytes in pieces,
 * and the last test feeds input that has to end in an error.
 */
#include "fixtures.h"
#include "mftp/xml/filelistreader.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/modeliststreamreader.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/sharedfolderlistreader.h"
#include "recorddump.h"

#include <QRandomGenerator>
#include <QTest>

// Qt Test runs a slot once per row of the slot with the same name plus "_data". No reader is kept
// as a member, so no parser state passes from one test or row to the next.
class TestListings : public QObject
{
    Q_OBJECT

private slots:
    void fileList();
    void fileSplitAcrossChunks();
    void modeList();
    void modeListCountsMatch();
    void modeListStream();
    void modeListStreamBroken();
    void modeListStreamDates_data();
    void modeListStreamDates();
    void modeListStreamDrained();
    void sharedFolderList();
    void sameResultForAnySplit_data();
    void sameResultForAnySplit();
    void hostileInput_data();
    void hostileInput();
};

void TestListings::fileList()
{
    Mftp::FileListReader reader;
    reader.feed(Fixtures::read(QStringLiteral("filelist.xml")));
    QCOMPARE(reader.error(), Error());
    const Mftp::FileList files = *reader.result();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).name, QStringLiteral("big.iso"));
    // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds; a size squeezed through
    // 32 bits would come out as 0.
    QCOMPARE(files.at(0).currentRevision().size, Q_INT64_C(4294967296));
    QCOMPARE(files.at(1).name, QStringLiteral("notes.txt"));
    QCOMPARE(files.at(1).revisions.size(), 1);
}

// A "file" element whose end tag is still to come is held, not half-read.
void TestListings::fileSplitAcrossChunks()
{
    const QByteArray xml = Fixtures::read(QStringLiteral("filelist.xml"));
    // The offset of "<state>" plus 3 puts the cut behind "<st", inside a tag name. The first chunk
    // thus ends in the middle of a token as well as in the middle of a "file" element.
    const int cut = xml.indexOf("<state>") + 3;
    Mftp::FileListReader reader;
    reader.feed(xml.left(cut));
    // The first file's name and other fields may already have been read here, but the list has to
    // stay empty until its end tag arrives.
    QCOMPARE(reader.result()->size(), 0);
    reader.feed(xml.mid(cut));
    QCOMPARE(reader.result()->size(), 2);
    QCOMPARE(reader.result()->at(0).currentRevision().state, QStringLiteral("INCOMPLETE"));
    QCOMPARE(reader.result()->at(0).currentRevision().size, Q_INT64_C(4294967296));

    Mftp::ModeListReader modeList;
    const QByteArray tree = Fixtures::read(QStringLiteral("modelist.xml"));
    // This cut falls inside text instead of a tag: the first chunk ends in "COMP" and the second
    // starts with "LETED". The reader has to join the two halves, because a file is counted only
    // when its state is complete.
    const int treeCut = tree.indexOf("COMPLETED") + 4;
    modeList.feed(tree.left(treeCut));
    modeList.feed(tree.mid(treeCut));
    QCOMPARE(modeList.result()->fileCount, 1);
    QCOMPARE(modeList.result()->files.at(0).name, QStringLiteral("plan.txt"));
}

void TestListings::modeList()
{
    Mftp::ModeListReader reader;
    reader.setUserName(QStringLiteral("anna"));
    // Callbacks run in the order they were added and get the path by reference, so this one can
    // rewrite it before the next one sees it. The recording callback below therefore notes the
    // path as already changed; added first, it would note the path as read.
    reader.addFolderCallback(&Mftp::toOwnSyncRoot);
    QStringList seen;
    reader.addFolderCallback(
        [&seen](QString &path, QString user) { seen << user + QLatin1Char(':') + path; });
    reader.feed(Fixtures::read(QStringLiteral("modelist.xml")));
    QCOMPARE(reader.error(), Error());
    const Mftp::ModeListResult &result = *reader.result();

    // Folders in the signed-in user's own tree; "deleted" counts only with a value.
    QCOMPARE(result.folders.size(), size_t(4));
    QCOMPARE(result.folders.at(0).path, QStringLiteral("/anna/Mivra/Sync"));
    QCOMPARE(result.folders.at(1).name, QStringLiteral("Team"));
    QCOMPARE(result.folders.at(1).path, QStringLiteral("/anna/Mivra/Sync/Team"));
    QCOMPARE(result.folders.at(2).deleted, true);
    QCOMPARE(result.folders.at(3).name, QStringLiteral("Empty"));
    QCOMPARE(result.folders.at(3).deleted, false);
    // The folder list holds live and deleted entries together while the counters keep them apart:
    // 3 live plus 1 deleted make the 4 entries above.
    QCOMPARE(result.folderCount, 3);
    QCOMPARE(result.deletedFolderCount, 1);
    QCOMPARE(seen.first(), QStringLiteral("anna:/anna/Mivra/Sync")); // callbacks in order

    // Only files whose current revision is complete; here the file's own
    // "deleted" attribute counts by presence.
    QCOMPARE(result.files.size(), size_t(2));
    QCOMPARE(result.files.at(0).abspath, QStringLiteral("/anna/Mivra/Sync/Team/plan.txt"));
    QCOMPARE(result.files.at(1).name, QStringLiteral("gone.txt"));
    // Bytes are split the same way as the counts: 100 belong to the one live file and 30 to the
    // deleted one, so neither total includes the other.
    QCOMPARE(result.fileCount, 1);
    QCOMPARE(result.fileBytes, Q_INT64_C(100));
    QCOMPARE(result.deletedFileCount, 1);
    QCOMPARE(result.deletedFileBytes, Q_INT64_C(30));
    // The others are kept apart, uncounted, for those that need them.
    QCOMPARE(result.incompleteFiles.size(), size_t(2));
    QCOMPARE(result.incompleteFiles.at(0).abspath,
             QStringLiteral("/anna/Mivra/Sync/Team/upload.bin"));
    QCOMPARE(result.incompleteFiles.at(1).name, QStringLiteral("norevision.txt"));
    QVERIFY(reader.isComplete());
}

void TestListings::modeListCountsMatch()
{
    Mftp::ModeListReader reader;
    reader.feed(Fixtures::read(QStringLiteral("modelist.xml")));
    // The totals cover deleted entries too: modeList() finds 1 live and 1 deleted file in this
    // fixture, which makes 2, and 3 live and 1 deleted folder, which makes 4. The middle value
    // stays 0 in all three calls and does not keep this one from matching. Each later call puts
    // one of the other two values off by one.
    reader.setExpected(2, 0, 4);
    QVERIFY(reader.countsMatch());
    reader.setExpected(3, 0, 4);
    QVERIFY(!reader.countsMatch());
    reader.setExpected(2, 0, 5);
    QVERIFY(!reader.countsMatch());
    // Each setExpected() replaces the values of the call before, so the 5 from the last call is
    // what remains.
    QCOMPARE(reader.result()->expectedFolders, 5);
}

void TestListings::modeListStream()
{
    Mftp::ModeListStreamReader reader;
    // feed() returns true once the document is complete, which here happens within a single call.
    QVERIFY(reader.feed(Fixtures::read(QStringLiteral("modeliststream.xml"))));
    QCOMPARE(reader.error(), Error());
    const Mftp::ModeListStreamResult &result = *reader.result();
    QCOMPARE(result.fileCount, 3);
    QCOMPARE(result.fileBytes, Q_INT64_C(127)); // a file without size adds nothing
    QCOMPARE(result.folderCount, 3);            // two files in one folder, one path outside a file
    QCOMPARE(result.folders,
             (std::set<QString>{"/anna/Mivra/Sync",
                                "/anna/Mivra/Sync/Docs",
                                "/anna/Mivra/Sync/Empty"}));
    QCOMPARE(result.expectedFiles, 3);
    // The announced byte total is 0 while the files add up to 127, and error() is still empty: the
    // reader stores the announced totals and does not fail when they differ from its own.
    QCOMPARE(result.expectedBytes, Q_INT64_C(0));
    QCOMPARE(result.expectedFolders, 3);

    const Mftp::ModeListStreamFile &a = result.files.at(0);
    QCOMPARE(a.path, QStringLiteral("/anna/Mivra/Sync/Docs/a.txt"));
    QCOMPARE(a.cr, 3);
    QCOMPARE(a.size, Q_INT64_C(120));
    QCOMPARE(a.md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(a.created, Q_INT64_C(1551719109));
    // The expected value is 16:05:10 UTC, so a text with the offset +01:00 reads 17:05:10.
    // Ignoring the offset would give a result 3600 too high.
    QCOMPARE(a.modified, Q_INT64_C(1551715510)); // an offset of +01:00 and milliseconds
    const Mftp::ModeListStreamFile &b = result.files.at(1);
    QCOMPARE(b.path, QStringLiteral("/anna/Mivra/Sync/Docs/b & c.txt"));
    // A missing size is -1, which keeps it apart from a real size of 0, and it must not be added
    // to the sum: 120 from the first file and 7 from the third give 127. A missing time is 0
    // instead, and a missing cr is -1 again.
    QCOMPARE(b.size, Q_INT64_C(-1));
    QCOMPARE(b.created, Q_INT64_C(0));
    QCOMPARE(b.modified, Q_INT64_C(0)); // not carried over from the file before
    QCOMPARE(result.files.at(2).path, QStringLiteral("/anna/Mivra/Sync/top.bin"));
    QCOMPARE(result.files.at(2).cr, -1);
}

void TestListings::modeListStreamBroken()
{
    Mftp::ModeListStreamReader reader;
    QVERIFY(!reader.feed(Fixtures::read(QStringLiteral("modeliststream-broken.xml"))));
    QCOMPARE(reader.error().type(), int(Error::XmlError));
    QVERIFY(!reader.error().message().isEmpty());
    // The file read before the broken spot stays in the result, so a caller has to look at error()
    // before taking the counts for the whole list.
    QCOMPARE(reader.result()->fileCount, 1);
    // Nothing more is read after a real error.
    QVERIFY(!reader.feed("<file><size>1</size></file>"));
    QCOMPARE(reader.result()->fileCount, 1);

    Mftp::ModeListStreamReader partial;
    // feed() returns false here just as it does for broken input. Only error() tells "not finished
    // yet" from "failed", so the return value alone must not be taken as a failure.
    QVERIFY(!partial.feed("<liststream><file><size>1</size></file>"));
    QCOMPARE(partial.error(), Error()); // waiting for more data is no error
    QVERIFY(partial.feed("</liststream>"));
}

// A consumer that keeps only the counters can take the files after each chunk.
// Times are signed 64-bit: nothing wraps before 1970, in 2038 or in 2106.
void TestListings::modeListStreamDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");
    // The rows sit on the edges of the 32-bit ranges: -2147483648 is the lowest signed value,
    // 2147483647 the highest signed one and 4294967295 the highest unsigned one. The row after
    // each upper edge is one second later, where a narrower type would wrap.
    QTest::newRow("1901") << "1901-12-13T20:45:52Z" << -Q_INT64_C(2147483648);
    QTest::newRow("last second of 1969") << "1969-12-31T23:59:59Z" << Q_INT64_C(-1);
    QTest::newRow("1970") << "1970-01-01T00:00:00Z" << Q_INT64_C(0);
    QTest::newRow("2038, last 31-bit second") << "2038-01-19T03:14:07Z" << Q_INT64_C(2147483647);
    QTest::newRow("2038, past 31 bits") << "2038-01-19T03:14:08Z" << Q_INT64_C(2147483648);
    QTest::newRow("2106, last 32-bit second") << "2106-02-07T06:28:15Z" << Q_INT64_C(4294967295);
    QTest::newRow("2106, past 32 bits") << "2106-02-07T06:28:16Z" << Q_INT64_C(4294967296);
    QTest::newRow("2200") << "2200-01-01T00:00:00Z" << Q_INT64_C(7258118400);
    // Through Qt's ISO reading: an offset.
    QTest::newRow("1969 with an offset") << "1970-01-01T00:59:59+01:00" << Q_INT64_C(-1);
    // 07:28:16 at +01:00 is 06:28:16 UTC, the same second as in the row past 32 bits above. In the
    // row before this one the offset moves the time back over midnight to 23:59:59, which gives
    // -1.
    QTest::newRow("2106 with an offset") << "2106-02-07T07:28:16+01:00" << Q_INT64_C(4294967296);
}

void TestListings::modeListStreamDates()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    Mftp::ModeListStreamReader reader;
    // arg() replaces both places marked %1, so one text goes through the created and the modified
    // field and both have to give the same number.
    const QString xml = QStringLiteral("<liststream><file><path>/a</path><filename>f</filename>"
                                       "<created>%1</created><modified>%1</modified></file>"
                                       "</liststream>")
                            .arg(text);
    QVERIFY(reader.feed(xml.toUtf8()));
    // The size is compared first because a failed QCOMPARE leaves the function, which keeps at(0)
    // from being reached on an empty list.
    QCOMPARE(reader.result()->files.size(), size_t(1));
    QCOMPARE(reader.result()->files.at(0).modified, seconds);
    QCOMPARE(reader.result()->files.at(0).created, seconds);
}

void TestListings::modeListStreamDrained()
{
    const QByteArray xml = Fixtures::read(QStringLiteral("modeliststream.xml"));
    Mftp::ModeListStreamReader reader;
    size_t taken = 0;
    // Steps of 7 bytes cut through tags and text alike. The return value of feed() is ignored
    // because it is false for every chunk before the end of the document.
    for (int at = 0; at < xml.size(); at += 7) {
        reader.feed(xml.mid(at, 7));
        taken += reader.result()->files.size();
        // result() gives access to the reader's own data, so this empties the list inside the
        // reader. A file must then show up in one round only: one reported twice or lost would
        // move the sum away from 3, while fileCount and fileBytes go on counting over the whole
        // document.
        reader.result()->files.clear();
    }
    QCOMPARE(taken, size_t(3));
    QCOMPARE(reader.result()->fileCount, 3);
    QCOMPARE(reader.result()->fileBytes, Q_INT64_C(127));
}

void TestListings::sharedFolderList()
{
    Mftp::SharedFolderListReader reader;
    reader.setUserName(QStringLiteral("anna"));
    reader.feed(Fixtures::read(QStringLiteral("sharelist.xml")));
    QCOMPARE(reader.error(), Error());
    // A copy that can be changed, because prefixLocalPath() rewrites the entry it is called on.
    // All 5 entries are present, including the two refused below, so a refused folder stays in the
    // list with its error.
    Mftp::SharedFolderList list = *reader.result();
    QCOMPARE(list.size(), 5);

    Mftp::SharedFolderInfo &team = list[0];
    QCOMPARE(team.uuid, QStringLiteral("s-1"));
    QCOMPARE(team.status, QStringLiteral("ACTIVE"));
    QCOMPARE(team.title, QStringLiteral("Team"));
    QCOMPARE(team.owner, QStringLiteral("bob"));
    QCOMPARE(team.path, QStringLiteral("/anna/Mivra/Sync/Team"));
    QCOMPARE(team.localPath, QStringLiteral("/Team"));
    QCOMPARE(team.members(), (QStringList{"anna", "carl"}));
    // The prefix ends in a slash and the local path "/Team" starts with one; the joined path must
    // hold just one of them.
    QCOMPARE(team.prefixLocalPath(QStringLiteral("/home/anna/Sync/")), Error());
    QCOMPARE(team.localPath, QStringLiteral("/home/anna/Sync/Team"));

    QCOMPARE(list.at(1).localPath, QStringLiteral("/Photos/2019"));
    QCOMPARE(list.at(4).localPath, QStringLiteral("/Spaces & more"));

    // A path that would leave the sync folder, and the sync folder itself, are refused.
    for (int i : {2, 3}) {
        // An entry refused while reading carries its own error and an empty local path. Prefixing
        // it returns that same error and leaves the path empty; otherwise the bare sync folder
        // would come out as the folder's place.
        Mftp::SharedFolderInfo &refused = list[i];
        QCOMPARE(refused.error.type(), int(Error::InvalidState));
        QVERIFY(refused.localPath.isEmpty());
        QCOMPARE(refused.prefixLocalPath(QStringLiteral("/home/anna/Sync")), refused.error);
        QVERIFY(refused.localPath.isEmpty());
    }
}

// Every fixture through every incremental reader: whole, in random chunks and
// byte by byte, always with the same records.
void TestListings::sameResultForAnySplit_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("reader");
    // Each fixture is paired with each reader, also with readers made for another kind of list.
    // What a reader makes of a document it does not know must not depend on the chunks either.
    for (const QString &fixture : Fixtures::all()) {
        for (const char *reader : {"filelist", "modelist", "stream", "shares"})
            QTest::addRow("%s %s", qPrintable(fixture), reader)
                << fixture << QString::fromLatin1(reader);
    }
}

void TestListings::sameResultForAnySplit()
{
    QFETCH(QString, fixture);
    QFETCH(QString, reader);
    const QByteArray xml = Fixtures::read(fixture);
    // A chunk size of 0 hands over the data in one piece. The last return has no test of its own,
    // so a new reader name in the rows needs its own branch here or it would run as "shares".
    auto read = [&](const QByteArray &data, int chunkSize) {
        if (reader == QLatin1String("filelist"))
            return Dump::readFileList(data, chunkSize);
        if (reader == QLatin1String("modelist"))
            return Dump::readModeList(data, chunkSize);
        if (reader == QLatin1String("stream"))
            return Dump::readModeListStream(data, chunkSize);
        return Dump::readSharedFolderList(data, chunkSize);
    };
    const QString whole = read(xml, 0);
    QCOMPARE(read(xml, 1), whole);
    // Seeding from the fixture name gives the same chunk sizes on each run, so a split that fails
    // can be repeated.
    QRandomGenerator random(qHash(fixture));
    // bounded(2, 64) leaves out its upper end and gives sizes from 2 to 63; size 1 has been tried
    // above.
    for (int round = 0; round < 5; ++round)
        QCOMPARE(read(xml, random.bounded(2, 64)), whole);
}

// Input that would need unbounded memory or time ends with a clear error.
void TestListings::hostileInput_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");

    // 1000 start tags of 6 bytes make 6000 bytes without one end tag, so only a limit on depth can
    // stop the reader.
    QByteArray deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<file>";
    QTest::newRow("deep nesting") << deep << "nested too deeply";
    // The "file" tag is never closed, and its attributes are numbered because a repeated attribute
    // name would be an XML error of its own. The loop stops more than 100 bytes past the limit;
    // less the 12 bytes of "<liststream>", the open tag alone is still over it.
    QByteArray tag = "<liststream><file";
    for (int i = 0; tag.size() <= Mftp::XmlLimits::MaxTagBytes + 100; ++i)
        tag += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("long tag") << tag << "longer than";
}

void TestListings::hostileInput()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);

    Mftp::ModeListStreamReader stream;
    Mftp::FileListReader files;
    Mftp::ModeListReader tree;
    Mftp::SharedFolderListReader shares;
    // All readers get every chunk, also after one of them has failed, so each error has to survive
    // later calls to feed().
    for (int at = 0; at < xml.size(); at += 4096) {
        const QByteArray chunk = xml.mid(at, 4096);
        stream.feed(chunk);
        files.feed(chunk);
        tree.feed(chunk);
        shares.feed(chunk);
    }
    for (const Error &error : {stream.error(), files.error(), tree.error(), shares.error()}) {
        QCOMPARE(error.type(), int(Error::XmlError));
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(TestListings)
#include "tst_listings.moc"

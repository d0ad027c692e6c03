// Replies no service of ours sends, fed to each incremental listing reader in
// small and large chunks: they end with the records read before the fault and
// a clear error, or with records whose sizes are unknown, and the bytes a
// reader holds never pass its limit.
#include "mftp/xml/filelistreader.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/modeliststreamreader.h"
#include "mftp/xml/sharedfolderlistreader.h"

#include <QTest>

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>

namespace {

// One incremental reader behind a common face.
class Run
{
public:
    virtual ~Run() = default;
    virtual void feed(const QByteArray &chunk) = 0;
    virtual int records() const = 0;
    virtual qsizetype heldBytes() const = 0;
    virtual Error error() const = 0;
};

template<typename Reader>
class ReaderRun : public Run
{
public:
    void feed(const QByteArray &chunk) override { reader.feed(chunk); }
    qsizetype heldBytes() const override { return reader.heldBytes(); }
    Error error() const override { return reader.error(); }
    int records() const override;

    Reader reader;
};

template<>
int ReaderRun<Mftp::ModeListStreamReader>::records() const
{
    return reader.result()->fileCount;
}
template<>
int ReaderRun<Mftp::ModeListReader>::records() const
{
    return int(reader.result()->files.size());
}
template<>
int ReaderRun<Mftp::FileListReader>::records() const
{
    return reader.result()->size();
}
template<>
int ReaderRun<Mftp::SharedFolderListReader>::records() const
{
    return reader.result()->size();
}

// How each reader's listing starts, one complete record, and the start of
// a record whose content then runs on.
struct Subject
{
    const char *name;
    QByteArray head;
    QByteArray open;
    QByteArray tail;      // what completes that record and the listing
    QByteArray recordEnd; // what completes a record
    std::function<std::unique_ptr<Run>()> make;
};

const QList<Subject> &subjects()
{
    static const QList<Subject> all = {
        {"streamed",
         "<liststream><file><path>/a</path><filename>x</filename><size>1</size></file>",
         "<file><path>",
         "x</path></file></liststream>",
         "</file>",
         [] {
             return std::make_unique<ReaderRun<Mftp::ModeListStreamReader>>();
         }},
        {"tree",
         "<folder name=\"r\"><path>/anna</path><files><file name=\"x\"><currentRevision>"
         "<state>COMPLETED</state><size>1</size></currentRevision></file>",
         "<file name=\"y\"><currentRevision><state>",
         "COMPLETED</state></currentRevision></file></files></folder>",
         "</file>",
         [] {
             return std::make_unique<ReaderRun<Mftp::ModeListReader>>();
         }},
        {"incomplete files",
         "<files><file name=\"x\"><currentRevision><size>1</size></currentRevision></file>",
         "<file name=\"y\"><path>",
         "x</path></file></files>",
         "</file>",
         [] {
             return std::make_unique<ReaderRun<Mftp::FileListReader>>();
         }},
        {"shared folders",
         "<sharedFolders><sharedFolder uuid=\"a\" path=\"/anna/Mivra/Sync/T\"></sharedFolder>",
         "<sharedFolder uuid=\"b\"><operation type=\"delete\">",
         "x</operation></sharedFolder></sharedFolders>",
         "</sharedFolder>",
         [] {
             return std::make_unique<ReaderRun<Mftp::SharedFolderListReader>>();
         }},
    };
    return all;
}

qint64 saturatingSum(std::initializer_list<qint64> values)
{
    qint64 sum = 0;
    for (qint64 value : values) {
        if (__builtin_add_overflow(sum, value, &sum))
            return std::numeric_limits<qint64>::max();
    }
    return sum;
}

QByteArray repeated(const QByteArray &unit, qsizetype bytes)
{
    return unit.repeated(int(bytes / unit.size() + 1));
}

} // namespace

class TestHostileListings : public QObject
{
    Q_OBJECT

private slots:
    void runOn_data();
    void runOn();
    void cutAnywhere();
    void sizes_data();
    void sizes();
};

// An element, a text or a comment that never ends.
void TestHostileListings::runOn_data()
{
    QTest::addColumn<int>("subject");
    QTest::addColumn<bool>("inRecord"); // the run-on starts inside a record
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<qsizetype>("bytes");
    QTest::addColumn<int>("chunk");

    // Each row passes a limit of megabytes; the rows are chosen so that every
    // reader meets each kind once and the whole stays quick under sanitizers.
    const qsizetype element = Mftp::XmlLimits::MaxHeldElementBytes + 64 * 1024;
    const qsizetype reply = Mftp::XmlLimits::MaxBytesWithoutToken + 64 * 1024;
    constexpr int Small = 509;
    constexpr int Large = 64 * 1024;
    const auto add = [&](int s,
                         const char *what,
                         const QByteArray &unit,
                         const QByteArray &opener,
                         bool inRecord,
                         qsizetype bytes,
                         int chunk) {
        const QByteArray name = QByteArray(subjects().at(s).name) + " in "
                                + QByteArray::number(chunk) + "-byte chunks: " + what;
        QTest::newRow(name.constData()) << s << inRecord << unit << opener << bytes << chunk;
    };
    for (int s = 0; s < subjects().size(); ++s) {
        add(s, "text", "a", {}, true, element, Large);
        add(s, "text with >", "a>", {}, true, element, Large);
        add(s, "text with >", "a>", {}, true, element, Small);
        add(s, "comment with >", "a>", "<!--", true, element, Large);
    }
    add(0, "CDATA with >", "a>", "<![CDATA[", true, element, Small);
    add(1, "CDATA with >", "a>", "<![CDATA[", true, element, Large);
    // Not for the streamed reader, which takes each piece of such a text as it comes.
    add(2, "text between comments", "aaaaaaa<!---->", {}, true, element, Large);
    add(3, "comment with >", "a>", "<!--", true, element, Small);
    // Outside a record the streamed reader still holds the text, the others
    // only the open token.
    add(0, "text outside a record", "a", {}, false, element, Large);
    add(2, "text outside a record", "a", {}, false, reply, Large);
}

void TestHostileListings::runOn()
{
    QFETCH(int, subject);
    QFETCH(bool, inRecord);
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, opener);
    QFETCH(qsizetype, bytes);
    QFETCH(int, chunk);

    const Subject &s = subjects().at(subject);
    const QByteArray xml =
        s.head + (inRecord ? s.open : QByteArray()) + opener + repeated(unit, bytes);
    // A record's content is held up to the element limit; elsewhere the
    // streamed reader still holds the text, the others only the open token.
    const qsizetype limit = inRecord || subject == 0 ? Mftp::XmlLimits::MaxHeldElementBytes
                                                     : Mftp::XmlLimits::MaxBytesWithoutToken;
    std::unique_ptr<Run> run = s.make();
    qsizetype most = 0;
    for (qsizetype at = 0; at < xml.size() && run->error().type() == 0; at += chunk) {
        run->feed(xml.mid(int(at), chunk));
        most = qMax(most, run->heldBytes());
    }
    QCOMPARE(run->error().type(), int(Error::XmlError));
    QVERIFY2(run->error().message().contains(QLatin1String("too large"))
                 || run->error().message().contains(QLatin1String("No XML token")),
             qPrintable(run->error().message()));
    QCOMPARE(run->records(), 1);
    QVERIFY2(most <= limit, qPrintable(QString::number(most)));
    QVERIFY(most > limit / 2);                // the limit, not something else, ended it
    QCOMPARE(run->heldBytes(), qsizetype(0)); // released with the error
    // Nothing more is read.
    run->feed(s.head);
    QCOMPARE(run->records(), 1);
}

// A listing cut at any byte gives the records completed before the cut and
// waits for more without an error.
void TestHostileListings::cutAnywhere()
{
    for (const Subject &s : subjects()) {
        const QByteArray xml = s.head + s.open + s.tail;
        QCOMPARE(xml.count(s.recordEnd), 2);
        for (int cut = 0; cut <= xml.size(); ++cut) {
            const QByteArray part = xml.left(cut);
            for (int chunk : {1, 7, 4096}) {
                std::unique_ptr<Run> run = s.make();
                for (int at = 0; at < part.size(); at += chunk)
                    run->feed(part.mid(at, chunk));
                QVERIFY2(run->error().type() == 0,
                         qPrintable(QString::fromLatin1(s.name) + QLatin1Char(' ')
                                    + QString::fromUtf8(part)));
                QCOMPARE(run->records(), part.count(s.recordEnd));
            }
        }
    }
}

// A size that is missing, empty, not a number, negative or past 64 bits is
// unknown: never added to a total.
void TestHostileListings::sizes_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<qint64>("size");

    QTest::newRow("missing") << QByteArray() << qint64(-1);
    QTest::newRow("empty") << QByteArray("<size></size>") << qint64(-1);
    QTest::newRow("empty tag") << QByteArray("<size/>") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("<size>12kB</size>") << qint64(-1);
    QTest::newRow("negative") << QByteArray("<size>-5</size>") << qint64(-1);
    QTest::newRow("most negative") << QByteArray("<size>-9223372036854775808</size>") << qint64(-1);
    QTest::newRow("past 64 bits") << QByteArray("<size>9223372036854775808</size>") << qint64(-1);
    QTest::newRow("far past 64 bits")
        << QByteArray("<size>99999999999999999999999</size>") << qint64(-1);
    QTest::newRow("largest") << QByteArray("<size>9223372036854775807</size>")
                             << qint64(9223372036854775807);
    QTest::newRow("zero") << QByteArray("<size>0</size>") << qint64(0);
}

void TestHostileListings::sizes()
{
    QFETCH(QByteArray, element);
    QFETCH(qint64, size);
    const qint64 known = qMax<qint64>(size, 0);

    for (int chunk : {3, 64 * 1024}) {
        const QByteArray stream = "<liststream><file><path>/a</path><filename>x</filename>"
                                  + element + "</file><file><path>/a</path><filename>y</filename>"
                                  + element + "</file><file><size>5</size></file></liststream>";
        Mftp::ModeListStreamReader streamed;
        bool complete = false;
        for (int at = 0; at < stream.size(); at += chunk)
            complete = streamed.feed(stream.mid(at, chunk));
        QVERIFY(complete);
        QCOMPARE(streamed.error(), Error());
        QCOMPARE(streamed.result()->fileCount, 3);
        QCOMPARE(streamed.result()->files.at(0).size, size);
        QCOMPARE(streamed.result()->files.at(1).size, size);
        QCOMPARE(streamed.result()->fileBytes, saturatingSum({known, known, 5}));

        // The tree listing's revisions report an unknown size as 0.
        const QByteArray file = "<file name=\"x\"><currentRevision><state>COMPLETED</state>"
                                + element + "</currentRevision></file>";
        const QByteArray tree =
            "<folder name=\"r\"><path>/anna</path><files>" + file + file + "</files></folder>";
        Mftp::ModeListReader listing;
        for (int at = 0; at < tree.size(); at += chunk)
            listing.feed(tree.mid(at, chunk));
        QCOMPARE(listing.error(), Error());
        QCOMPARE(listing.result()->fileCount, 2);
        QCOMPARE(listing.result()->files.at(0).currentRevision().size, known);
        QCOMPARE(listing.result()->fileBytes, saturatingSum({known, known}));

        Mftp::FileListReader incomplete;
        const QByteArray files = "<files>" + file + "</files>";
        for (int at = 0; at < files.size(); at += chunk)
            incomplete.feed(files.mid(at, chunk));
        QCOMPARE(incomplete.result()->size(), 1);
        QCOMPARE(incomplete.result()->at(0).currentRevision().size, known);
    }
}

QTEST_GUILESS_MAIN(TestHostileListings)
#include "tst_hostilelistings.moc"

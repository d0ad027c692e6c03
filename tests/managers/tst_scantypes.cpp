/*
 * Checks the scanner's message content and its per-folder counters: the names of action numbers,
 * which fields a message keeps for its kind, who owns the findings, and how the counters add,
 * subtract and floor. Table-driven tests run once for each row filled in by the slot of the same
 * name with _data added. The sharing test goes over the bus instead: one Found message is
 * published to two readers, and a weak pointer follows its list until the publisher purges it. The
 * tests share no state.
 */
#include "managers/messages/scancounts.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/publishsubscribe.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

// A publisher that never reads.
class Publisher : public PublishSubscribe
{
protected:
    void processInbox() override {}
};

// Reads the scanner's Found messages as the other managers do: the
// findings list through the message, without keeping the message.
class FindingsReader : public PublishSubscribe
{
public:
    // Bare addresses, kept to compare identity. They add no reference to the list, so the reader
    // cannot prolong its life, and they must not be dereferenced once the publisher has purged the
    // message.
    std::vector<const void *> lists;
    QStringList paths;

protected:
    void processInbox() override
    {
        // take() yields null once the inbox is empty, so one call drains what is queued. The test
        // reads the results right after publish() without an event loop, so delivery has to reach
        // this loop within that call.
        while (const Message *message = take()) {
            // The order of the checks matters: content may be null for other message types, and
            // findings() can be null even in a Found message, as a fresh one has no list.
            const auto *content = message->contentAs<ScanManagerMessage>();
            if (!content || content->kind() != ScanManagerMessage::Found || !content->findings())
                continue;
            lists.push_back(content->findings().get());
            for (const auto &finding : *content->findings())
                paths.append(finding->path);
        }
    }
};

} // namespace

class TestScanTypes : public QObject
{
    Q_OBJECT

private slots:
    void actionName_data();
    void actionName();
    void payloadAndKindGuards_data();
    void payloadAndKindGuards();
    void findingsSharedByTwoSubscribers();
    void ownedPointersSurviveCopies();
    void scanCounts_data();
    void scanCounts();
};

void TestScanTypes::actionName_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "ScanManagerMessage::None";
    QTest::newRow("1") << 1 << "ScanManagerMessage::Added";
    QTest::newRow("2") << 2 << "ScanManagerMessage::Removed";
    QTest::newRow("3") << 3 << "ScanManagerMessage::CancelUpload";
    QTest::newRow("4") << 4 << "ScanManagerMessage::RemovePersisted";
    QTest::newRow("5") << 5 << "ScanManagerMessage::Updated";
    QTest::newRow("6") << 6 << "ScanManagerMessage::Persisted";
    QTest::newRow("7") << 7 << "ScanManagerMessage::PersistedError";
    QTest::newRow("8") << 8 << "ScanManagerMessage::CancelUpdate";
    // 9 and -1 lie just past either end of the known range 0 to 8; both must give the fallback
    // text.
    QTest::newRow("9") << 9 << "invalid action";
    QTest::newRow("-1") << -1 << "invalid action";
}

void TestScanTypes::actionName()
{
    QFETCH(int, action);
    QFETCH(QString, name);
    QCOMPARE(ScanManagerMessage::actionName(action), name);
}

// The payload query answers by kind; result and findings are kept only by
// the kinds that carry them, so a reader never sees a stray list.
void TestScanTypes::payloadAndKindGuards_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("payload");
    QTest::addColumn<bool>("keepsResult");
    QTest::addColumn<bool>("keepsFindings");
    QTest::newRow("no kind") << 0 << false << false << false;
    QTest::newRow("Scanning") << int(ScanManagerMessage::Scanning) << true << false << false;
    QTest::newRow("Done") << int(ScanManagerMessage::Done) << true << true << false;
    QTest::newRow("Found") << int(ScanManagerMessage::Found) << true << false << true;
    QTest::newRow("MountpointStatus")
        << int(ScanManagerMessage::MountpointStatus) << true << false << false;
    QTest::newRow("PathQueried") << int(ScanManagerMessage::PathQueried) << true << false << false;
}

void TestScanTypes::payloadAndKindGuards()
{
    QFETCH(int, kind);
    QFETCH(bool, payload);
    QFETCH(bool, keepsResult);
    QFETCH(bool, keepsFindings);

    ScanManagerMessage message(4, kind);
    QCOMPARE(message.hasPayload(), payload);
    QCOMPARE(message.mountpointId(), 4);
    QCOMPARE(message.folderId(), -1);
    QVERIFY(!message.findings());
    QVERIFY(!message.pathState());

    message.setResult(Scan::Aborted);
    // Compared as a bool, this checks both directions: Done must now hold Aborted, and the other
    // kinds must hold something else, so their untouched default may not be Aborted either.
    QCOMPARE(message.result() == Scan::Aborted, keepsResult);

    auto list = std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
    message.setFindings(list);
    QCOMPARE(message.findings() == list, keepsFindings);
    // The local variable is one owner. Found adds the message as a second, giving 2; for Scanning
    // the setter must leave no hidden reference behind, giving 1.
    QCOMPARE(list.use_count(), keepsFindings ? 2 : 1);

    QVERIFY(!ScanManagerMessage().hasPayload());
}

// One list, published once and read by two managers, is the same list for
// both and is freed exactly once when the last holder lets go (a double
// free or a leak shows under the sanitizers).
void TestScanTypes::findingsSharedByTwoSubscribers()
{
    Publisher scanner;
    FindingsReader mountpoints;
    FindingsReader uploadErrors;
    QVERIFY(scanner.addSubscriber(&mountpoints));
    QVERIFY(scanner.addSubscriber(&uploadErrors));

    std::weak_ptr<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>> watch;
    {
        // The enclosing block drops the test's own references to the list at its end, so
        // afterwards only the published message can keep it alive.
        ScanMessageFindingList list =
            std::make_shared<QList<std::shared_ptr<ScanManagerMessage::ScanFinding>>>();
        for (const char *path : {"/home/u/a.txt", "/home/u/sub"}) {
            auto finding = std::make_shared<ScanManagerMessage::ScanFinding>(
                ScanManagerMessage::ScanFinding::File,
                ScanManagerMessage::Added);
            finding->path = QString::fromLatin1(path);
            finding->note = std::make_unique<QString>(QStringLiteral("kept with the finding"));
            list->append(finding);
        }
        watch = list;
        auto content = std::make_unique<ScanManagerMessage>(3, ScanManagerMessage::Found);
        content->setFindings(list);
        // The content moves into the message and the message into publish(), so the test owns
        // neither from here. The result tests false although both readers get the message.
        QVERIFY(
            !scanner.publish(std::make_unique<Message>(Message::ScanManager, std::move(content))));
    }

    const QStringList expected = {QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/sub")};
    QCOMPARE(mountpoints.paths, expected);
    QCOMPARE(uploadErrors.paths, expected);
    QCOMPARE(mountpoints.lists.size(), size_t(1));
    QCOMPARE(uploadErrors.lists.size(), size_t(1));
    QCOMPARE(mountpoints.lists.front(), uploadErrors.lists.front());

    QVERIFY(!watch.expired()); // the stored message still holds it
    // Both readers still exist and stay subscribed here, so the list can only expire if neither of
    // them kept a reference.
    scanner.purge();
    QVERIFY(watch.expired());
}

// The owned pointers (a finding's note, a message's path-state answer) are
// deep-copied: each copy frees its own, and a change to one leaves the
// other alone.
void TestScanTypes::ownedPointersSurviveCopies()
{
    ScanManagerMessage::ScanFinding finding(ScanManagerMessage::ScanFinding::Folder,
                                            ScanManagerMessage::Removed);
    QCOMPARE(finding.mountpoint, -2);
    QCOMPARE(finding.id, 0);
    QCOMPARE(finding.parent, 0);
    QVERIFY(!finding.note);
    finding.note = std::make_unique<QString>(QStringLiteral("first"));

    // Copy construction and copy assignment are separate paths, and each has to clone the note.
    // The original is changed only after both, so a shared note would show the new text in the
    // copies.
    ScanManagerMessage::ScanFinding copy(finding);
    ScanManagerMessage::ScanFinding assigned;
    assigned = finding;
    *finding.note = QStringLiteral("changed");
    QCOMPARE(*copy.note, QStringLiteral("first"));
    QCOMPARE(*assigned.note, QStringLiteral("first"));
    QCOMPARE(copy.kind, int(ScanManagerMessage::ScanFinding::Folder));
    QCOMPARE(copy.action, int(ScanManagerMessage::Removed));

    ScanManagerMessage answer(-1, ScanManagerMessage::PathQueried);
    answer.setPathState(QStringLiteral("/home/u/a.txt"), shellext::net::Working);
    auto copied = std::make_unique<ScanManagerMessage>(answer);
    ScanManagerMessage reassigned;
    reassigned = answer;
    QVERIFY(copied->pathState() != answer.pathState());
    QVERIFY(reassigned.pathState() != answer.pathState());
    copied.reset();
    // With the copy gone, the source and the assigned message must still read their own path
    // state; a shared one would be freed memory by now.
    QCOMPARE(answer.pathState()->path, QStringLiteral("/home/u/a.txt"));
    QCOMPARE(answer.pathState()->state, shellext::net::Working);
    QCOMPARE(reassigned.pathState()->state, shellext::net::Working);
}

// Each row runs a few operations on fresh counters and checks folder 7's
// record (folders, files, bytes; "absent" when there is none).
void TestScanTypes::scanCounts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // Operations: r reset, f addFile(bytes), x removeFile(bytes),
    // a add(folders,files,bytes), A add(files,bytes), m remove(files,bytes),
    // e erase.
    QTest::newRow("absent") << ""
                            << "absent";
    QTest::newRow("reset creates zeros") << "r"
                                         << "0 0 0";
    QTest::newRow("addFile creates") << "f100"
                                     << "0 1 100";
    QTest::newRow("addFile adds") << "f100 f50"
                                  << "0 2 150";
    // Unlike addFile, a removal must not create the record.
    QTest::newRow("removeFile on absent") << "x10"
                                          << "absent";
    // Files go 1, 2, 1 and bytes 100, 150, 120.
    QTest::newRow("removeFile subtracts") << "f100 f50 x30"
                                          << "0 1 120";
    QTest::newRow("removeFile floors bytes") << "f10 x500"
                                             << "0 0 0";
    QTest::newRow("removeFile floors files") << "f10 x5 x5 x5"
                                             << "0 0 0";
    QTest::newRow("add three numbers") << "a2,3,400"
                                       << "2 3 400";
    // Each two-number add counts one folder by itself: 1 + 1 folders, 3 + 1 files, 400 + 1 bytes.
    QTest::newRow("add files and bytes adds one folder") << "A3,400 A1,1"
                                                         << "2 4 401";
    QTest::newRow("remove on absent") << "m1,1"
                                      << "absent";
    // The add leaves 1 folder, 2 files and 10 bytes. The first remove takes a folder and floors
    // the rest, giving 0 0 0; the second takes one more folder and ends at -1.
    QTest::newRow("remove floors files and bytes, not folders") << "A2,10 m5,50 m0,0"
                                                                << "-1 0 0";
    QTest::newRow("reset clears") << "a1,2,3 r"
                                  << "0 0 0";
    QTest::newRow("erase") << "a1,2,3 e"
                           << "absent";
}

void TestScanTypes::scanCounts()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);

    constexpr int id = 7;
    ScanCounts counts;
    counts.addFile(8, 999); // another folder's record is never touched
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar op = step.at(0);
        // The letter picks the operation and the rest is its numbers: a2,3,400 gives 2, 3 and 400,
        // while r gives an empty list. A row must supply as many numbers as its case reads with
        // at(), which needs a valid index.
        QList<qint64> n;
        for (const QString &part : step.mid(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            n.append(part.toLongLong());
        switch (op.toLatin1()) {
        case 'r':
            counts.reset(id);
            break;
        case 'f':
            counts.addFile(id, n.at(0));
            break;
        case 'x':
            counts.removeFile(id, n.at(0));
            break;
        case 'a':
            counts.add(id, n.at(0), n.at(1), n.at(2));
            break;
        case 'A':
            counts.add(id, n.at(0), n.at(1));
            break;
        case 'm':
            counts.remove(id, n.at(0), n.at(1));
            break;
        case 'e':
            counts.erase(id);
            break;
        default:
            // QFAIL returns from the test, so a mistyped row fails rather than passing with a step
            // left out.
            QFAIL("unknown step");
        }
    }

    if (expected == QLatin1String("absent")) {
        QVERIFY(!counts.contains(id));
        QCOMPARE(counts.counts(id), ScanCounts::Counts());
    } else {
        QVERIFY(counts.contains(id));
        const ScanCounts::Record record = counts.record(id);
        QCOMPARE(QStringLiteral("%1 %2 %3")
                     .arg(record.folders)
                     .arg(record.counts.files)
                     .arg(record.counts.bytes),
                 expected);
        QCOMPARE(counts.counts(id), record.counts);
    }
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(counts.counts(8), (ScanCounts::Counts{1, 999}));
}

// The .moc file has to be included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestScanTypes)
#include "tst_scantypes.moc"

/*
 * Feeds push messages as JSON text to the event and subscription classes and checks what is read
 * from them: subtype, validity with its reason, payload fields, fallback values and the describing
 * text. No server or connection is involved. Most tests build a complete message with eventMessage
 * and upload and then overwrite single members, so a row shows just what differs from a good
 * message. The last two tests cover events made locally and the text of a ChangeOrigin.
 */
#include "mftp/mnote/changeorigin.h"
#include "mftp/mnote/mnotification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace MNote;

namespace {

// Written without braces. Tests that need the other form add them, and both have to be read as the
// same uuid.
const QString kUuid = QStringLiteral("0b4f1e9c-5d39-11ee-8c99-0242ac120002");

// One event message: the common members, then `extra` over them.
QByteArray eventMessage(const QString &kind,
                        const QString &subtype,
                        const QJsonObject &payload = QJsonObject(),
                        const QJsonObject &extra = QJsonObject())
{
    // TS is sent as text, like the size and revision in upload; other tests pass numbers to see
    // what happens then.
    QJsonObject event{{"T", kind},
                      {"ST", subtype},
                      {"TS", "1700000000123"},
                      {"U", "testuser"},
                      {"A", "Desktop"},
                      {"uuid", kUuid},
                      {"D", payload}};
    // insert replaces a member of the same name, so extra can spoil a default as well as add
    // something new.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        event.insert(it.key(), it.value());
    // Compact output has no white space. The row with duplicate keys cuts these bytes at fixed
    // positions and depends on that.
    return QJsonDocument(QJsonObject{{"EVENT", event}}).toJson(QJsonDocument::Compact);
}

// The payload of a valid file upload. It also serves events that need less, which ignore the
// members they have no use for.
QJsonObject upload(const QJsonObject &over = QJsonObject())
{
    QJsonObject d{{"FROM", "/testuser/Laptop/docs/a.txt"},
                  {"md5", "0cc175b9c0f1b6a831c399e269772661"},
                  {"size", "1"},
                  {"modified", "2024-03-01-T10:20:30Z"},
                  {"created", "2024-03-01-T10:00:00Z"},
                  {"revision", "7"},
                  {"actorDevice", "Laptop"}};
    for (auto it = over.begin(); it != over.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

} // namespace

// For each function with a _data partner, Qt Test calls the partner first to fill the table and
// then runs the function once per row.
class TestPushEvents : public QObject
{
    Q_OBJECT

private slots:
    void subtypeTexts_data();
    void subtypeTexts();
    void outcome_data();
    void outcome();
    void payloads();
    void fallbacks();
    void subscriptionAnswer();
    void describeTexts_data();
    void describeTexts();
    void localEvents();
    void changeOrigin();
};

void TestPushEvents::subtypeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exact");
    QTest::addColumn<int>("otherCase");
    // otherCase is the value expected once the case of the text is changed. DELETE has 1 in both
    // columns, since "delete" is accepted too; ACCOUNT_BREACH_LOCKED has 23 and 0, since its lower
    // case form is unknown.
    const auto row = [](const char *text, int value, bool anyCase) {
        QTest::newRow(text) << QString::fromLatin1(text) << value << (anyCase ? value : 0);
    };
    // Several texts may share a number, as the first two rows do, so the text can't be recovered
    // from the subtype.
    row("DELETE", 1, true);
    row("DELETE_DIR", 1, true);
    row("HARD_DELETE_DIR", 2, true);
    row("HARD_DELETE_FILE", 2, true);
    row("NEW_UPLOAD", 3, true);
    row("RESTORE", 3, true);
    row("PARTIAL_UPLOAD", 3, true);
    row("INTERN_COPY", 5, true);
    row("COPY", 5, true);
    row("COPY_DIR", 6, true);
    row("MOVE_DIR", 7, true);
    row("MOVE_FILE", 8, true);
    row("CREATE_DIR", 9, true);
    row("RESTORE_DIR", 10, true);
    row("FOLDERSHARE_MOUNTED", 11, true);
    row("DELETE_DEVICE", 12, true);
    row("HARD_DELETE_MP", 13, true);
    row("CREATE_MP", 18, true);
    row("ACCOUNT_UNLOCKED", 20, true);
    row("ACCOUNT_READ_LOCKED", 21, true);
    row("ACCOUNT_WRITE_LOCKED", 22, true);
    row("ACCOUNT_BREACH_LOCKED", 23, false);
    row("SUBSCRIPTION_CHANGE", 25, false);
    row("ACCOUNT_QUOTA_LOCKED", 26, false);
    row("ACCOUNT_SOON_TERMINATE", 27, false);
    row("TERMINATED_ACCOUNT", 27, false);
    row("FOLDER_SHARE_INVITE_SENT", 28, false);
    row("INIT_SHARE_FOLDER", 29, true);
    row("ACCEPT_SHARE_FOLDER_INVITE", 30, true);
    row("LEAVE_SHARE_FOLDER", 31, true);
    row("OWNER_REMOVED_MEMBER", 32, true);
    row("UNSHARE_SHARED_FOLDER", 33, true);
    row("DesktopNotification", 36, false);
    row("VERIFY_MISSING_CHECKSUMS", 37, false);
    row("MISSING_CHECKSUMS", 38, false);
    // Unknown and empty texts give 0, which makes an event incomplete in the outcome table.
    row("SOMETHING_ELSE", 0, false);
    row("", 0, false);
}

void TestPushEvents::subtypeTexts()
{
    QFETCH(QString, text);
    QFETCH(int, exact);
    QFETCH(int, otherCase);
    QCOMPARE(subtype_from_text(text), exact);
    // Lower case, and mixed case for the texts that are lower case already.
    const QString other = text == text.toLower() ? text.toUpper() : text.toLower();
    // The empty text has no other case and is skipped here.
    if (other != text)
        QCOMPARE(subtype_from_text(other), otherCase);
    // The kind is PATH even for account and share texts: the subtype is read from the text alone,
    // and whether the two fit together is decided later by the validity check.
    QCOMPARE(MNotification(eventMessage("PATH", text, upload())).subtype(), exact);
}

void TestPushEvents::outcome_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("reason"); // empty: valid

    // The two payloads differ in owner and shareId, the members that some of the share events
    // can't do without.
    const QJsonObject share{{"FROM", "/testuser/Shared"}, {"owner", "alice"}, {"shareId", "s1"}};
    const QJsonObject noOwner{{"FROM", "/testuser/Shared"}};
    QTest::newRow("upload") << eventMessage("PATH", "NEW_UPLOAD", upload()) << 3 << QString();
    QTest::newRow("upload, other case")
        << eventMessage("PATH", "new_upload", upload()) << 3 << QString();
    QTest::newRow("upload without md5")
        << eventMessage("PATH", "NEW_UPLOAD", upload({{"md5", ""}})) << 3 << "Invalid upload event";
    // Size -1 is refused, although the text is a readable number.
    QTest::newRow("upload, size -1") << eventMessage("PATH", "NEW_UPLOAD", upload({{"size", "-1"}}))
                                     << 3 << "Invalid upload event";
    QTest::newRow("copy without md5")
        << eventMessage("PATH", "COPY", upload({{"md5", ""}})) << 5 << "Invalid upload event";
    // A mount point has no content of its own to check: the md5 and size that spoil an upload do
    // no harm here.
    QTest::newRow("mountpoint without md5")
        << eventMessage("PATH", "CREATE_MP", upload({{"md5", ""}, {"size", "-1"}})) << 18
        << QString();
    // TO alone doesn't help; a path event needs FROM. The next row is the reverse case, where a
    // move without TO still passes.
    QTest::newRow("path without FROM")
        << eventMessage("PATH", "DELETE", QJsonObject{{"TO", "/x"}}) << 1 << "NO PATH";
    QTest::newRow("move without TO")
        << eventMessage("PATH", "MOVE_FILE", QJsonObject{{"FROM", "/testuser/a"}}) << 8
        << QString();
    QTest::newRow("unknown subtype")
        << eventMessage("PATH", "NOPE", upload()) << 0 << "Incomplete event";
    // The kind is matched with regard to case, unlike many of the subtype texts.
    QTest::newRow("unknown kind") << eventMessage("path", "DELETE", upload()) << 1
                                  << "Incomplete event";
    QTest::newRow("no user") << eventMessage("PATH", "DELETE", upload(), {{"U", ""}}) << 1
                             << "Incomplete event";
    // A number where text is expected counts as a missing agent, so the result is the same as for
    // an empty user.
    QTest::newRow("no agent") << eventMessage("PATH", "DELETE", upload(), {{"A", 5}}) << 1
                              << "Incomplete event";
    QTest::newRow("uuid with braces")
        << eventMessage("PATH", "DELETE", upload(), {{"uuid", "{" + kUuid + "}"}}) << 1
        << QString();
    QTest::newRow("unreadable uuid")
        << eventMessage("PATH", "DELETE", upload(), {{"uuid", "not-a-uuid"}}) << 1
        << "Incomplete event";
    // Still valid, because the time isn't part of the validity check. The value itself is lost, as
    // fallbacks shows.
    QTest::newRow("TS as a number")
        << eventMessage("PATH", "DELETE", upload(), {{"TS", 1700000000123.0}}) << 1 << QString();
    QTest::newRow("meta unlocked") << eventMessage("META", "ACCOUNT_UNLOCKED") << 20 << QString();
    // This text is known only in its exact case, so the subtype is already 0 and the event fails
    // as incomplete before the META rules are reached.
    QTest::newRow("meta breach, other case")
        << eventMessage("META", "account_breach_locked") << 0 << "Incomplete event";
    QTest::newRow("meta 27") << eventMessage("META", "TERMINATED_ACCOUNT") << 27 << QString();
    QTest::newRow("meta 36") << eventMessage("META", "DesktopNotification") << 36
                             << "Invalid meta event subtype";
    // The text is known and gives 1, but that subtype has no place in a META event.
    QTest::newRow("meta below range")
        << eventMessage("META", "DELETE") << 1 << "Invalid meta event subtype";
    QTest::newRow("meta 28 without owner")
        << eventMessage("META", "FOLDER_SHARE_INVITE_SENT", noOwner) << 28 << "INVALID TO THE END";
    QTest::newRow("meta 28") << eventMessage("META", "FOLDER_SHARE_INVITE_SENT", share) << 28
                             << QString();
    QTest::newRow("meta 29 without owner")
        << eventMessage("META", "INIT_SHARE_FOLDER", noOwner) << 29 << "INVALID TO THE END";
    QTest::newRow("meta 30 without owner")
        << eventMessage("META", "ACCEPT_SHARE_FOLDER_INVITE", noOwner) << 30
        << "INVALID TO THE END";
    // Unlike 28, 29 and 30 above, subtype 31 is accepted without an owner.
    QTest::newRow("meta 31 without owner")
        << eventMessage("META", "LEAVE_SHARE_FOLDER", noOwner) << 31 << QString();
    QTest::newRow("meta 37") << eventMessage("META", "VERIFY_MISSING_CHECKSUMS") << 37 << QString();
    const QJsonObject messages{{"share_uri", "https://x/s"},
                               {"messages", QJsonObject{{"en", "Hi"}}}};
    QTest::newRow("photos") << eventMessage("PHOTOS", "DesktopNotification", messages) << 36
                            << QString();
    // The messages object is there but empty, which is not enough for a valid photos event.
    QTest::newRow("photos without messages")
        << eventMessage("PHOTOS", "DesktopNotification", QJsonObject{{"messages", QJsonObject()}})
        << 36 << "Invalid photos event";
    QTest::newRow("photos, other subtype")
        << eventMessage("PHOTOS", "ACCOUNT_UNLOCKED", messages) << 20 << "Invalid photos event";
    // JOB gets past the check for completeness that the unknown kind above fails, but the event is
    // refused even with a full payload.
    QTest::newRow("job") << eventMessage("JOB", "DELETE", upload()) << 1 << "INVALID TO THE END";
    QTest::newRow("no EVENT") << QByteArray("{\"SUBSCRIBE\":{}}") << 0 << "Incomplete event";
    QTest::newRow("not JSON") << QByteArray("{\"EVENT\":") << 0 << "Incomplete event";
    // Duplicate keys: the last one wins, and the ones it replaces are freed
    // (the leak check of the sanitizer build sees any that is not).
    const QByteArray noMd5 = eventMessage("PATH", "NEW_UPLOAD", upload({{"md5", ""}}));
    QByteArray twice = eventMessage("PATH", "NEW_UPLOAD", upload());
    // mid(10, size - 12) drops the ten characters of {"EVENT":{ in front and the two closing
    // braces at the end. The remaining members, with their empty md5, go in before the good D, so
    // EVENT holds each of them twice. Subtype 3 and an empty reason then prove that the later D
    // was used.
    twice.insert(twice.indexOf("\"D\":"), noMd5.mid(10, noMd5.size() - 12) + ',');
    QTest::newRow("duplicate keys, the last wins") << twice << 3 << QString();
    // 1100 arrays inside each other, each one closed again. The reader has to give up in the
    // ordinary way and leave an incomplete event.
    QTest::newRow("deeper than the reader goes")
        << QByteArray("{\"EVENT\":") + QByteArray(1100, '[') + QByteArray(1100, ']') + '}' << 0
        << "Incomplete event";
}

void TestPushEvents::outcome()
{
    QFETCH(QByteArray, message);
    QFETCH(int, subtype);
    QFETCH(QString, reason);
    const MNotification event(message);
    QCOMPARE(event.subtype(), subtype);
    QCOMPARE(event.invalidReason(), reason);
    // isValid logs the reason, except for incomplete events. ignoreMessage must come before that
    // call, and it also fails the test if the message never appears, so the logging is checked as
    // well.
    if (!reason.isEmpty() && reason != QLatin1String("Incomplete event"))
        QTest::ignoreMessage(QtDebugMsg, qPrintable(reason));
    QCOMPARE(event.isValid(), reason.isEmpty());
}

void TestPushEvents::payloads()
{
    const MNotification path(eventMessage("PATH",
                                          "MOVE_FILE",
                                          upload({{"TO", "/testuser/Laptop/docs/b.txt"},
                                                  {"uuid", "{" + kUuid + "}"},
                                                  {"fileuuid", "bad"}})));
    QCOMPARE(path.kind(), int(PATH));
    QCOMPARE(path.from(), QStringLiteral("/testuser/Laptop/docs/a.txt"));
    QCOMPARE(path.to(), QStringLiteral("/testuser/Laptop/docs/b.txt"));
    QCOMPARE(path.size(), 1);
    QCOMPARE(path.revision(), 7);
    // Seconds since 1970 in UTC, read from "2024-03-01-T10:20:30Z".
    QCOMPARE(path.modified(),
             QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC).toSecsSinceEpoch());
    QCOMPARE(path.origin().device(), QStringLiteral("Laptop"));
    // TS counts milliseconds, while modified above is in seconds.
    QCOMPARE(path.time(), QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    // A move changes where a file is, not what it holds, so it is a file change but no content
    // change.
    QVERIFY(path.isMove() && path.isFileChange() && !path.isContentChange());

    const MNotification meta(eventMessage("META",
                                          "LEAVE_SHARE_FOLDER",
                                          QJsonObject{{"FROM", "/testuser/S"},
                                                      {"owner", "alice"},
                                                      {"shareId", 12},
                                                      {"userRemoved", "bob"},
                                                      {"actorName", "Bob B"},
                                                      {"checksums", QJsonArray{"abc", 5}}}));
    QCOMPARE(meta.metaFields().value("owner"), QStringLiteral("alice"));
    // shareId was sent as the number 12. It is left out, not turned into text.
    QVERIFY(!meta.metaFields().contains("SHAREID"));
    // Sent as userRemoved and found here under its upper case spelling.
    QCOMPARE(meta.metaFields().value("USERREMOVED"), QStringLiteral("bob"));
    // The entry that is no text becomes an empty string instead of being dropped, so the others
    // keep their positions.
    QCOMPARE(meta.metaChecksums(), QStringList({"abc", ""}));
    QCOMPARE(meta.actor(), QStringLiteral("Bob B"));
    QCOMPARE(meta.from(), QStringLiteral("/testuser/S"));
    QVERIFY(meta.isShareUserLeft() && !meta.isShareInitiated());
    QCOMPARE(meta.md5(), QString());

    const MNotification photos(
        eventMessage("PHOTOS",
                     "DesktopNotification",
                     QJsonObject{
                         {"messages", QJsonObject{{"en", "Hello"}, {"de", "Hallo"}, {"fr", 3}}}}));
    // Without a share_uri the getter returns this text and not an empty string, so testing for
    // empty doesn't reveal a missing address.
    QCOMPARE(photos.shareUri(), QStringLiteral("invalid share uri"));
    QCOMPARE(photos.localizedText("de"), QStringLiteral("Hallo"));
    // The French entry is a number and doesn't count as text, so the English one is used.
    QCOMPARE(photos.localizedText("fr"), QStringLiteral("Hello"));
    const MNotification noEnglish(
        eventMessage("PHOTOS",
                     "DesktopNotification",
                     QJsonObject{{"messages", QJsonObject{{"de", "Hallo"}}}}));
    // Neither French nor English is there. German is not taken in their place.
    QCOMPARE(noEnglish.localizedText("fr"), QString());
    QCOMPARE(path.localizedText("en"), QString());
}

void TestPushEvents::fallbacks()
{
    const MNotification event(eventMessage("PATH",
                                           "NEW_UPLOAD",
                                           upload({{"modified", "2024-03-01 10:20:30"},
                                                   {"created", 5},
                                                   {"size", "12kb"},
                                                   {"revision", ""}}),
                                           {{"TS", 1700000000123.0}}));
    // 4294967295, the largest unsigned 32-bit number, is the answer for a time that can't be read,
    // be it text in the wrong format or a number.
    QCOMPARE(event.modified(), 4294967295LL);
    QCOMPARE(event.created(), 4294967295LL);
    // "12kb" gives 0 and not 12: text that is only partly a number is not read at all.
    QCOMPARE(event.size(), 0);
    QCOMPARE(event.revision(), 0);
    // A TS sent as a number is not read and the time falls back to the start of 1970. That is a
    // valid QDateTime, so isValid can't tell the fallback from a real time.
    QCOMPARE(event.time(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    QVERIFY(event.time().isValid());

    // Readable JSON, but without an EVENT object: the error is reported through errorText and
    // nothing is thrown.
    const MNotification none("{}");
    QVERIFY(none.hasError());
    QCOMPARE(none.errorText(), QStringLiteral("No EVENT object in json"));
    QVERIFY(!none.isValid());
}

void TestPushEvents::subscriptionAnswer()
{
    const QUuid uuid(kUuid);
    const subscription plain(QByteArray(R"({"SUBSCRIBE":{"PATH":"ALL","LAST_UUID":")")
                             + kUuid.toLatin1() + "\"}}");
    QCOMPARE(plain.path(), QStringLiteral("ALL"));
    QCOMPARE(plain.last_uuid(), uuid);
    const subscription braces(QByteArray(R"({"SUBSCRIBE":{"PATH":"all","LAST_UUID":"{)")
                              + kUuid.toLatin1() + "}\"}}");
    // The path is kept as it was sent. Refusing "all" is left to the code that uses the answer.
    QCOMPARE(braces.path(), QStringLiteral("all"));
    QCOMPARE(braces.last_uuid(), uuid);
    const subscription missing(QByteArray(R"({"SUBSCRIBE":{"PATH":1}})"));
    // A PATH that is no text reads as "Invalid" and a missing LAST_UUID as a null uuid, so a user
    // of this class must check both.
    QCOMPARE(missing.path(), QStringLiteral("Invalid"));
    QVERIFY(missing.last_uuid().isNull());
}

void TestPushEvents::describeTexts_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("text");
    // toString puts braces around the uuid, so the describing texts show it with braces although
    // the message was sent without them.
    const QString u = QUuid(kUuid).toString();
    QTest::newRow("delete") << eventMessage("PATH", "DELETE", upload())
                            << " ### Desktop @ Laptop Deleted /testuser/Laptop/docs/a.txt - " + u;
    QTest::newRow("hard delete") << eventMessage("PATH", "HARD_DELETE_FILE", upload())
                                 << " ### Desktop @ Laptop Removed /testuser/Laptop/docs/a.txt - "
                                        + u;
    // An empty device reads "Unknown computer". The line ends with md5, size and modified time
    // instead of the uuid: 10:20:30 UTC on 1 March 2024 is 1709288430. The two spaces after
    // Uploaded belong to the expected text.
    QTest::newRow("upload") << eventMessage("PATH", "NEW_UPLOAD", upload({{"actorDevice", ""}}))
                            << QStringLiteral(" ### Desktop @ Unknown computer Uploaded  "
                                              "/testuser/Laptop/docs/a.txt - "
                                              "0cc175b9c0f1b6a831c399e269772661 - 1 - 1709288430");
    QTest::newRow("move") << eventMessage("PATH", "MOVE_DIR", upload({{"TO", "/b"}}))
                          << " ### Desktop @ Laptop Moved /testuser/Laptop/docs/a.txt >> /b - " + u;
    // Here the uuid comes before the path, the other way round from the rows above.
    QTest::newRow("folder") << eventMessage("PATH", "CREATE_DIR", upload())
                            << " ### Desktop @ Laptop Added folder " + u
                                   + " - /testuser/Laptop/docs/a.txt";
    QTest::newRow("restore dir") << eventMessage("PATH", "RESTORE_DIR", upload())
                                 << " ### Desktop @ Laptop Restored /testuser/Laptop/docs/a.txt - "
                                        + u;
    QTest::newRow("copy dir") << eventMessage("PATH", "COPY_DIR", upload({{"TO", "/c"}}))
                              << " ### Desktop @ Laptop Copied /testuser/Laptop/docs/a.txt to /c";
    QTest::newRow("device") << eventMessage("PATH", "DELETE_DEVICE", upload())
                            << " ### Device deleted Laptop";
    // The fields follow in brackets in the order path, owner, share id.
    QTest::newRow("meta share") << eventMessage("META",
                                                "INIT_SHARE_FOLDER",
                                                QJsonObject{{"FROM", "/s"},
                                                            {"owner", "al"},
                                                            {"shareId", "9"}})
                                << " Meta event Share initiated /s - [/s] [al] [9]";
    // Only the number of checksums is printed. There is no FROM, so nothing stands between the two
    // spaces.
    QTest::newRow("meta checksums")
        << eventMessage("META",
                        "MISSING_CHECKSUMS",
                        QJsonObject{{"checksums", QJsonArray{"a", "b"}}})
        << " Meta event MISSING_CHECKSUMS  - META checksums[2]";
    QTest::newRow("meta lock") << eventMessage("META", "ACCOUNT_READ_LOCKED")
                               << " Meta event AccountLocked  - ";
    // The payload has no messages, so the event is not valid and the text says just that.
    QTest::newRow("photos") << eventMessage("PHOTOS", "DesktopNotification")
                            << " ### - Invalid event";
}

void TestPushEvents::describeTexts()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, text);
    QCOMPARE(MNotification(message).describe(), text);
}

void TestPushEvents::localEvents()
{
    MNotification event(MoveFileEvent, "me", "Desktop", "/me/a", "/me/b");
    QVERIFY(event.isLocal());
    QCOMPARE(event.kind(), int(PATH));
    // The copy is taken before the setters run; its md5 must still be empty afterwards.
    const MNotification before = event;
    event.setMd5("abc");
    event.setSize(10);
    event.setRevision(3);
    QCOMPARE(event.md5(), QStringLiteral("abc"));
    QCOMPARE(event.size(), 10);
    QCOMPARE(before.md5(), QString()); // copies keep their own values
    MNotification empty;
    // An event made without any data has nowhere to keep an md5, so the call has no effect.
    empty.setMd5("abc");
    QCOMPARE(empty.md5(), QString());
    QCOMPARE(empty.kind(), 0);
    QVERIFY(empty.uuid().isNull());
    // 38 is the highest subtype in the table above; a number beyond it gets this name instead of
    // failing.
    QCOMPARE(subtype_name(39), QStringLiteral("Invalid event"));
}

// Sets the parts one by one to show which of them the text depends on.
void TestPushEvents::changeOrigin()
{
    ChangeOrigin origin;
    QCOMPARE(origin.toString(), QString());
    origin.setPrimary("/home/u/Shared", "Shared");
    origin.setDevice("Laptop");
    // Without an agent the whole text is empty, even though the device and the primary folder are
    // set.
    QCOMPARE(origin.toString(), QString()); // no agent
    origin.setAgent("Web");
    QCOMPARE(origin.toString(), QStringLiteral("Web @ Laptop @ /home/u/Shared \\ Shared"));
    origin.setDevice(QString());
    // A missing device gets a substitute name, and the primary folder disappears with it although
    // it is still set.
    QCOMPARE(origin.toString(), QStringLiteral("Web @ Unknown computer"));
    origin.setDevice("Laptop");
    origin.setPrimary(QString(), "Shared");
    // The folder name alone is not enough: without the first part of the primary the whole
    // addition is left out.
    QCOMPARE(origin.toString(), QStringLiteral("Web @ Laptop"));
}

// QDebug output and QCoreApplication are enough for these tests, so no windowing system is needed
// to run them.
QTEST_GUILESS_MAIN(TestPushEvents)
#include "tst_pushevents.moc"

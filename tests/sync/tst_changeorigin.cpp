// The origin of a remote change: its text, its setters and copies, and the
// origin the push parser reads from a notification the push server sends.
#include "mftp/mnote/changeorigin.h"
#include "mftp/mnote/connection.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/pushfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Checks the four strings of a change origin, first on values built by hand and then on one that
// has come through a real push connection. This helper flattens an origin into agent, device and
// the primary pair, so one QCOMPARE covers all of them and a failure shows which differs. The push
// test runs a local server and a client, sends one JSON event and reads the origin from the
// notification that the client emits. That test depends on its order: register types, start the
// server, attach the spies, start the client, wait, send.
QStringList fields(const ChangeOrigin &origin)
{
    return {origin.agent(), origin.device(), origin.primary().first, origin.primary().second};
}

} // namespace

class TestChangeOrigin : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void settersAndCopies();
    void readFromPushNotification();
};

void TestChangeOrigin::text_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("text");
    // Without a device the text uses "Unknown computer" and drops the shared folder, even though
    // both of its parts are set.
    QTest::newRow("no device, a shared folder") << "anna"
                                                << ""
                                                << "/S/sh"
                                                << "sh"
                                                << "anna @ Unknown computer";
    QTest::newRow("device and shared folder") << "anna"
                                              << "laptop"
                                              << "/S/sh"
                                              << "sh"
                                              << "anna @ laptop @ /S/sh \\ sh";
    // The folder part needs its path: with first empty, the name "sh" alone is left out of the
    // text.
    QTest::newRow("device, a folder name without its path") << "anna"
                                                            << "laptop"
                                                            << ""
                                                            << "sh"
                                                            << "anna @ laptop";
    // An empty agent empties the whole text, whatever the other fields hold.
    QTest::newRow("no agent") << ""
                              << "laptop"
                              << "/S/sh"
                              << "sh"
                              << "";
}

void TestChangeOrigin::text()
{
    QFETCH(QString, agent);
    QFETCH(QString, device);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, text);

    const ChangeOrigin made(agent, device, first, second);
    QCOMPARE(fields(made), QStringList({agent, device, first, second}));
    QCOMPARE(made.toString(), text);

    // The setters reach the same value.
    ChangeOrigin set;
    set.setAgent(agent);
    set.setDevice(device);
    set.setPrimary(first, second);
    QCOMPARE(fields(set), fields(made));
    QCOMPARE(set.toString(), text);
}

void TestChangeOrigin::settersAndCopies()
{
    const ChangeOrigin empty;
    // QString treats null and empty as equal, so this does not tell which of the two a new origin
    // holds.
    QCOMPARE(fields(empty), QStringList({"", "", "", ""}));
    QCOMPARE(empty.toString(), QString());

    ChangeOrigin origin("anna", "laptop", "/S/sh", "sh");
    ChangeOrigin copy(origin);
    ChangeOrigin assigned;
    assigned = origin;
    // Values, not shared: changing the original leaves the copies.
    origin.setAgent("bert");
    // Clearing the device also removes the folder from the text below, although the new primary
    // pair is set.
    origin.setDevice(QString());
    origin.setPrimary("/S/other", "other");
    QCOMPARE(fields(origin), QStringList({"bert", "", "/S/other", "other"}));
    QCOMPARE(origin.toString(), QString("bert @ Unknown computer"));
    // The loop goes over addresses so that it checks the two objects themselves; a list of values
    // would check fresh copies of them.
    for (const ChangeOrigin *kept : {&copy, &assigned}) {
        QCOMPARE(fields(*kept), QStringList({"anna", "laptop", "/S/sh", "sh"}));
        QCOMPARE(kept->toString(), QString("anna @ laptop @ /S/sh \\ sh"));
    }
}

void TestChangeOrigin::readFromPushNotification()
{
    // QSignalSpy keeps signal arguments as QVariants and needs their types registered, so this
    // comes before the spies are made.
    qRegisterMetaType<std::shared_ptr<MNote::MNotification>>(
        "std::shared_ptr<MNote::MNotification>");
    qRegisterMetaType<std::shared_ptr<MNote::subscription>>("std::shared_ptr<MNote::subscription>");
    // Declared before the client and so destroyed after it: the server object outlives the
    // connection that uses its address.
    PushFixture push;
    QVERIFY(push.start());
    push.server.setSubscription("ALL", QUuid::createUuid());
    MNote::connection client("Desktop_Test 1.0.0.1 Linux x86_64",
                             push.server.address(),
                             true,
                             PushFixture::periods());
    // Both spies are attached before the client starts, so that no early signal is missed.
    QSignalSpy subscribed(&client, &MNote::connection::subscribed);
    QSignalSpy events(&client, &MNote::connection::new_event);
    client.start_if_not_started();
    // The event may only be sent once the client is subscribed; sendToSubscribers() below expects
    // exactly one receiver.
    QVERIFY(subscribed.wait(10000));

    // Of these fields only actorDevice reaches the origin, as its device. The agent comes from "A"
    // in the event around it and not from "U".
    const QJsonObject d{{"FROM", "/testuser/Mivra/S/sh/a.txt"},
                        {"md5", "0cc175b9c0f1b6a831c399e269772661"},
                        {"size", "1"},
                        {"revision", "2"},
                        {"actorDevice", "laptop"}};
    const QJsonObject event{{"T", "PATH"},
                            {"ST", "NEW_UPLOAD"},
                            {"TS", "1700000000000"},
                            {"U", "testuser"},
                            {"A", "anna"},
                            {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                            {"D", d}};
    const QString message = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"EVENT", event}}).toJson(QJsonDocument::Compact));
    QCOMPARE(push.server.sendToSubscribers(message), 1);
    QVERIFY(events.wait(10000));
    QCOMPARE(events.size(), 1);

    // Dereferencing makes a copy, so setPrimaryOrigin() below changes this note and not the one
    // the spy holds.
    MNote::MNotification note = *events.at(0).at(0).value<std::shared_ptr<MNote::MNotification>>();
    // The primary pair is still empty although the path in FROM contains /S/sh: the parser does
    // not derive the shared folder from it.
    QCOMPARE(fields(note.origin()), QStringList({"anna", "laptop", "", ""}));
    QCOMPARE(note.origin().toString(), QString("anna @ laptop"));
    // The sync engine adds the shared folder the path lies in.
    note.setPrimaryOrigin("/S/sh", "sh");
    const ChangeOrigin expected("anna", "laptop", "/S/sh", "sh");
    QCOMPARE(fields(note.origin()), fields(expected));
    QCOMPARE(note.origin().toString(), expected.toString());
    push.server.dropClients();
}

QTEST_GUILESS_MAIN(TestChangeOrigin)
#include "tst_changeorigin.moc"

/*
 * Checks the Error value type: the name and text given for a code, the lock predicates, clearing,
 * the JSON form, the integer hash and delivery through a queued signal. The table-driven tests
 * read rows from the slot of the same name ending in _data, which Qt Test runs first. Codes travel
 * as plain ints and are cast to Error::ErrorType, so values outside the table, such as 53 and -1,
 * can be tried as well. Both Q_OBJECT classes live in this source file, so its moc output has to
 * be included at the end.
 */
#include "foundation/error.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

class TestError : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void codeTable_data();
    void codeTable();
    void messageWins();
    void lockTests_data();
    void lockTests();
    void clear();
    void json();
    void hashInt();
    void queuedSignal();
};

void TestError::defaults()
{
    // A default error carries a null message, not merely an empty one, and toString() then falls
    // back to the text of code 0.
    const Error error;
    QCOMPARE(error.type(), 0);
    QVERIFY(error.message().isNull());
    QCOMPARE(error.toString(), QStringLiteral("Great success?"));
    QCOMPARE(Error::typeName(error.type()), QStringLiteral("Error::NoError"));

    // Text without a code yields UnkownError, not NoError, so such an error still counts as one.
    const Error fromMessage(QStringLiteral("x"));
    QCOMPARE(fromMessage.type(), int(Error::UnkownError));
    QCOMPARE(fromMessage.toString(), QStringLiteral("x"));
}

// Every code with its name text and the text of an error with no message.
void TestError::codeTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // The position in this array is the code: "NoError" is 0, "Timeout" is 31, "Locked" is 52. The
    // spelling is compared letter by letter with Error::typeName(), odd forms such as
    // "ReadBrechLock" included, so changing it here alone makes the row fail.
    const char *names[] = {"NoError",
                           "ResetTriggered",
                           "NewUser",
                           "UnkownError",
                           "ConflictError",
                           "NoSpaceOnDevice",
                           "PermissionDenied",
                           "ConnectionError",
                           "AlreadyExists",
                           "DoesNotExist",
                           "CannotCreate",
                           "AuthenticationError",
                           "DatabaseError",
                           "AlreadyStarted",
                           "Cancelled",
                           "Invalidated",
                           "DataChanged",
                           "Incomplete",
                           "XmlError",
                           "InvalidRequest",
                           "InvalidState",
                           "ProtocolVersionError",
                           "UnavailableMountpoint",
                           "IntervalOverlaps",
                           "IntervalNotFound",
                           "NotSetup",
                           "CapacityError",
                           "MfsError",
                           "UploadRootDissappearedDuringUploadError",
                           "NotOpen",
                           "NotAvailiable",
                           "Timeout",
                           "NetworkDisabled",
                           "EmojiiInUrl",
                           "InvalidAsciiInUrl",
                           "SSLError",
                           "HostNotFound",
                           "LocalVersionChangedWhileDownloading",
                           "RootDisappearedDownloadError",
                           "PartialTransferChecksumFail",
                           "FullTransferChecksumFail",
                           "NotReallyAnError ;)",
                           "WritePaymentLock",
                           "WriteExpireLock",
                           "WriteBusinessLock",
                           "WriteBreachLock",
                           "ReadPaymentLock",
                           "ReadExpireLock",
                           "ReadBusinessLock",
                           "ReadBrechLock",
                           "TerminationExpireLock",
                           "TerminationPaymentLock",
                           "Locked"};
    // These codes have a text of their own. The others show their name: code 8 gives "Already
    // exists", while 7 is not in the hash and gives "Error::ConnectionError".
    const QHash<int, QString> fixed = {{0, QStringLiteral("Great success?")},
                                       {8, QStringLiteral("Already exists")},
                                       {9, QStringLiteral("Does not exist")},
                                       {14, QStringLiteral("Cancelled")},
                                       {30, QStringLiteral("NotAvailiable")}};
    // The bound is the last index of names; a higher one would read past the array. A new code
    // needs a new name, a new bound and a change to the row for 53 below.
    for (int code = 0; code <= 52; ++code) {
        const QString name = QLatin1String("Error::") + QLatin1String(names[code]);
        QTest::addRow("%d", code) << code << name << fixed.value(code, name);
    }
    // One step beyond either end of the table, name and text are the same, without the "Error::"
    // prefix and with the number in them.
    QTest::newRow("53") << 53 << QStringLiteral("Unknown error 53")
                        << QStringLiteral("Unknown error 53");
    QTest::newRow("-1") << -1 << QStringLiteral("Unknown error -1")
                        << QStringLiteral("Unknown error -1");
}

void TestError::codeTable()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(Error::typeName(code), name);
    // The null message makes toString() use the text that belongs to the code.
    QCOMPARE(Error(static_cast<Error::ErrorType>(code), QString()).toString(), text);
}

void TestError::messageWins()
{
    // A message takes the place of the code's text, even for NoError, where "Great success?" would
    // otherwise appear.
    QCOMPARE(Error(Error::AlreadyExists, QStringLiteral("y")).toString(), QStringLiteral("y"));
    QCOMPARE(Error(Error::NoError, QStringLiteral("fine")).toString(), QStringLiteral("fine"));
}

void TestError::lockTests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("readLocked");
    QTest::addColumn<bool>("writeLocked");
    QTest::addColumn<bool>("breach");

    // Codes 41 and 52 border the lock codes and expect false throughout, so a range test that is
    // off by one at either end shows up here.
    QTest::newRow("41") << 41 << false << false << false << false;
    QTest::newRow("42 write payment") << 42 << true << false << true << false;
    QTest::newRow("43 write expire") << 43 << true << false << true << false;
    QTest::newRow("44 write business") << 44 << true << false << true << false;
    QTest::newRow("45 write breach") << 45 << true << false << true << true;
    QTest::newRow("46 read payment") << 46 << true << true << false << false;
    QTest::newRow("47 read expire") << 47 << true << true << false << false;
    QTest::newRow("48 read business") << 48 << true << true << false << false;
    QTest::newRow("49 read breach") << 49 << true << true << false << true;
    // The termination codes count as read and write locks at once, unlike 42 to 49, which are one
    // or the other. Breach is true just for 45 and 49.
    QTest::newRow("50 termination") << 50 << true << true << true << false;
    QTest::newRow("51 termination") << 51 << true << true << true << false;
    QTest::newRow("52 locked") << 52 << false << false << false << false;
    QTest::newRow("53") << 53 << false << false << false << false;
    QTest::newRow("-1") << -1 << false << false << false << false;
}

void TestError::lockTests()
{
    QFETCH(int, code);
    // The message is there to show that the predicates go by the code alone.
    const Error error(static_cast<Error::ErrorType>(code), QStringLiteral("ignored"));
    QTEST(error.isLocked(), "locked");
    QTEST(error.isReadLocked(), "readLocked");
    QTEST(error.isWriteLocked(), "writeLocked");
    QTEST(error.isBreachLock(), "breach");
}

void TestError::clear()
{
    // Both parts start out set, since a message left behind by clear() would still be what
    // toString() returns.
    Error error(Error::WriteBreachLock, QStringLiteral("locked"));
    error.clear();
    QCOMPARE(error.type(), 0);
    QVERIFY(error.message().isEmpty());
    QCOMPARE(error.toString(), QStringLiteral("Great success?"));
}

void TestError::json()
{
    // The JSON message is the text of toString(), not the stored message, which is null here.
    const QJsonObject empty = Error().toJson();
    QCOMPARE(empty.size(), 2);
    QCOMPARE(empty.value(QStringLiteral("message")).toString(), QStringLiteral("Great success?"));
    // The default of -1 keeps a missing or non-numeric "type" from passing as code 0.
    QCOMPARE(empty.value(QStringLiteral("type")).toInt(-1), 0);

    // QJsonObject keeps its keys sorted, so "message" comes before "type" and the compact text can
    // be compared byte for byte.
    const QJsonObject withText = Error(Error::Timeout, QStringLiteral("slow")).toJson();
    QCOMPARE(QJsonDocument(withText).toJson(QJsonDocument::Compact),
             QByteArray(R"({"message":"slow","type":31})"));
}

void TestError::hashInt()
{
    // The expected values are the number added to 0x9E3779B9 in 32 bits: 1 ends in BA, -1 wraps
    // round to B8. A seed equal to that constant brings the hash of 0 down to 0.
    QCOMPARE(hash_int(0), 0x9E3779B9u);
    QCOMPARE(hash_int(1, 0), 0x9E3779BAu);
    QCOMPARE(hash_int(-1), 0x9E3779B8u);
    QCOMPARE(hash_int(0, 0x9E3779B9u), 0u);
    QHash<Error::ErrorType, int> seen;
    seen.insert(Error::CapacityError, 1);
    seen.insert(Error::Locked, 2);
    QCOMPARE(seen.value(Error::CapacityError), 1);
}

class ErrorEmitter : public QObject
{
    Q_OBJECT
signals:
    void done(const Error &error);
};

void TestError::queuedSignal()
{
    // A queued connection copies its arguments through Qt's meta-type system, so the type is
    // registered before the signal is sent. The second call shows that registering again does no
    // harm.
    Error::registerMetaType();
    Error::registerMetaType();
    ErrorEmitter emitter;
    Error received;
    // The lambda runs later, from the event loop, and writes to a local by reference; it therefore
    // has to run before this function returns.
    connect(&emitter, &ErrorEmitter::done, this, [&](const Error &e) { received = e; },
            Qt::QueuedConnection);
    QSignalSpy spy(&emitter, &ErrorEmitter::done);
    // The temporary Error is gone after this statement, so what arrives is the queued copy.
    // QTRY_COMPARE runs the event loop until it does.
    emit emitter.done(Error(Error::Timeout, QStringLiteral("late")));
    QTRY_COMPARE(received.type(), int(Error::Timeout));
    QCOMPARE(received.message(), QStringLiteral("late"));
}

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"

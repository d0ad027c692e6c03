#include "foundation/rsacrypt.h"

#include <QFile>
#include <QTest>

class TestRsaCrypt : public QObject
{
    Q_OBJECT

private slots:
    void builtInKeyFiles();
    void roundTrip_data();
    void roundTrip();
    void randomPadding();
    void stopsAtZeroByte();
    void tooLong_data();
    void tooLong();
    void badBlocks_data();
    void badBlocks();
    void unusableKeys();
};

void TestRsaCrypt::builtInKeyFiles()
{
    const QByteArray publicKey = RsaCrypt::builtInPublicKey();
    QCOMPARE(publicKey.size(), 460);
    QCOMPARE(publicKey.count("\r\n"), 9);
    QVERIFY(publicKey.startsWith("-----BEGIN PUBLIC KEY-----\r\n"));
    QVERIFY(RsaCrypt::builtInPrivateKey().startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QCOMPARE(RsaCrypt::builtInPassPhrase().size(), 12);
    RsaCrypt crypt;
    QVERIFY(crypt.loadPublicKey());
    QVERIFY(crypt.loadPublicKey());
    QVERIFY(crypt.loadPrivateKey());
    crypt.free();
    QVERIFY(crypt.loadPrivateKey());
}

void TestRsaCrypt::roundTrip_data()
{
    QTest::addColumn<QByteArray>("clear");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << QByteArray("hunter2");
    QTest::newRow("utf-8") << QStringLiteral("p\u00e5ssw\u00f8rd \u2713").toUtf8();
    QTest::newRow("244 bytes, the most that fits") << QByteArray(244, 'x');
}

void TestRsaCrypt::roundTrip()
{
    QFETCH(QByteArray, clear);
    RsaCrypt crypt;
    const QByteArray block = crypt.encrypt(clear);
    QCOMPARE(block.size(), 256);
    QCOMPARE(block.toBase64().size(), 344);
    // A record of its own, as a reading process would have.
    RsaCrypt reader;
    QCOMPARE(reader.decrypt(block), clear);
}

void TestRsaCrypt::randomPadding()
{
    RsaCrypt crypt;
    const QByteArray first = crypt.encrypt("same");
    const QByteArray second = crypt.encrypt("same");
    QVERIFY(first != second);
    QCOMPARE(crypt.decrypt(first), QByteArray("same"));
    QCOMPARE(crypt.decrypt(second), QByteArray("same"));
}

void TestRsaCrypt::stopsAtZeroByte()
{
    RsaCrypt crypt;
    QCOMPARE(crypt.decrypt(crypt.encrypt(QByteArray("abc\0def", 7))), QByteArray("abc"));
}

void TestRsaCrypt::tooLong_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("245") << 245 << QByteArray("Message too long 246 256");
    QTest::newRow("255") << 255 << QByteArray("Message too long 256 256");
    QTest::newRow("300") << 300 << QByteArray("Message too long 301 256");
}

// Beyond the PKCS #1 v1.5 limit (key size minus 11) nothing is encrypted:
// an empty result, never a block that decrypts to nothing.
void TestRsaCrypt::tooLong()
{
    QFETCH(int, length);
    QFETCH(QByteArray, report);
    QTest::ignoreMessage(QtCriticalMsg, report.constData());
    QCOMPARE(RsaCrypt().encrypt(QByteArray(length, 'y')), QByteArray());
}

void TestRsaCrypt::badBlocks_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << QByteArray(255, 'a');
    QTest::newRow("long") << QByteArray(257, 'a');
    QTest::newRow("zeros") << QByteArray(256, '\0');
    QTest::newRow("above the modulus") << QByteArray(256, '\xff');
    QByteArray flipped = RsaCrypt().encrypt("secret");
    flipped[0] = char(flipped.at(0) ^ 0x55);
    flipped[128] = char(flipped.at(128) ^ 0x55);
    QTest::newRow("flipped") << flipped;
}

void TestRsaCrypt::badBlocks()
{
    QFETCH(QByteArray, block);
    QCOMPARE(RsaCrypt().decrypt(block), QByteArray());
}

void TestRsaCrypt::unusableKeys()
{
    RsaCrypt::Keys broken;
    broken.publicKey = "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n";
    broken.privateKey = RsaCrypt::builtInPrivateKey();
    broken.passPhrase = QByteArray("wrong phrase").toBase64();
    RsaCrypt crypt(broken);
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA public key PEM");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA public key");
    QCOMPARE(crypt.encrypt("x"), QByteArray());
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA private key PEM");
    QTest::ignoreMessage(QtCriticalMsg, "Unable to load RSA private key");
    QCOMPARE(crypt.decrypt(RsaCrypt().encrypt("x")), QByteArray());
}

QTEST_GUILESS_MAIN(TestRsaCrypt)
#include "tst_rsacrypt.moc"

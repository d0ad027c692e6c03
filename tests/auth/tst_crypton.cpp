// Credential encryption: values cut into 200-byte slices, one 256-byte RSA
// block each; damaged or short blocks drop out instead of giving other
// bytes; the key store names keys by their SHA-1 and keeps only ciphertext.
#include "auth/crypton.h"
#include "auth/obfuscator.h"
#include "auth/token.h"

#include <QHash>
#include <QTest>

#include <thread>

// Runs clear bytes through encrypt and back through decrypt on one crypton, then a token's JSON
// through the key store's write and read callbacks. A hash in memory stands in for the disk, so
// the last function can look at exactly what the store put down. The functions share no members;
// each builds its own cipher or store, so their order does not matter.
class CryptonTest : public QObject
{
    Q_OBJECT

private slots:
    void blocksPerLength_data();
    void blocksPerLength();
    void shortTailAddsNothing();
    void damagedBlockDropsOnlyItsSlice();
    void twoThreadsShareOneKeyHolder();
    void keyStoreKeepsOnlyCiphertext();

private:
    static QByteArray text(int length);
};

QByteArray CryptonTest::text(int length)
{
    // The alphabet repeats every 26 letters, which does not divide 200: the slice starting at 200
    // begins with 's' (200 % 26 = 18), so the first two slices differ and an exchange would show.
    QByteArray value;
    for (int i = 0; i < length; ++i)
        value.append(char('a' + i % 26));
    return value;
}

void CryptonTest::blocksPerLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("blocks");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("199 bytes") << 199 << 1;
    // A length that is an exact multiple of 200 takes one block more: 200 / 200 + 1 = 2, while 199
    // / 200 + 1 = 1. Only the empty value gets no block at all.
    QTest::newRow("200 bytes") << 200 << 2;
    QTest::newRow("401 bytes") << 401 << 3;
}

void CryptonTest::blocksPerLength()
{
    QFETCH(int, length);
    QFETCH(int, blocks);
    const mauth::crypton cipher;
    const QByteArray clear = text(length);
    const QByteArray sealed = cipher.encrypt(clear);
    QCOMPARE(sealed.size(), blocks * mauth::crypton::BlockSize);
    QCOMPARE(cipher.decrypt(sealed), clear);
    // Random padding: the same value never enciphers the same way twice.
    if (length > 0)
        QVERIFY(cipher.encrypt(clear) != sealed);
}

void CryptonTest::shortTailAddsNothing()
{
    const mauth::crypton cipher;
    const QByteArray clear = text(150);
    // 300 bytes: one whole block and a 44-byte tail.
    const QByteArray input = cipher.encrypt(clear) + QByteArray(44, 'x');
    QCOMPARE(input.size(), 300);
    QCOMPARE(cipher.decrypt(input), clear);
}

void CryptonTest::damagedBlockDropsOnlyItsSlice()
{
    const mauth::crypton cipher;
    const QByteArray clear = text(450);
    QByteArray sealed = cipher.encrypt(clear);
    QCOMPARE(sealed.size(), 3 * 256);
    // Byte 356 lies in the second block (256 to 511), which carries clear bytes 200 to 399; 250 of
    // the 450 bytes must remain.
    sealed[256 + 100] = char(sealed[256 + 100] ^ 0x5a);
    QCOMPARE(cipher.decrypt(sealed), clear.left(200) + clear.mid(400));
}

void CryptonTest::twoThreadsShareOneKeyHolder()
{
    const mauth::crypton cipher;
    const QByteArray clear = text(250);
    // Copied before any encryption, so neither object has used the keys yet when the threads
    // start.
    const mauth::crypton copy = cipher;
    QByteArray first;
    QByteArray second;
    // The first use loads the keys; both threads use the holder together.
    std::thread one([&] { first = cipher.decrypt(cipher.encrypt(clear)); });
    std::thread two([&] { second = copy.decrypt(copy.encrypt(clear)); });
    one.join();
    two.join();
    QCOMPARE(first, clear);
    QCOMPARE(second, clear);
}

void CryptonTest::keyStoreKeepsOnlyCiphertext()
{
    // The store's callbacks hold a reference to this hash, so it is declared first and outlives
    // them.
    QHash<QString, QByteArray> disk;
    using Store = mauth::obfuscator<mauth::mauth_crypto>;
    auto store = std::make_shared<const Store>(
        mauth::mauth_crypto(),
        [&disk](const QString &name) { return disk.value(name); },
        [&disk](const QString &name, const QByteArray &value) { disk.insert(name, value); });

    mauth::token stored;
    stored.access_token = QStringLiteral("access-secret");
    stored.refresh_token = QStringLiteral("refresh-secret");
    stored.expires_in = 300;
    stored.created_at = 1000;
    stored.expires_at = 1300;
    const QByteArray json = stored.to_json();
    const mauth::write_func write = Store::writer(store);
    const mauth::read_func read = Store::reader(store);
    write(QStringLiteral("mauth.token"), json);

    QCOMPARE(disk.keys(), QStringList{QStringLiteral("27d199acb9e415bf800a4eeceb683b7445d597ed")});
    const QByteArray onDisk =
        disk.value(QStringLiteral("27d199acb9e415bf800a4eeceb683b7445d597ed"));
    // Checked apart, because an empty value would also pass the whole-block check below.
    QVERIFY(!onDisk.isEmpty());
    QCOMPARE(onDisk.size() % 256, 0);
    QVERIFY(!onDisk.contains("access_token"));
    QVERIFY(!onDisk.contains("secret"));
    QCOMPARE(read(QStringLiteral("mauth.token")), json);
    // A name that was not written yields an empty value from the hash, which must read back as
    // empty, not as an error.
    QCOMPARE(read(QStringLiteral("mauth.registration")), QByteArray());
}

QTEST_GUILESS_MAIN(CryptonTest)
#include "tst_crypton.moc"

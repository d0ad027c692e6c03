/*
 * Tests a registry-like store that keeps its values in settings files. A key path is mapped to a
 * file by its first two levels below HKEY_CURRENT_USER\Software, and deeper levels become groups
 * inside that file. The slots check this mapping, the refusal of paths that do not fit it, and
 * then writing, reading and removing through the same static functions. They write real files
 * below XDG_CONFIG_HOME, which must be set before the program starts.
 */
#include "foundation/platform/registry.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paths_data();
    void paths();
    void invalidPaths_data();
    void invalidPaths();
    void valuesRoundTrip();
    void readBySettingsOfTheSameNames();
    void removeValueAndKey();
    void defaultValueAndNames();

private:
    QString m_config;
};

void TestRegistry::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Mivra"));
    QCoreApplication::setApplicationName(QStringLiteral("MivraWorld"));
    // Without the variable QSettings falls back to the user's own configuration folder, so the run
    // stops here.
    m_config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!m_config.isEmpty());
}

void TestRegistry::paths_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("file");
    QTest::newRow("application") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Mivra\\MivraWorld")
                                 << QStringLiteral("/Mivra/MivraWorld.conf");
    QTest::newRow("organisation") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Mivra")
                                  << QStringLiteral("/Mivra.conf");
    // Only Classes and CLSID reach the file name; {1a12} and Instance are groups inside it. The
    // fixed parts of the path match in any case.
    QTest::newRow("deeper key, any case")
        << QStringLiteral("hkey_current_user\\SOFTWARE\\Classes\\CLSID\\{1a12}\\Instance")
        << QStringLiteral("/Classes/CLSID.conf");
    QTest::newRow("slashes") << QStringLiteral("HKEY_CURRENT_USER/Software/Mivra/MivraWorld")
                             << QStringLiteral("/Mivra/MivraWorld.conf");
    QTest::newRow("helpers") << Registry::applicationKey()
                             << QStringLiteral("/Mivra/MivraWorld.conf");
}

void TestRegistry::paths()
{
    QFETCH(QString, key);
    QFETCH(QString, file);
    QCOMPARE(Registry::filePath(key), m_config + file);
}

void TestRegistry::invalidPaths_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("other hive") << QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Mivra");
    QTest::newRow("not software") << QStringLiteral("HKEY_CURRENT_USER\\Environment\\Mivra");
    // No level is left to name a file.
    QTest::newRow("software alone") << QStringLiteral("HKEY_CURRENT_USER\\Software");
    // Such a step would lead out of the configuration folder.
    QTest::newRow("parent step") << QStringLiteral("HKEY_CURRENT_USER\\Software\\..\\x");
    QTest::newRow("dot") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Mivra\\.");
    QTest::newRow("empty part") << QStringLiteral("HKEY_CURRENT_USER\\Software\\Mivra\\\\x");
    QTest::newRow("empty") << QString();
}

void TestRegistry::invalidPaths()
{
    QFETCH(QString, key);
    // Each function must refuse the path by itself: value() falls back to the given 42, and the
    // others return an empty result or false.
    QVERIFY(!Registry::open(key));
    QCOMPARE(Registry::filePath(key), QString());
    QVERIFY(!Registry::setValue(key, QStringLiteral("v"), 1));
    QCOMPARE(Registry::value(key, QStringLiteral("v"), 42).toInt(), 42);
    QVERIFY(!Registry::removeKey(key));
}

void TestRegistry::valuesRoundTrip()
{
    const QString key = Registry::softwareKey(QStringLiteral("Mivra\\MivraWorld\\win"));
    QVERIFY(Registry::setValue(key, QStringLiteral("use_desktop_scaling"), true));
    // 2 to the power of 40 does not fit in 32 bits, so a value cut to an int would show.
    QVERIFY(Registry::setValue(key, QStringLiteral("count"), qint64(1) << 40));
    // The length is given because the first byte is zero; without it the array would end up empty.
    QVERIFY(Registry::setValue(key, QStringLiteral("bytes"), QByteArray("\0\x01\xff", 3)));
    QVERIFY(Registry::contains(key, QStringLiteral("count")));
    QCOMPARE(Registry::value(key, QStringLiteral("use_desktop_scaling")).toString(),
             QStringLiteral("true"));
    QCOMPARE(Registry::value(key, QStringLiteral("count")).toLongLong(), qint64(1) << 40);
    QCOMPARE(Registry::value(key, QStringLiteral("bytes")).toByteArray(),
             QByteArray("\0\x01\xff", 3));
    QCOMPARE(Registry::value(key, QStringLiteral("absent"), QStringLiteral("d")).toString(),
             QStringLiteral("d"));
}

// A value under a deeper key is the value of the group path in the file of
// the first two levels, where a settings object of those names finds it.
void TestRegistry::readBySettingsOfTheSameNames()
{
    QVERIFY(
        Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{1a12}"),
                           QStringLiteral("System.IsPinnedToNameSpaceTree"),
                           1));
    QSettings classes(QStringLiteral("Classes"), QStringLiteral("CLSID"));
    QCOMPARE(classes.value(QStringLiteral("{1a12}/System.IsPinnedToNameSpaceTree")).toInt(), 1);

    QVERIFY(Registry::setValue(Registry::organizationKey(), QStringLiteral("switch"), false));
    // With an empty application name QSettings uses the organisation's own file, the one a single
    // level maps to.
    QSettings organization(QStringLiteral("Mivra"), QString());
    QCOMPARE(organization.value(QStringLiteral("switch")).toBool(), false);
    QCOMPARE(organization.fileName(), m_config + QStringLiteral("/Mivra.conf"));
}

void TestRegistry::removeValueAndKey()
{
    const QString base = Registry::softwareKey(QStringLiteral("Vendor\\App"));
    const QString one = base + QStringLiteral("\\one");
    const QString two = base + QStringLiteral("\\two");
    QVERIFY(Registry::setValue(one, QStringLiteral("a"), 1));
    QVERIFY(Registry::setValue(one, QStringLiteral("b"), 2));
    QVERIFY(Registry::setValue(two, QStringLiteral("a"), 3));
    QVERIFY(Registry::setValue(base, QStringLiteral("top"), 4));

    QVERIFY(Registry::removeValue(one, QStringLiteral("a")));
    // Removing what is not there counts as success.
    QVERIFY(Registry::removeValue(one, QStringLiteral("never there")));
    QVERIFY(!Registry::contains(one, QStringLiteral("a")));
    QVERIFY(Registry::contains(one, QStringLiteral("b")));

    // Takes the whole group but neither its sibling nor the value of the key above.
    QVERIFY(Registry::removeKey(one));
    QVERIFY(!Registry::contains(one, QStringLiteral("b")));
    QCOMPARE(Registry::value(two, QStringLiteral("a")).toInt(), 3);
    QCOMPARE(Registry::value(base, QStringLiteral("top")).toInt(), 4);

    // Removing a key takes the keys below it along, so the value under two goes as well.
    QVERIFY(Registry::removeKey(base));
    QVERIFY(!Registry::contains(two, QStringLiteral("a")));
    QVERIFY(!Registry::contains(base, QStringLiteral("top")));
}

void TestRegistry::defaultValueAndNames()
{
    const QString key = Registry::softwareKey(QStringLiteral("Vendor\\App\\Icon"));
    QVERIFY(Registry::setValue(key, QString(), QStringLiteral("prog,0")));
    // The empty name stands for the default value, which can be read under the name Default too.
    QCOMPARE(Registry::value(key, QString()).toString(), QStringLiteral("prog,0"));
    QCOMPARE(Registry::value(key, QStringLiteral("Default")).toString(), QStringLiteral("prog,0"));
    // A separator in a value name would be taken for a group step, so it is refused, and nothing
    // may be left under the first part.
    QVERIFY(!Registry::setValue(key, QStringLiteral("a/b"), 1));
    QVERIFY(!Registry::setValue(key, QStringLiteral("a\\b"), 1));
    QVERIFY(!Registry::contains(key, QStringLiteral("a")));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"

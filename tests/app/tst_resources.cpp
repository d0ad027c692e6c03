// Every file of every resource file of the program is reachable once the
// program's start has registered them, however the libraries were linked:
// a static build keeps a library's compiled resources only when they are
// asked for by name, and a picture it dropped shows as nothing at all.

#include "app/programresources.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// The ":/..." paths a resource file names, or an empty list with `error`
// set when it cannot be read.
QStringList resourcePaths(const QString &qrc, QString *error)
{
    QFile file(qrc);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QStringList paths;
    QString prefix;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("qresource")) {
            prefix = xml.attributes().value(QLatin1String("prefix")).toString();
            if (!prefix.endsWith(QLatin1Char('/')))
                prefix += QLatin1Char('/');
        } else if (xml.name() == QLatin1String("file")) {
            const QString alias = xml.attributes().value(QLatin1String("alias")).toString();
            const QString name = xml.readElementText();
            paths << QLatin1Char(':') + prefix + (alias.isEmpty() ? name : alias);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return paths;
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFileReachable_data();
    void everyFileReachable();
};

void ResourcesTest::initTestCase()
{
    initProgramResources();
}

void ResourcesTest::everyFileReachable_data()
{
    QTest::addColumn<QString>("qrc");
    const QDir sources(qEnvironmentVariable("MIVRA_SOURCE_DIR") + QStringLiteral("/resources"));
    const QStringList names = sources.entryList({QStringLiteral("*.qrc")}, QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << sources.filePath(name);
    // The resource files the build writes.
    const QStringList built =
        qEnvironmentVariable("MIVRA_BUILT_RESOURCES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QCOMPARE(built.size(), 2);
    for (const QString &path : built)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void ResourcesTest::everyFileReachable()
{
    QFETCH(QString, qrc);
    QString error;
    const QStringList paths = resourcePaths(qrc, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!paths.isEmpty());
    QStringList missing;
    for (const QString &path : paths) {
        if (!QFile::exists(path))
            missing << path;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(ResourcesTest)
#include "tst_resources.moc"

// The type icons: the table's paths at the sizes in use, the fallback for
// anything else, and every image the Browse view names being there.
#include "download/browse/mwmimetypes.h"
#include "support/logcapture.h"

#include <QImage>
#include <QTest>

// Two data-driven tests: iconFor checks the path and the trace line for chosen pairs of type and
// size, and everyNamedImageLoads opens the images behind the paths. Qt Test finds the rows of a
// slot through the function of the same name plus _data, so the two have to be renamed together.
class TestMimeIcons : public QObject
{
    Q_OBJECT

private slots:
    void iconFor_data();
    void iconFor();
    void everyNamedImageLoads_data();
    void everyNamedImageLoads();
};

void TestMimeIcons::iconFor_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("traced");

    QTest::newRow("pdf at 32") << "application/pdf" << 32 << ":/restore-ui/mime/pdf.png" << false;
    QTest::newRow("pdf at 128") << "application/pdf" << 128 << ":/restore-ui/mime/pdf.png" << false;
    QTest::newRow("video at 32") << "video/quicktime" << 32 << ":/restore-ui/mime/video.png"
                                 << false;
    // The type is in the table, yet 64 gives the fallback of that size and a trace line. At 32 and
    // 128 the same type gives pdf.png, whose path has no size folder.
    QTest::newRow("known type at 64")
        << "application/pdf" << 64 << ":/restore-ui/mime/64/empty.png" << true;
    QTest::newRow("empty type") << "" << 32 << ":/restore-ui/mime/32/empty.png" << true;
    QTest::newRow("unknown type at 128")
        << "application/x-unknown" << 128 << ":/restore-ui/mime/128/empty.png" << true;
    // Keys compare exactly.
    QTest::newRow("type in capitals")
        << "IMAGE/PNG" << 32 << ":/restore-ui/mime/32/empty.png" << true;
}

void TestMimeIcons::iconFor()
{
    QFETCH(QString, mime);
    QFETCH(int, size);
    QFETCH(QString, path);
    QFETCH(bool, traced);

    // The capture has to begin before the lookup, or its trace line would be missed.
    TestSupport::LogCapture log;
    QCOMPARE(mwMimeTypes::iconFor(mime, size), path);
    // With the empty type the line has two spaces before the size, as nothing stands between "for"
    // and 32.
    const QString line =
        QStringLiteral("TRACE MimeTypes - Did not find mime icon for %1 %2").arg(mime).arg(size);
    QCOMPARE(log.count(QStringLiteral("Did not find mime icon")), traced ? 1 : 0);
    // first() needs a list that is not empty, so the whole line is compared just where one was
    // expected.
    if (traced)
        QCOMPARE(log.matching(QStringLiteral("Did not find")).first(), line);
}

void TestMimeIcons::everyNamedImageLoads_data()
{
    QTest::addColumn<QString>("path");

    // Every type of the table, and the fallbacks of the sizes in use.
    const QStringList types = {
        "application/xml-dtd",
        "application/zip",
        "application/pdf",
        "application/msword",
        "application/vnd.ms-excel",
        "application/vnd.ms-powerpoint",
        "application/x-iwork-keynote-sffkey",
        "application/vnd.oasis.opendocument.text",
        "application/vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.presentation",
        "application/rtf",
        "application/octet-stream",
        "audio/ac3",
        "audio/mpeg",
        "audio/vnd.rn-realaudio",
        "audio/x-ms-wma",
        "audio/x-aiff",
        "image/gif",
        "image/jpeg",
        "image/png",
        "image/tif",
        "image/tiff",
        "image/vnd.microsoft.icon",
        "image/x-nikon-nef",
        "application/xhtml+xml",
        "text/css",
        "text/html",
        "text/javascript",
        "text/plain",
        "application/json",
        "text/xml",
        "video/mp4",
        "video/mpeg",
        "video/quicktime",
        "video/x-ms-wmv",
        "video/x-msvideo",
    };
    // A type added to the list or dropped from it needs this number changed too.
    QCOMPARE(types.size(), 36);
    QStringList paths;
    for (const QString &type : types) {
        // A path with /32/ in it is the fallback, so this stops at a listed type the table does
        // not know and names it.
        QVERIFY2(!mwMimeTypes::iconFor(type, 32).contains(QLatin1String("/32/")), qPrintable(type));
        paths << mwMimeTypes::iconFor(type, 32);
    }
    // An empty type matches nothing in the table, so these calls give 32/empty.png and
    // 128/empty.png.
    paths << mwMimeTypes::iconFor(QString(), 32) << mwMimeTypes::iconFor(QString(), 128);
    // The images no row names, and those of the tree's devices, roots and folders.
    for (const char *name : {"exec", "xml", "wordprocessing"})
        paths << QStringLiteral(":/restore-ui/mime/%1.png").arg(QLatin1String(name));
    for (const char *name :
         {"desktop", "laptop", "phone", "tablet", "cli", "photos", "archive", "trash"})
        paths << QStringLiteral(":/restore-ui/roots/%1.png").arg(QLatin1String(name));
    paths << QStringLiteral(":/restore-ui/folder/folder.png");
    // Several types may share one image; without this it would get a row for each of them.
    paths.removeDuplicates();
    for (const QString &path : qAsConst(paths)) {
        QTest::newRow(qPrintable(path)) << path;
        QString twice = path;
        twice.replace(QLatin1String(".png"), QLatin1String("@2x.png"));
        QTest::newRow(qPrintable(twice)) << twice;
    }
}

void TestMimeIcons::everyNamedImageLoads()
{
    QFETCH(QString, path);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // The double-resolution image is twice the size of its plain one.
    if (path.endsWith(QLatin1String("@2x.png"))) {
        QString plain = path;
        plain.replace(QLatin1String("@2x.png"), QLatin1String(".png"));
        // A plain image of 32 by 32 needs a double one of 64 by 64. A plain image that does not
        // load has size 0 by 0, so the comparison fails then too.
        QCOMPARE(image.size(), QImage(plain).size() * 2);
    }
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMimeIcons)
#include "tst_mimeicons.moc"

// The image loader and its on-disk cache against the test service: each
// image fetched once and kept, failures caching nothing, the originals held
// to their limit, hostile MD5s kept away from paths and indexes, and a cache
// whose writer was killed midway still whole.
#include "download/browse/imagecache.h"
#include "download/browse/imageloader.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/craftedpictures.h"
#include "support/logcapture.h"
#include "thumbnaildesk.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// Set in the environment of the child that stores originals until killed.
const char StoreLoopVariable[] = "MIVRA_TEST_STORE_LOOP";

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray picture(const char *format, const QColor &colour)
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The highest resident memory of the process while fn runs, above what it
// had when fn started, in MiB (the kernel's high-water mark, reset first).
template<typename Fn>
qint64 peakGrowthMiB(Fn fn)
{
    auto statusKiB = [](const QByteArray &field) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
        }
        return qint64(-1);
    };
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const qint64 start = statusKiB("VmRSS:");
    fn();
    return (statusKiB("VmHWM:") - start) / 1024;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A sparse file of that size: the cache counts sizes, the disk keeps none.
bool writeSparse(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(bytes);
}

bool hiddenFileUnder(const QString &folder)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (QFileInfo(files.next()).fileName().startsWith(QLatin1Char('.')))
            return true;
    }
    return false;
}

// The child's work: stores 2 MiB originals, each named by its MD5, until it
// is killed (or has stored 60).
int storeUntilKilled(const QString &base)
{
    ImageCache cache(base);
    for (int i = 0; i < 60; ++i) {
        QByteArray bytes(int(2 * MiB), char('a' + i % 26));
        bytes.replace(0, 4, QByteArray::number(i).rightJustified(4, '0'));
        cache.store(md5Of(bytes), OR, bytes);
    }
    return 0;
}

} // namespace

class TestThumbnailCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fetchesEachImageOnce();
    void failedRequestCachesNothing_data();
    void failedRequestCachesNothing();
    void bodyThatIsNoPictureIsCached();
    void indexLinesAndRemoval();
    void originals_data();
    void originals();
    void originalsDecodeByContent_data();
    void imageBudget_data();
    void imageBudget();
    void originalsDecodeByContent();
    void hostileMd5s_data();
    void hostileMd5s();
    void killedWriterLeavesWholeImages();
    void logLines();
    void imageFiles_data();
    void imageFiles();

private:
    QString cacheFile(const QString &relative) const
    {
        return m_dir->path() + QStringLiteral("/THUMBCACHE/") + relative;
    }
    QString imagePath(const char *folder, const QString &md5) const
    {
        return cacheFile(QStringLiteral("%1/%2/%3").arg(QLatin1String(folder), md5.left(2), md5));
    }

    ThumbnailDesk m_desk; // outlives the service, whose route calls it
    ServiceFixture m_fixture;
    MNetworkAccessManager m_manager;
    std::unique_ptr<QTemporaryDir> m_dir; // the application-data folder of one test
};

void TestThumbnailCache::initTestCase()
{
    QVERIFY(m_fixture.start());
    m_desk.install(m_fixture.service);
}

void TestThumbnailCache::init()
{
    m_fixture.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestThumbnailCache::fetchesEachImageOnce()
{
    RemoteImage a{picture("JPG", Qt::red), {}, {}};
    RemoteImage b{{}, picture("JPG", Qt::green), {}};
    RemoteImage c{{}, {}, picture("PNG", Qt::blue)};
    m_desk.serve(QStringLiteral("/anna/pics/a.jpg"), a);
    m_desk.serve(QStringLiteral("/anna/pics/b.jpg"), b);
    m_desk.serve(QStringLiteral("/anna/pics/c.png"), c);
    const QString md5A = md5Of(a.small), md5B = md5Of(b.large), md5C = md5Of(c.original);

    {
        ImageLoader loader(m_dir->path(), &m_manager);
        QSignalSpy got(&loader, &ImageLoader::gotImage);
        QSignalSpy original(&loader, &ImageLoader::originalLoaded);
        loader.loadImage(QStringLiteral("/anna/pics/a.jpg"), md5A, WS);
        loader.loadImage(QStringLiteral("/anna/pics/b.jpg"), md5B, WL);
        loader.loadImage(QStringLiteral("/anna/pics/c.png"), md5C, OR);
        QTRY_COMPARE_WITH_TIMEOUT(got.count() + original.count(), 3, 30000);
        QCOMPARE(original.count(), 1);
        QCOMPARE(original.first().first().toString(), QStringLiteral("/anna/pics/c.png"));

        QHash<QString, QByteArray> targets;
        for (const RecordedRequest &request : m_fixture.service.requests()) {
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
            targets.insert(QString::fromUtf8(request.path), request.rawQuery());
        }
        QCOMPARE(targets.size(), 3);
        const auto query = [&](const char *path) {
            return QUrlQuery(QString::fromLatin1(targets.value(QLatin1String(path))));
        };
        QCOMPARE(query("/mfs/anna/pics/a.jpg").queryItemValue("mode"), QStringLiteral("thumb"));
        QCOMPARE(query("/mfs/anna/pics/a.jpg").queryItemValue("ts"), QStringLiteral("WS"));
        QCOMPARE(query("/mfs/anna/pics/b.jpg").queryItemValue("ts"), QStringLiteral("WL"));
        QCOMPARE(query("/mfs/anna/pics/c.png").queryItemValue("mode"), QStringLiteral("bin"));
        QVERIFY(!query("/mfs/anna/pics/c.png").hasQueryItem("ts"));

        QCOMPARE(readAll(imagePath("cS", md5A)), a.small);
        QCOMPARE(readAll(imagePath("cL", md5B)), b.large);
        QCOMPARE(readAll(imagePath("cO", md5C)), c.original);
        QCOMPARE(readAll(cacheFile("s")), md5A.toLatin1() + '\n');
        QCOMPARE(readAll(cacheFile("l")), md5B.toLatin1() + '\n');
        QCOMPARE(readAll(cacheFile("o")), md5C.toLatin1() + '\n');
        QVERIFY(!loader.icon(md5A, WS).isNull());
    }

    // A loader of a later run asks the service for none of them, and answers
    // on the next turn of the event loop, the original with gotImage too.
    m_fixture.service.clearRequests();
    ImageLoader again(m_dir->path(), &m_manager);
    QSignalSpy got(&again, &ImageLoader::gotImage);
    QSignalSpy original(&again, &ImageLoader::originalLoaded);
    QVERIFY(again.isCached(md5A, WS) && again.isCached(md5B, WL) && again.isCached(md5C, OR));
    again.loadImage(QStringLiteral("/anna/pics/a.jpg"), md5A, WS);
    again.loadImage(QStringLiteral("/anna/pics/b.jpg"), md5B, WL);
    again.loadImage(QStringLiteral("/anna/pics/c.png"), md5C, OR);
    QCOMPARE(got.count(), 0);
    QTRY_COMPARE(got.count(), 3);
    QCOMPARE(got.at(2), QVariantList({QStringLiteral("/anna/pics/c.png"), md5C}));
    QCOMPARE(original.count(), 0);
    QCOMPARE(m_fixture.service.requestCount(), 0);
}

// A failed ask caches nothing, so that the next one fetches again.
void TestThumbnailCache::failedRequestCachesNothing_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("serverError");
    QTest::newRow("thumbnail answered 500") << int(WS) << true;
    QTest::newRow("original answered 500") << int(OR) << true;
    // The original is the file itself: bytes of another MD5 are not it.
    QTest::newRow("original with another MD5") << int(OR) << false;
}

void TestThumbnailCache::failedRequestCachesNothing()
{
    QFETCH(int, size);
    QFETCH(bool, serverError);
    const QByteArray bytes = picture("JPG", Qt::yellow);
    const RemoteImage image{bytes, bytes, bytes};
    const QString md5 = md5Of(bytes);
    const QString uri = QStringLiteral("/anna/pics/flaky.jpg");
    if (serverError) {
        m_desk.serve(uri, image);
        m_fixture.service.setFault(QStringLiteral("/mfs") + uri,
                                   Fault::status(500, Reply::errorBody(500, "Internal")).times(1));
    } else {
        m_desk.serve(uri, RemoteImage{{}, {}, bytes.left(bytes.size() / 2)});
    }

    ImageLoader loader(m_dir->path(), &m_manager);
    QSignalSpy got(&loader, &ImageLoader::gotImage);
    QSignalSpy original(&loader, &ImageLoader::originalLoaded);
    QSignalSpy failed(&loader, &ImageLoader::errorLoadingImage);
    loader.loadImage(uri, md5, ImageSize(size));
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.first().at(1).toString(), md5);
    QVERIFY(!failed.first().at(2).toString().isEmpty());
    QVERIFY(!loader.isCached(md5, ImageSize(size)));
    QVERIFY(!QFile::exists(imagePath(size == OR ? "cO" : "cS", md5)));

    m_desk.serve(uri, image);
    loader.loadImage(uri, md5, ImageSize(size));
    QTRY_COMPARE_WITH_TIMEOUT(got.count() + original.count(), 1, 30000);
    QVERIFY(loader.isCached(md5, ImageSize(size)));
    QCOMPARE(readAll(imagePath(size == OR ? "cO" : "cS", md5)), bytes);
    QCOMPARE(m_fixture.service.requestCount(), 2);
    QCOMPARE(failed.count(), 1);
}

void TestThumbnailCache::bodyThatIsNoPictureIsCached()
{
    const QByteArray html("<html><body>Sign in first</body></html>");
    m_desk.serve(QStringLiteral("/anna/pics/page.jpg"), RemoteImage{html, {}, {}, "text/html"});
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");

    ImageLoader loader(m_dir->path(), &m_manager);
    QSignalSpy got(&loader, &ImageLoader::gotImage);
    loader.loadImage(QStringLiteral("/anna/pics/page.jpg"), md5, WS);
    QVERIFY(got.wait(30000));
    QVERIFY(loader.isCached(md5, WS));
    QCOMPARE(readAll(imagePath("cS", md5)), html);
    QVERIFY(loader.icon(md5, WS).isNull());
    QVERIFY(loader.pixmap(md5, WS, QSize(32, 32)).isNull());
}

void TestThumbnailCache::indexLinesAndRemoval()
{
    const QString a(32, QLatin1Char('a')), b(32, QLatin1Char('b')), c(32, QLatin1Char('c'));
    const QByteArray jpeg = picture("JPG", Qt::gray);
    {
        ImageCache cache(m_dir->path());
        cache.store(a, WS, jpeg);
        cache.store(a, WS, jpeg);
        cache.store(b, WS, jpeg);
        QCOMPARE(readAll(cacheFile("s")),
                 QByteArray(32, 'a') + '\n' + QByteArray(32, 'a') + '\n' + QByteArray(32, 'b')
                     + '\n');
    }
    ImageCache cache(m_dir->path());
    QVERIFY(cache.isCached(a, WS) && cache.isCached(b, WS));
    // Two lines were one entry: after its removal nothing of it is left.
    cache.remove(a, WS);
    QVERIFY(!cache.isCached(a, WS));
    QCOMPARE(readAll(cacheFile("s")), QByteArray(32, 'b') + '\n');
    cache.store(c, WS, jpeg);
    QCOMPARE(readAll(cacheFile("s")), QByteArray(32, 'b') + '\n' + QByteArray(32, 'c') + '\n');
    QVERIFY(ImageCache(m_dir->path()).isCached(c, WS));
}

// Caches seeded with originals of the given sizes in MiB (-1: listed, file
// missing), then an action; which of them are left, on disk and in "o".
void TestThumbnailCache::originals_data()
{
    QTest::addColumn<QList<int>>("seeded");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("left");

    // Past 200 MiB in index order at start-up: the newer ones go.
    QTest::newRow("five of 60 MiB at start-up")
        << QList<int>{60, 60, 60, 60, 60} << "none" << QList<int>{0, 1, 2};
    // The missing one leaves the list; the oldest real one is purged.
    QTest::newRow("missing file at the head")
        << QList<int>{-1, 60, 60, 60, 60} << "add 1" << QList<int>{2, 3, 4};
    QTest::newRow("missing file, later purges still run")
        << QList<int>{-1, 60, 60, 60, 60, 60} << "add 2" << QList<int>{3, 4, 5};
    QTest::newRow("removal deletes the file")
        << QList<int>{60, 60} << "remove first" << QList<int>{1};
}

void TestThumbnailCache::originals()
{
    QFETCH(QList<int>, seeded);
    QFETCH(QString, action);
    QFETCH(QList<int>, left);

    QStringList md5s;
    QByteArray index;
    // "add N": the last N are stored while the cache runs.
    const int added = action.startsWith(QLatin1String("add ")) ? action.mid(4).toInt() : 0;
    const int listedAtStart = seeded.size() - added;
    for (int i = 0; i < seeded.size(); ++i) {
        md5s << md5Of(QByteArray::number(i));
        if (seeded.at(i) >= 0)
            QVERIFY(writeSparse(imagePath("cO", md5s.last()), seeded.at(i) * MiB));
        if (i < listedAtStart)
            index += md5s.last().toLatin1() + '\n';
    }
    QVERIFY(writeAll(cacheFile("o"), index));

    ImageCache cache(m_dir->path());
    for (int i = listedAtStart; i < seeded.size(); ++i)
        cache.addToIndex(md5s.at(i), OR);
    if (action == QLatin1String("remove first"))
        cache.remove(md5s.first(), OR);

    QByteArray expectedIndex;
    for (int i = 0; i < seeded.size(); ++i) {
        const bool kept = left.contains(i);
        QCOMPARE(QFile::exists(imagePath("cO", md5s.at(i))), kept && seeded.at(i) >= 0);
        QCOMPARE(cache.isCached(md5s.at(i), OR), kept);
        if (kept)
            expectedIndex += md5s.at(i).toLatin1() + '\n';
    }
    QCOMPARE(readAll(cacheFile("o")), expectedIndex);
}

// Originals come in whatever format the file has; the reader tells it from
// the content.
void TestThumbnailCache::originalsDecodeByContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("PNG") << picture("PNG", Qt::magenta) << QSize(12, 8);
    QTest::newRow("BMP") << picture("BMP", Qt::magenta) << QSize(12, 8);
    QTest::newRow("TIFF") << picture("TIFF", Qt::magenta) << QSize(12, 8);
    QTest::newRow("JPEG") << picture("JPG", Qt::magenta) << QSize(12, 8);
    // One white pixel (Qt writes no GIF).
    QTest::newRow("GIF") << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                       "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                       "\x01\x00\x00\x02\x02D\x01\x00;",
                                       43)
                         << QSize(12, 12);
}

void TestThumbnailCache::imageBudget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal"); // the start of each refusal's line; empty: decoded
    QTest::addColumn<QSize>("shown"); // the pixmap asked for at 800x600; when not refused
    const QString tooLarge = QStringLiteral("Refused an image of 20000x20000 pixels");
    QTest::newRow("20000x20000 pixels in a small PNG")
        << blankPng(20000, 20000) << tooLarge << QSize();
    QTest::newRow("20000x20000 pixels, truncated")
        << blankPng(20000, 20000, true) << tooLarge << QSize();
    QTest::newRow("4000x3000 pixels: scaled while decoded")
        << blankPng(4000, 3000) << QString() << QSize(800, 600);
    QTest::newRow("2000x2000 pixels, truncated")
        << blankPng(2000, 2000, true) << QString() << QSize();
    // The icon file's header says 256x256; the PNG inside is decoded whole.
    QTest::newRow("20000x20000 pixels of PNG in an icon file")
        << inIco(blankPng(20000, 20000)) << QStringLiteral("Refused an image in the ico format")
        << QSize();
    // At the pixel budget, but 8 bytes a pixel: 512 MiB.
    QTest::newRow("8192x8192 pixels of 16-bit RGBA")
        << blankPng(8192, 8192, false, 16, 6)
        << QStringLiteral("Refused an image of 8192x8192 pixels") << QSize();
    // 16-bit RGBA is premultiplied in a copy of the whole picture before it
    // is scaled: 256 MiB decoded take 512 MiB.
    QTest::newRow("5792x5792 pixels of 16-bit RGBA, scaled")
        << blankPng(5792, 5792, false, 16, 6)
        << QStringLiteral("Refused an image of 5792x5792 pixels") << QSize();
    QTest::newRow("2896x2172 pixels of 16-bit RGBA, scaled")
        << blankPng(2896, 2172, false, 16, 6) << QString() << QSize(800, 600);
    // The decoder reads a whole tile at a time, whatever the picture's size:
    // 768 MiB for 16x16 pixels.
    QTest::newRow("16x16 pixels in one tile of 16384x16384")
        << tiledTiff(16, 16, 16384, 16384) << QStringLiteral("Refused an image of 16x16 pixels")
        << QSize();
    QTest::newRow("4096x3072 pixels in tiles of 512x512: scaled")
        << tiledTiff(4096, 3072, 512, 512) << QString() << QSize(800, 600);
    // LZMA sizes its window from its own stream, which the header does not bound.
    QTest::newRow("TIFF compressed with LZMA")
        << tiledTiff(64, 64, 64, 64, 3, 34925)
        << QStringLiteral("Refused an image in the tiff format: its compression 34925") << QSize();
    // A progressive JPEG keeps every block's coefficients, two bytes a
    // sample of each component, whatever it is scaled to: 192 MiB at the
    // pixel limit with the colour sampled at half the size, 384 MiB with
    // three components at full size, 512 MiB with four.
    QTest::newRow("8192x8192 pixels of progressive JPEG, 4:2:0")
        << progressiveJpeg(8192, 8192, {0x22, 0x11, 0x11}) << QString() << QSize(600, 600);
    QTest::newRow("8192x8192 pixels of progressive JPEG, 4:4:4")
        << progressiveJpeg(8192, 8192, {0x11, 0x11, 0x11})
        << QStringLiteral("Refused an image of 8192x8192 pixels") << QSize();
    QTest::newRow("8192x8192 pixels of progressive CMYK JPEG")
        << progressiveJpeg(8192, 8192, {0x11, 0x11, 0x11, 0x11})
        << QStringLiteral("Refused an image of 8192x8192 pixels") << QSize();
}

// Pictures from the service (a shared folder's original, or a thumbnail a
// hostile service sends) are decoded within a budget: one past 64
// megapixels or 256 MiB to decode (the picture as decoded, the decoder's
// whole tile or strip or its coefficients of every block, the copies
// scaling makes) is refused from its header (a placeholder tile is shown,
// no icon), and so is a container whose header does not give the size of
// the picture inside or a compression whose header does not bound its
// buffers; a large one is scaled while decoded, a truncated one shows what
// could be read or nothing; the memory of the process stays within the
// budget's 256 MiB (320 MiB with the sanitizer's shadow and the file read).
void TestThumbnailCache::imageBudget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QFETCH(QSize, shown);
    TestSupport::LogCapture log;
    ImageCache cache(m_dir->path());
    const QString md5 = md5Of(bytes);
    cache.store(md5, OR, bytes);
    cache.store(md5, WL, bytes);
    QPixmap pixmap;
    QIcon icon;
    const qint64 peak = peakGrowthMiB([&] {
        pixmap = cache.pixmap(md5, OR, QSize(800, 600));
        icon = cache.icon(md5, WL);
    });
    qInfo("%s: peak resident memory growth %lld MiB", QTest::currentDataTag(), peak);
    QVERIFY2(peak >= 0 && peak < 320, qPrintable(QString::number(peak)));
    if (!refusal.isEmpty()) {
        QCOMPARE(log.count(refusal), 2);
        QVERIFY(!pixmap.isNull());
        QVERIFY(pixmap.width() <= 800 && pixmap.height() <= 600);
        QVERIFY(icon.isNull());
    } else if (shown.isValid()) {
        QCOMPARE(pixmap.size(), shown);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes().value(0), shown.scaled(1024, 1024, Qt::KeepAspectRatio));
    }
}

void TestThumbnailCache::originalsDecodeByContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, shown);
    QVERIFY(!bytes.isEmpty());
    const QString uri =
        QStringLiteral("/anna/pics/photo-") + QString::fromLatin1(QTest::currentDataTag());
    m_desk.serve(uri, RemoteImage{{}, {}, bytes});
    const QString md5 = md5Of(bytes);

    ImageLoader loader(m_dir->path(), &m_manager);
    QSignalSpy loaded(&loader, &ImageLoader::originalLoaded);
    loader.loadImage(uri, md5, OR);
    QVERIFY(loaded.wait(30000));
    const QPixmap pixmap = loader.pixmap(md5, OR, QSize(12, 12));
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size(), shown);
    QVERIFY(!loader.icon(md5, OR).isNull());
}

void TestThumbnailCache::hostileMd5s_data()
{
    QTest::addColumn<QString>("md5");
    QTest::newRow("path") << "../../evil";
    QTest::newRow("line break") << "ab\ncd";
    QTest::newRow("33 characters") << "0123456789abcdef0123456789abcdef0";
    QTest::newRow("not hexadecimal") << "0123456789abcdef0123456789abcdeg";
}

void TestThumbnailCache::hostileMd5s()
{
    QFETCH(QString, md5);
    const QString good(32, QLatin1Char('d'));
    const QString base = m_dir->path() + QStringLiteral("/app");
    // The index also holds the same bad lines: they name nothing at load.
    const QByteArray seeded = good.toLatin1() + '\n' + md5.toUtf8() + '\n';
    QVERIFY(writeAll(base + QStringLiteral("/THUMBCACHE/s"), seeded));
    QVERIFY(writeAll(base + QStringLiteral("/THUMBCACHE/o"), seeded));
    m_desk.serve(QStringLiteral("/anna/pics/evil.jpg"), RemoteImage{"evil", "evil", "evil"});

    ImageLoader loader(base, &m_manager);
    QSignalSpy failed(&loader, &ImageLoader::errorLoadingImage);
    for (const ImageSize size : {WS, WL, OR}) {
        loader.loadImage(QStringLiteral("/anna/pics/evil.jpg"), md5, size);
        QCOMPARE(failed.count(), int(size) - 1); // never inside the call
        QVERIFY(failed.wait(10000));
        QVERIFY(!loader.isCached(md5, size));
        QVERIFY(loader.icon(md5, size).isNull());
        QVERIFY(loader.removeFromCache(md5, size));
    }
    ImageCache cache(base);
    for (const ImageSize size : {WS, WL, OR}) {
        cache.store(md5, size, "evil");
        cache.addToIndex(md5, size);
        cache.remove(md5, size);
        QVERIFY(cache.path_from_md5_and_size(md5, size).isEmpty());
    }
    QVERIFY(cache.isCached(good, WS));

    QCOMPARE(m_fixture.service.requestCount(), 0);
    QCOMPARE(readAll(base + QStringLiteral("/THUMBCACHE/s")), seeded);
    QCOMPARE(readAll(base + QStringLiteral("/THUMBCACHE/o")), seeded);
    QVERIFY(!QFile::exists(base + QStringLiteral("/THUMBCACHE/l")));
    QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QVERIFY2(path == base + QStringLiteral("/THUMBCACHE/s")
                     || path == base + QStringLiteral("/THUMBCACHE/o"),
                 qPrintable(path));
    }
}

void TestThumbnailCache::killedWriterLeavesWholeImages()
{
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(StoreLoopVariable), m_dir->path());
    writer.setProcessEnvironment(environment);
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(writer.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(cacheFile("o")).count('\n') >= 4, 120000);
    // Killed in the middle of a store: while an image is being written
    // under its hidden name.
    QElapsedTimer watch;
    watch.start();
    while (!hiddenFileUnder(cacheFile("cO")) && watch.elapsed() < 60000) {
    }
    writer.kill();
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

    // No file under an MD5 name is cut short: each holds the bytes it is named by.
    int images = 0;
    QDirIterator files(cacheFile("cO"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = QFileInfo(files.next()).fileName();
        if (ImageCache::key(name).isEmpty())
            continue; // a hidden temporary sibling
        QCOMPARE(md5Of(readAll(files.filePath())), name);
        ++images;
    }
    QVERIFY(images >= 4);

    // A restarted cache holds every image listed, each whole.
    ImageCache restarted(m_dir->path());
    const QList<QByteArray> listed = readAll(cacheFile("o")).split('\n');
    int whole = 0;
    for (const QByteArray &line : listed) {
        const QString md5 = ImageCache::key(QString::fromLatin1(line));
        if (md5.isEmpty())
            continue;
        QVERIFY(restarted.isCached(md5, OR));
        QCOMPARE(md5Of(readAll(imagePath("cO", md5))), md5);
        ++whole;
    }
    QVERIFY(whole >= 4);
}

void TestThumbnailCache::logLines()
{
    const QString md5(32, QLatin1Char('e'));
    LogCapture log;
    ImageCache cache(m_dir->path());
    QCOMPARE(log.matching(QStringLiteral("IMAGELOADER")),
             QStringList(
                 QStringLiteral("TRACE IMAGELOADER - Loaded image cache from %1/THUMBCACHE ")
                     .arg(m_dir->path())));
    log.clear();
    // No index was ever opened for the large thumbnails.
    cache.remove(md5, WL);
    QCOMPARE(log.lines(),
             QStringList(
                 QStringLiteral("ERROR IMAGELOADER - Invalid WLcache entry when no cache :S ")
                 + md5));
    log.clear();
    QVERIFY(cache.path_from_md5_and_size(md5, ImageSize(7)).isEmpty());
    QCOMPARE(log.count(QStringLiteral("ERROR IMAGELOADER - Illegal size in path_from_md5_size")),
             1);
    log.clear();
    QVERIFY(cache.icon(md5, ImageSize(7)).isNull());
    QVERIFY(cache.pixmap(md5, WS, QSize(8, 8)).isNull());
    QCOMPARE(log.count(QStringLiteral("ERROR IMAGELOADER - Could not open file for pixmap ")), 1);
}

void TestThumbnailCache::imageFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("image");
    QTest::newRow("upper-case JPG") << "IMG_0001.JPG" << true;
    QTest::newRow("upper-case MOV") << "clip.MOV" << true;
    QTest::newRow("raw photo") << "dsc.cr2" << true;
    QTest::newRow("archive") << "backup.tar.gz" << false;
    QTest::newRow("ending in a dot") << "photo.jpg." << false;
    QTest::newRow("no dot") << "README" << false;
    // Without a dot the whole name is the extension.
    QTest::newRow("named png") << "png" << true;
    QTest::newRow("empty") << "" << false;
}

void TestThumbnailCache::imageFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, image);
    QCOMPARE(ImageLoader::isImageFile(name), image);
}

int main(int argc, char **argv)
{
    const QString storeLoop = qEnvironmentVariable(StoreLoopVariable);
    if (!storeLoop.isEmpty()) {
        QCoreApplication app(argc, argv);
        return storeUntilKilled(storeLoop);
    }
    QGuiApplication app(argc, argv);
    TestThumbnailCache test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_thumbnailcache.moc"

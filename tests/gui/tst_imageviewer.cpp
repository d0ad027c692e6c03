// The full-screen image viewer over the Browse tree model, with pictures
// from the test service: what it shows for each state of the cache, which
// originals it fetches (its own and its neighbours', only for still images
// of bounded size), how it closes, and screenshots of its states.
#include "download/browse/imageloader.h"
#include "download/browse/treemodel.h"
#include "gui/browse/mfullscreenimageviewer.h"
#include "gui/windowtesting.h"
#include "picturedesk.h"
#include "support/modeltester.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {

// The test service and its faults use the path with this leading slash. The image loader takes it
// without, hence Desk.mid(1) in cache().
const QString Desk = QStringLiteral("/anna/Desk/");
// No original is gray, so the colour in the middle of the viewer tells whether a thumbnail or an
// original is on screen.
const QColor ThumbnailColour(Qt::gray);

// A picture unique to its colour and seed, so that every test has md5s of
// its own in the process-wide cache.
QByteArray picture(const QColor &colour, int seed)
{
    // The same colours come back in every test, so it is the width that makes the bytes differ:
    // seed 1 gives 161 by 90 pixels, seed 2 gives 162 by 90.
    return PictureDesk::picture(colour, QSize(160 + seed, 90));
}

struct Remote
{
    QString name;
    // The size announced in the listing, not the length of the picture served.
    qint64 size;
    QString md5; // of the original
};

} // namespace

class TestImageViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cacheStates_data();
    void cacheStates();
    void thumbnailOnly_data();
    void thumbnailOnly();
    void outlivesModel();
    void closing_data();
    void closing();

private:
    // Opens the Desk device on a.jpg, the shown name and c.jpg, served with
    // grey large thumbnails and coloured originals; answers the shown index.
    QModelIndex openDesk(const QString &shown, qint64 shownSize = 2048);
    // Asks the loader for a picture and waits until it is cached.
    void cache(const Remote &file, ImageSize size);
    int requests(const QString &name, const QString &mode) const;
    MFullScreenImageViewer *open(const QModelIndex &index);
    QColor shownColour() const;

    PictureDesk::Service m_service;
    std::unique_ptr<treeModel> m_model;
    QHash<QString, Remote> m_files;
    // Becomes null by itself once the viewer is deleted, so cleanup() may delete it whether or not
    // a test has closed it.
    QPointer<MFullScreenImageViewer> m_viewer;
    // Not reset between tests: the image cache lasts as long as the process, and a repeated seed
    // would find pictures of an earlier test in it.
    int m_seed = 0;
};

void TestImageViewer::initTestCase()
{
    QVERIFY(m_service.start());
}

void TestImageViewer::init()
{
    m_model = m_service.makeModel();
    TestSupport::attachModelTester(m_model.get());
    m_files.clear();
}

// The viewer was given the model's index and item, so it goes before the model.
void TestImageViewer::cleanup()
{
    delete m_viewer;
    m_model.reset();
}

// Serves three pictures, lists them in a folder answer with matching md5s, and feeds that answer
// to the model as if it had been fetched.
QModelIndex TestImageViewer::openDesk(const QString &shown, qint64 shownSize)
{
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue};
    QByteArray xml = "<folder name=\"Desk\"><files>";
    int i = 0;
    for (const QString &name : {QStringLiteral("a.jpg"), shown, QStringLiteral("c.jpg")}) {
        // The colour follows the position: a.jpg is red, the shown file dark green and c.jpg blue.
        // Original and thumbnail share a seed and differ by colour.
        const QByteArray original = picture(colours[i++], ++m_seed);
        const QByteArray large = picture(ThumbnailColour, m_seed);
        m_service.desk.serve(Desk + name, RemoteImage{{}, large, original});
        // Only the shown file takes the given size, and only in the listing. This lets a test
        // announce 200 MB while a tiny picture is served.
        const Remote file{name, name == shown ? shownSize : 2048, PictureDesk::md5Of(original)};
        m_files.insert(name, file);
        xml += "<file name=\"" + name.toUtf8()
               + "\"><currentRevision><number>1</number><state>COMPLETED</state><size>"
               + QByteArray::number(file.size) + "</size><md5>" + file.md5.toUtf8()
               + "</md5></currentRevision></file>";
    }
    const MWFolder listing = PictureDesk::readListing(xml + "</files></folder>");
    QModelIndex desk;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->index(row, 0).data().toString() == QLatin1String("Desk"))
            desk = m_model->index(row, 0);
    }
    m_model->updateFolder(m_model->itemAt(desk), desk, listing);
    return m_model->index(2, 0, desk); // after ".." and a.jpg
}

void TestImageViewer::cache(const Remote &file, ImageSize size)
{
    ImageLoader *loader = treeModel::imageLoader();
    // Both sizes are looked up by the md5 of the original, so the size has to be part of every
    // request to tell them apart.
    loader->loadImage(Desk.mid(1) + file.name, file.md5, size);
    QTRY_VERIFY_WITH_TIMEOUT(loader->isCached(file.md5, size), 30000);
}

int TestImageViewer::requests(const QString &name, const QString &mode) const
{
    return m_service.requests(name, QStringLiteral("mode"), mode);
}

MFullScreenImageViewer *TestImageViewer::open(const QModelIndex &index)
{
    m_viewer = new MFullScreenImageViewer(index, m_model.get(), m_model->itemAt(index));
    m_viewer->resize(640, 360);
    m_viewer->show();
    return m_viewer;
}

// Reads the middle pixel of the label's pixmap. Without a pixmap the image is null and the answer
// is an invalid QColor, which cacheStates() uses to check that no picture is shown yet.
QColor TestImageViewer::shownColour() const
{
    auto *label = m_viewer->findChild<QLabel *>(QStringLiteral("iconLabel"));
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The columns say what is put in the cache before the viewer opens. Rows with the original cached
// end early in the test; the others go on to the neighbours.
void TestImageViewer::cacheStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("originalCached");
    QTest::addColumn<bool>("thumbnailCached");
    QTest::newRow("original cached") << "b.jpg" << true << true;
    QTest::newRow("only the thumbnail cached") << "b.jpg" << false << true;
    QTest::newRow("nothing cached") << "b.jpg" << false << false;
    QTest::newRow("png original") << "b.png" << false << false;
}

void TestImageViewer::cacheStates()
{
    QFETCH(QString, name);
    QFETCH(bool, originalCached);
    QFETCH(bool, thumbnailCached);
    const QModelIndex shown = openDesk(name);
    if (thumbnailCached)
        cache(m_files[name], WL);
    if (originalCached)
        cache(m_files[name], OR);
    // cache() has made requests of its own for this name; dropping them lets the counts below
    // start at zero.
    m_service.fixture.service.clearRequests();
    // With nothing cached the loading dots are on screen while the file's
    // pictures come: held back a second each, so that a loaded machine, whose
    // first look may come only after a fast reply, still sees them.
    if (!thumbnailCached)
        m_service.fixture.service.setFault(QStringLiteral("/mfs") + Desk + name,
                                           Fault::delay(1000).times(2));

    MFullScreenImageViewer *viewer = open(shown);
    auto *label = viewer->findChild<QLabel *>(QStringLiteral("iconLabel"));
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    if (originalCached) {
        QTRY_COMPARE(shownColour(), QColor(Qt::darkGreen));
        // Gives a request already queued in the event loop the chance to go out before the counts
        // are expected to be zero.
        QCoreApplication::processEvents();
        QCOMPARE(requests(name, QStringLiteral("bin")), 0);
        QCOMPARE(requests(name, QStringLiteral("thumb")), 0);
        return;
    }
    if (thumbnailCached) {
        QTRY_COMPARE(shownColour(), ThumbnailColour);
        QVERIFY(WindowTesting::saveScreenshot(viewer, QStringLiteral("imageviewer-thumbnail")));
    } else {
        // The loading dots are label text that starts with a space, shown in place of a pixmap.
        QTRY_VERIFY(label->text().startsWith(QLatin1Char(' ')));
        QVERIFY(shownColour() == QColor());
        QVERIFY(WindowTesting::saveScreenshot(viewer, QStringLiteral("imageviewer-dots")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(), QColor(Qt::darkGreen), 30000);
    QCOMPARE(requests(name, QStringLiteral("bin")), 1);
    QVERIFY(WindowTesting::saveScreenshot(viewer, QStringLiteral("imageviewer-original-") + tag));

    // Then both neighbours, once each.
    ImageLoader *loader = treeModel::imageLoader();
    for (const QString &neighbour : {QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}) {
        QTRY_VERIFY_WITH_TIMEOUT(loader->isCached(m_files[neighbour].md5, OR), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(loader->isCached(m_files[neighbour].md5, WL), 30000);
        QCOMPARE(requests(neighbour, QStringLiteral("bin")), 1);
        QCOMPARE(requests(neighbour, QStringLiteral("thumb")), 1);
    }
    // Checked again because fetching the neighbours must not fetch the shown original a second
    // time.
    QCOMPARE(requests(name, QStringLiteral("bin")), 1);

    // Stepping shows the neighbour's cached original without asking again.
    QTest::keyClick(viewer, Qt::Key_Right);
    QTRY_COMPARE(shownColour(), QColor(Qt::blue));
    QCOMPARE(viewer->shownIndex().data().toString(), QStringLiteral("c.jpg"));
    QCOMPARE(requests(QStringLiteral("c.jpg"), QStringLiteral("bin")), 1);
}

// Each row has one reason to stay with the thumbnail: the video is small but no still image, and
// the jpg is a still image announced at 209715200 bytes. The qint64 casts match the column type,
// which Qt Test checks.
void TestImageViewer::thumbnailOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("video") << "clip.mp4" << qint64(2048);
    QTest::newRow("200 MB image") << "huge.jpg" << qint64(200) * 1024 * 1024;
}

void TestImageViewer::thumbnailOnly()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    const QModelIndex shown = openDesk(name, size);
    MFullScreenImageViewer *viewer = open(shown);
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(), ThumbnailColour, 30000);
    QCOMPARE(requests(name, QStringLiteral("thumb")), 1);
    QCOMPARE(requests(name, QStringLiteral("bin")), 0);
    // Empty text shows that the loading dots are gone, although no original will follow.
    QVERIFY(viewer->findChild<QLabel *>(QStringLiteral("iconLabel"))->text().isEmpty());
}

// Destroys the model under an open viewer, then drives it by key, by a new load and by a late
// loader answer. None of these may touch the lost model, and the shown index must have become
// invalid.
void TestImageViewer::outlivesModel()
{
    MFullScreenImageViewer *viewer = open(openDesk(QStringLiteral("b.jpg")));
    m_model.reset();
    QTest::keyClick(viewer, Qt::Key_Right);
    viewer->loadImage();
    viewer->originalImageLoaded(QStringLiteral("anna/Desk/b.jpg"));
    QVERIFY(!viewer->shownIndex().isValid());
}

void TestImageViewer::closing_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Escape") << 0;
    QTest::newRow("Ctrl+Return") << 1;
    QTest::newRow("double click") << 2;
}

void TestImageViewer::closing()
{
    QFETCH(int, way);
    const QModelIndex shown = openDesk(QStringLiteral("b.jpg"));
    MFullScreenImageViewer *viewer = open(shown);
    // Waits until the window is really on screen, so that the input below goes to a shown viewer.
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QSignalSpy closed(viewer, &MFullScreenImageViewer::closedByUser);
    if (way == 0)
        QTest::keyClick(viewer, Qt::Key_Escape);
    else if (way == 1)
        QTest::keyClick(viewer, Qt::Key_Return, Qt::ControlModifier);
    else
        QTest::mouseDClick(viewer->findChild<QLabel *>(QStringLiteral("iconLabel")),
                           Qt::LeftButton);
    // Exactly one signal is expected, also for the double click, which is sent to the label and
    // has to reach the viewer from there.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!viewer->isVisible());
    // The viewer hides at once but is deleted later, from the event loop, so this has to wait for
    // the pointer to clear.
    QTRY_VERIFY(m_viewer.isNull());
}

QTEST_MAIN(TestImageViewer)
#include "tst_imageviewer.moc"

// The Browse tree model under the item-model tester, fed as the main window
// feeds it (listings through updateFolder, searches through
// addSearchResults) and drawn by an offscreen view: its rows, columns and
// roles, its searches and their paging, and thumbnails from the test service
// that arrive after their rows are gone.
#include "download/browse/imageloader.h"
#include "download/browse/mwfolder.h"
#include "download/browse/mwmimetypes.h"
#include "download/browse/treemodel.h"
#include "download/listingfixtures.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/logcapture.h"
#include "support/modeltester.h"
#include "thumbnaildesk.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QTreeView>

#include <memory>

using namespace TestSupport;

namespace {

using ListingFixtures::read;
using ListingFixtures::readFile;

// Gives the MD5 as lowercase hex text, the form the listings' md5 elements carry. The tests feed
// it short seeds such as "3" as well as whole bodies, so each seed stands for one content.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Encodes a plain 24 x 16 picture in memory. PNG is lossless, so thumbnails() can compare a drawn
// pixel with the exact colour given here. The buffer has to be open for writing before save() can
// use it.
QByteArray picture(const QColor &colour)
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One file of a made-up listing. Name and MD5 are enough for a complete first revision; tests
// override state and number where these matter.
struct Listed
{
    QString name;
    QString md5;
    QString state = QStringLiteral("COMPLETED");
    // Also sets the size fileXml() writes, 1000 + number: revision 1 has 1001 bytes and revision 2
    // has 1002, so a test can tell from the size which listing a row shows.
    qint64 number = 1;
};

// Writes one file element with a single current revision. The mime type is image/png whatever the
// name, so tests can see that the name's suffix, not this type, decides whether a thumbnail is
// fetched. A path element is added only for search results; files of a folder listing go without.
QByteArray fileXml(const Listed &file, const QString &path = QString())
{
    QByteArray xml = "<file name=\"" + file.name.toUtf8() + "\">";
    if (!path.isEmpty())
        xml += "<path>" + path.toUtf8() + "</path>";
    return xml + "<currentRevision><number>" + QByteArray::number(file.number) + "</number><state>"
           + file.state.toUtf8() + "</state><mime>image/png</mime><size>"
           + QByteArray::number(1000 + file.number) + "</size><md5>" + file.md5.toUtf8()
           + "</md5></currentRevision></file>";
}

// Sends the files through the real listing parser instead of filling records by hand, so a test's
// rows come about as they would from a service reply.
MWFolder folderOf(const QList<Listed> &files)
{
    QByteArray xml = "<folder name=\"x\"><files>";
    for (const Listed &file : files)
        xml += fileXml(file);
    return read(xml + "</files></folder>");
}

// Search results as the search parser hands them over: owned records.
QList<MWFile *> results(const QList<Listed> &files, const QString &path)
{
    QList<MWFile *> records;
    // Each record is parsed from its own small document. readNextStartElement() moves the reader
    // onto the file tag before readListed() takes over.
    for (const Listed &file : files) {
        QXmlStreamReader reader(fileXml(file, path));
        reader.readNextStartElement();
        records.append(new MWFile(MWFile::readListed(reader)));
    }
    // The records are heap objects with no owner here. The tests hand them to the model and don't
    // delete them afterwards; paging() deletes the ones it holds back.
    return records;
}

// Makes files named stem-0.txt, stem-1.txt and so on, with revision numbers from 1. The MD5 comes
// from the name, so two calls with the same stem give identical files, which searches() uses for
// its repeated result. The .txt suffix keeps thumbnail requests out of the paging test.
QList<Listed> numbered(int count, const char *stem)
{
    QList<Listed> files;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1-%2.txt").arg(QLatin1String(stem)).arg(i);
        files.append({name, md5Of(name.toUtf8()), QStringLiteral("COMPLETED"), i + 1});
    }
    return files;
}

// A second catalogue for the Browse tree's texts.
class GermanCatalogue : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // A null string tells Qt that this catalogue has no translation, so it goes on to other
        // translators or the source text. Texts missing from the table below give a null string as
        // well.
        if (qstrcmp(context, "treeItem") != 0)
            return QString();
        static const QHash<QByteArray, QString> texts = {
            {"Photos", QStringLiteral("Fotos")},
            {"Archive", QStringLiteral("Archiv")},
            {"Trash", QStringLiteral("Papierkorb")},
        };
        return texts.value(source);
    }
    // A QTranslator without a loaded file reports itself empty, and installTranslator() then
    // returns false and sends no LanguageChange event.
    bool isEmpty() const override { return false; }
};

} // namespace

// Qt Test runs init(), one test and cleanup() in turn, and repeats a test for each row of its
// _data function. Each test builds its own model with makeModel(), while the service, its picture
// route, the network manager and the image loader with its cache last for the whole run. Pictures
// in different tests therefore need different MD5s, or the cache would answer in place of the
// service.
class TestBrowseModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction_data();
    void construction();
    void openingFolders();
    void reopenedFolderTakesTheServiceNow();
    void trashShowsEverything();
    void revisions();
    void columnsAndRoles();
    void toolTips_data();
    void toolTips();
    void retranslate();
    void searches();
    void uncheckingRemovesSearch_data();
    void uncheckingRemovesSearch();
    void paging();
    void thumbnails();
    void nullThumbnailFallsBack();
    void repliesAfterRowsLeft();

private:
    // A model of the user listing fixture under the tester, as m_model.
    void makeModel(const char *userListing = "browse-user-listing.xml");
    int rowOf(const QString &text, const QModelIndex &parent = QModelIndex()) const;
    QModelIndex openDevice(const QString &device, const MWFolder &listing);
    // Draws the rows below root in an offscreen view, times over.
    void paint(const QModelIndex &root, int times = 1);
    // The service's recorded requests for pictures below anna/Desk, leaving out whatever else was
    // asked of it.
    QList<RecordedRequest> imageRequests() const;

    ThumbnailDesk m_desk{
        QStringLiteral("/anna/Desk")}; // outlives the service, whose route calls it
    ServiceFixture m_fixture;
    MNetworkAccessManager m_manager; // the process-wide image loader's
    // Members are destroyed in reverse order: the view before the model it draws, and the model
    // before the network manager it was given a pointer to.
    std::unique_ptr<treeModel> m_model;
    std::unique_ptr<QTreeView> m_view;
};

// Runs once, before the first test. The picture route is installed here and not again in init(),
// so it has to outlast the resets between tests.
void TestBrowseModel::initTestCase()
{
    QVERIFY(m_fixture.start());
    m_desk.install(m_fixture.service);
    // The account name that starts the remote paths expected below, such as anna/Desk.
    MWSettings::instance()->setUname(QStringLiteral("anna"));
}

// Puts back what a test may have changed. thumbnails() and repliesAfterRowsLeft() expect exact
// request counts and need a fresh service, and the "setting off" row of toolTips() ends with the
// setting switched on.
void TestBrowseModel::init()
{
    m_fixture.reset();
    MWSettings::instance()->setUseDownloadwizardToolTip(false);
}

// Runs after a failed test too. The view goes first because it holds a plain pointer to the model.
void TestBrowseModel::cleanup()
{
    m_view.reset();
    m_model.reset();
}

void TestBrowseModel::makeModel(const char *userListing)
{
    // A view left from an earlier model has to go before that model is replaced below; paint()
    // then makes a new one for the new model.
    m_view.reset();
    const MWFolder user = readFile(userListing);
    // The listing is a local variable, so the pointer passed here is valid only until makeModel()
    // returns.
    m_model = std::make_unique<treeModel>(&m_manager, &user);
    // From here on the tester follows the model's signals, so a wrong insert or remove
    // announcement can fail a test that has no check of its own for it.
    TestSupport::attachModelTester(m_model.get());
}

// Finds the first row whose first column shows exactly this text, or gives -1. Tests look rows up
// by name where the position is not what they check.
int TestBrowseModel::rowOf(const QString &text, const QModelIndex &parent) const
{
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        if (m_model->index(row, 0, parent).data().toString() == text)
            return row;
    }
    return -1;
}

// Stands in for the user opening a device: finds its top-level row, hands the listing to
// updateFolder() and returns the device's index, under which the listed rows then sit.
QModelIndex TestBrowseModel::openDevice(const QString &device, const MWFolder &listing)
{
    const QModelIndex index = m_model->index(rowOf(device), 0);
    m_model->updateFolder(m_model->itemAt(index), index, listing);
    return index;
}

// Painting is what makes the model ask for thumbnails and further search pages, so the tests
// trigger both from here. The view is made on first use and kept for later calls, which only move
// its root.
void TestBrowseModel::paint(const QModelIndex &root, int times)
{
    if (!m_view) {
        m_view = std::make_unique<QTreeView>();
        m_view->setModel(m_model.get());
        m_view->setUniformRowHeights(true);
    }
    // Makes the children of root the rows that are drawn, without having to expand anything.
    m_view->setRootIndex(root);
    // Tall enough for every row.
    m_view->resize(400, 60 + 40 * m_model->rowCount(root));
    // grab() renders the widget at once without showing it, and only rows inside the viewport are
    // drawn. The height set above, 4060 pixels for 100 rows, is there to bring the last row in.
    for (int i = 0; i < times; ++i)
        m_view->grab();
}

QList<RecordedRequest> TestBrowseModel::imageRequests() const
{
    QList<RecordedRequest> images;
    for (const RecordedRequest &request : m_fixture.service.requests()) {
        if (request.path.startsWith("/mfs/anna/Desk/"))
            images.append(request);
    }
    return images;
}

void TestBrowseModel::construction_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("deviceOrArchive");
    QTest::addColumn<QString>("remotePath");
    // Icon paths are compared as text, so the table keeps both spellings in use: ":/restore-ui"
    // with a slash and ":restore-ui" without.
    const QString desktop = QStringLiteral(":/restore-ui/roots/desktop.png");
    const QString laptop = QStringLiteral(":/restore-ui/roots/laptop.png");
    const QString phone = QStringLiteral(":/restore-ui/roots/phone.png");
    const QString tablet = QStringLiteral(":/restore-ui/roots/tablet.png");
    const struct
    {
        const char *name;
        QString icon;
        bool deviceOrArchive;
        const char *remotePath;
    } rows[] = {
        // The second "Desk" (a laptop) shows as the first.
        {"Desk", desktop, true, "anna/Desk"},
        {"Studio", desktop, true, "anna/Studio"},
        {"Tower", desktop, true, "anna/Tower"},
        {"Travel", laptop, true, "anna/Travel"},
        {"Air", laptop, true, "anna/Air"},
        {"Pixel", phone, true, "anna/Pixel"},
        {"Handset", phone, true, "anna/Handset"},
        {"Lumia", phone, true, "anna/Lumia"},
        {"Pad", tablet, true, "anna/Pad"},
        {"Surface", tablet, true, "anna/Surface"},
        {"Server", QStringLiteral(":/restore-ui/roots/cli.png"), true, "anna/Server"},
        {"Fridge", QStringLiteral(":restore-ui/folder/folder.png"), true, "anna/Fridge"},
        // "Sync folder", of the product's type, is not shown.
        {"Photos", QStringLiteral(":restore-ui/roots/photos.png"), false, "anna/Mivra/Photos"},
        {"Archive", QStringLiteral(":restore-ui/roots/archive.png"), true, "anna/Mivra/archive"},
        {"Trash", QStringLiteral(":restore-ui/roots/trash.png"), false, "anna/Mivra/Trash"},
    };
    // The row number goes into the tag, as in "12 Photos", because construction() reads it back
    // from there. The table's order is therefore the expected order of the rows.
    int row = 0;
    for (const auto &r : rows) {
        QTest::addRow("%d %s", row++, r.name)
            << QString::fromUtf8(r.name) << r.icon << r.deviceOrArchive
            << QString::fromUtf8(r.remotePath);
    }
}

void TestBrowseModel::construction()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QFETCH(bool, deviceOrArchive);
    QFETCH(QString, remotePath);
    makeModel();
    // Twelve devices and the three special roots. Every data row checks this again, since each one
    // builds a new model.
    QCOMPARE(m_model->rowCount(), 15);
    QCOMPARE(m_model->columnCount(), 10);
    // Takes the part before the first space: "12 Photos" gives row 12.
    const int row = QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0).toInt();
    const QModelIndex index = m_model->index(row, 0);
    QCOMPARE(index.data().toString(), name);
    QCOMPARE(m_model->itemAt(index)->iconPath(), icon);
    QVERIFY(!m_model->itemAt(index)->icon().isNull());
    QCOMPARE(index.data(treeModel::IsDeviceOrArchiveRole).toBool(), deviceOrArchive);
    QCOMPARE(index.data(treeModel::RemotePathRole).toString(), remotePath);
    QCOMPARE(index.data(treeModel::IsFileRole).toBool(), false);
    // A top-level row has no State text: the value is invalid, not merely empty.
    QVERIFY(!m_model->index(row, 1).data().isValid());
}

void TestBrowseModel::openingFolders()
{
    makeModel();
    // Has to be in place before the folder is opened, as the warning counted below is logged while
    // the listing is taken in.
    LogCapture log;
    const QModelIndex desk =
        openDevice(QStringLiteral("Desk"),
                   readFile("folder-listing.xml", QStringLiteral("anna/Desk")));
    // a.mp3 is still uploading: hidden.
    QStringList names;
    for (int row = 0; row < m_model->rowCount(desk); ++row)
        names << m_model->index(row, 0, desk).data().toString();
    QCOMPARE(names, QStringList({"..", "Live", "Demos", "b.mp3"}));
    // Demos is the one deleted folder in the fixture. It still gets a row, marked as deleted, and
    // the log names the folder that holds it.
    QCOMPARE(log.count(QStringLiteral("WARN TREEMODEL - Deleted folder detected : anna/Desk")), 1);
    QVERIFY(m_model->itemAt(m_model->index(2, 0, desk))->isDeleted());
    QVERIFY(!m_model->itemAt(m_model->index(1, 0, desk))->isDeleted());
    QVERIFY(m_model->itemAt(m_model->index(0, 0, desk))->isParentLink());

    // Opened again, with one name more: one "..", only the new name added.
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    // Live and b.mp3 are known already, Covers and c.mp3 are new, and Demos is left out.
    MWFolder again = read("<folder name=\"Music\"><folders><folder name=\"Live\"/>"
                          "<folder name=\"Covers\"/></folders><files>"
                          + fileXml({"b.mp3", md5Of("b")}) + fileXml({"c.mp3", md5Of("c")})
                          + "</files></folder>");
    m_model->updateFolder(m_model->itemAt(desk), desk, again);
    names.clear();
    for (int row = 0; row < m_model->rowCount(desk); ++row)
        names << m_model->index(row, 0, desk).data().toString();
    // New rows go after the existing ones, so Covers comes behind b.mp3 although folders are
    // listed first. Demos stays: a name missing from a later listing is not removed.
    QCOMPARE(names, QStringList({"..", "Live", "Demos", "b.mp3", "Covers", "c.mp3"}));
    // Two new names, two insert signals; the known names cause none.
    QCOMPARE(inserted.count(), 2);
    // Asked through column 3 on purpose: the path belongs to the row, whichever column the index
    // points at.
    QCOMPARE(m_model->namePath(m_model->index(4, 3, desk)), QStringLiteral("anna/Desk/Covers"));
    QCOMPARE(m_model->index(4, 0, desk).data(treeModel::RemotePathRole).toString(),
             QStringLiteral("anna/Desk/Covers"));

    // Emptied, the next listing fills it afresh.
    m_model->invalidateRow(desk);
    QCOMPARE(m_model->rowCount(desk), 0);
    m_model->updateFolder(m_model->itemAt(desk), desk, again);
    // "..", Live, Covers, b.mp3 and c.mp3. Demos is gone this time, because emptying the folder
    // dropped the old rows and the new listing doesn't name it.
    QCOMPARE(m_model->rowCount(desk), 5);
}

void TestBrowseModel::reopenedFolderTakesTheServiceNow()
{
    // A folder opened again after files in it changed or were deleted on the
    // service: the rows already shown take the new listing's values, and the
    // view is told, instead of the first listing's staying for the session.
    makeModel();
    const QByteArray first =
        "<folder name=\"Desk\"><folders><folder name=\"Old\"/></folders><files>"
        + fileXml({"notes.txt", md5Of("1")}) + fileXml({"gone.txt", md5Of("g")})
        + "</files></folder>";
    const QModelIndex desk = openDevice(QStringLiteral("Desk"), read(first));
    // These three indexes are used again after the second listing. That works because the listing
    // repeats the same names, so no row is added, removed or moved in between.
    const QModelIndex old = m_model->index(rowOf(QStringLiteral("Old"), desk), 0, desk);
    const QModelIndex notes = m_model->index(rowOf(QStringLiteral("notes.txt"), desk), 0, desk);
    const QModelIndex gone = m_model->index(rowOf(QStringLiteral("gone.txt"), desk), 0, desk);
    QCOMPARE(m_model->itemAt(notes)->size(), 1001);
    QVERIFY(!m_model->itemAt(gone)->isDeleted());

    // Set up after the first listing, so that only signals from reopening the folder are recorded.
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    // notes.txt gets a new revision, size and MD5. For gone.txt number, size and MD5 stay as they
    // were and only the deleted mark is new, so that mark alone has to count as a change.
    const QByteArray again =
        "<folder name=\"Desk\"><folders><folder name=\"Old\" deleted=\"true\"/></folders><files>"
        + fileXml({"notes.txt", md5Of("2"), QStringLiteral("COMPLETED"), 2})
        + "<file name=\"gone.txt\" deleted=\"true\"><currentRevision><number>1</number>"
          "<state>COMPLETED</state><size>1001</size><md5>"
        + md5Of("g").toLatin1() + "</md5></currentRevision></file></files></folder>";
    m_model->updateFolder(m_model->itemAt(desk), desk, read(again));

    // "..", Old, notes.txt and gone.txt: the rows were updated in place, not added a second time.
    QCOMPARE(m_model->rowCount(desk), 4);
    QCOMPARE(m_model->itemAt(notes)->size(), 1002);
    QCOMPARE(m_model->itemAt(notes)->md5(), md5Of("2"));
    QVERIFY(m_model->itemAt(gone)->isDeleted());
    QVERIFY(m_model->itemAt(old)->isDeleted());
    // One signal may cover several rows, so each recorded range is searched for the row rather
    // than compared with it. The row's index is in column 0, which the range has to include.
    const auto told = [&changed](const QModelIndex &row) {
        for (const QList<QVariant> &arguments : qAsConst(changed)) {
            const QItemSelectionRange range(arguments.at(0).toModelIndex(),
                                            arguments.at(1).toModelIndex());
            if (range.contains(row))
                return true;
        }
        return false;
    };
    QVERIFY(told(notes));
    QVERIFY(told(gone));
    QVERIFY(told(old));
}

void TestBrowseModel::trashShowsEverything()
{
    makeModel();
    const QModelIndex trash = m_model->index(rowOf(QStringLiteral("Trash")), 0);
    m_model->updateFolder(m_model->itemAt(trash), trash, readFile("folder-listing.xml"));
    // The same fixture gives four rows under Desk in openingFolders(). Here the unfinished a.mp3
    // makes a fifth, at row 3 between Demos and b.mp3.
    QCOMPARE(m_model->rowCount(trash), 5);
    QCOMPARE(m_model->index(3, 0, trash).data().toString(), QStringLiteral("a.mp3"));
    QVERIFY(m_model->itemAt(trash)->isInTrash());

    // A file below the trash shows its revisions of any state.
    const QModelIndex file = m_model->index(3, 0, trash);
    m_model->updateFolder(
        m_model->itemAt(file),
        file,
        read("<file name=\"a.mp3\"><currentRevision><number>8</number><state>UPLOADING"
             "</state><md5>"
             + md5Of("8").toLatin1()
             + "</md5></currentRevision><revision>"
               "<number>7</number><state>COMPLETED</state><md5>"
             + md5Of("7").toLatin1() + "</md5></revision></file>"));
    QStringList numbers;
    for (int row = 0; row < m_model->rowCount(file); ++row)
        numbers << m_model->index(row, 6, file).data().toString();
    // Revision 8 is still uploading, and outside the trash it would be left out, as number 5 is in
    // revisions(). The newest comes first.
    QCOMPARE(numbers, QStringList({"8", "7"}));
}

void TestBrowseModel::revisions()
{
    makeModel();
    const QModelIndex desk =
        openDevice(QStringLiteral("Desk"),
                   read("<folder name=\"Desk\"><files><file name=\"report.pdf\"><currentRevision>"
                        "<number>3</number><state>COMPLETED</state><md5>"
                        + md5Of("3").toLatin1()
                        + "</md5></currentRevision></file></files></folder>"));
    // Row 0 is the ".." of the device, so the only file is at row 1.
    const QModelIndex file = m_model->index(1, 0, desk);
    QCOMPARE(file.data().toString(), QStringLiteral("report.pdf"));

    // Two replies: the second repeats number 2 and brings one not complete.
    m_model->updateFolder(m_model->itemAt(file), file, readFile("file-reply.xml"));
    QVERIFY(m_model->itemAt(file)->revisionsLoaded());
    // Number 2 comes back with another MD5, one that starts with c81e, so the check below can tell
    // whether the loaded row was kept or replaced.
    MWFolder repeat =
        read("<file name=\"report.pdf\"><currentRevision><number>5</number><state>UPLOADING</state>"
             "<md5>"
             + md5Of("5").toLatin1()
             + "</md5></currentRevision><revision><number>2</number>"
               "<state>COMPLETED</state><md5>"
             + md5Of("2").toLatin1() + "</md5></revision></file>");
    m_model->updateFolder(m_model->itemAt(file), file, repeat);

    QStringList rows;
    for (int row = 0; row < m_model->rowCount(file); ++row) {
        const QModelIndex revision = m_model->index(row, 0, file);
        QCOMPARE(revision.data().toString(), QStringLiteral("report.pdf"));
        QVERIFY(m_model->itemAt(revision)->isRevision());
        // Column 6 holds the revision's number and column 5 its MD5; four digits are enough to
        // tell the fixture's revisions apart.
        rows << m_model->index(row, 6, file).data().toString() + ' '
                    + m_model->index(row, 5, file).data().toString().left(4);
    }
    // No ".." under a file.
    QCOMPARE(rows, QStringList({"3 0123", "2 1111", "1 2222"}));

    // Column 3 of a revision is editable; of anything else not.
    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    QCOMPARE(m_model->flags(m_model->index(0, 3, file)), plain | Qt::ItemIsEditable);
    QCOMPARE(m_model->flags(m_model->index(0, 2, file)), plain);
    QCOMPARE(m_model->flags(m_model->index(1, 3, desk)), plain);
    QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);
}

void TestBrowseModel::columnsAndRoles()
{
    makeModel();
    QFile reply(ListingFixtures::path("file-reply.xml"));
    QVERIFY(reply.open(QIODevice::ReadOnly));
    // The file reply's record as a file of its folder's listing.
    QByteArray body = reply.readAll();
    // replace() does nothing when the text isn't found, so this string has to match the fixture's
    // opening tag exactly. The new tag drops the attributes and adds a public share path for the
    // sharing checks.
    body.replace(
        "<file name=\"report.pdf\" uuid=\"u-17\" time=\"2021-03-04-T05:06:07Z\" deleted=\"\">",
        "<folder name=\"Documents\"><files><file name=\"report.pdf\">"
        "<publicSharePath>/s/x1</publicSharePath>");
    body.replace("</file>", "</file></files></folder>");
    // In a folder listing the file's abspath names the folder it is in, so the file's own name is
    // cut off here.
    body.replace("<abspath>/anna/Laptop/Documents/report.pdf</abspath>",
                 "<abspath>/anna/Laptop/Documents</abspath>");
    const QModelIndex desk = openDevice(QStringLiteral("Desk"), read(body));
    QCOMPARE(m_model->rowCount(desk), 2);
    // Row 1 is the file; row 0 is "..".
    const auto text = [&](int column) {
        return m_model->index(1, column, desk).data().toString();
    };
    QCOMPARE(text(0), QStringLiteral("report.pdf"));
    QCOMPARE(text(1), QStringLiteral("Complete on server"));
    QCOMPARE(text(2), format_size(2048));
    // The service's UTC times in the local zone of the test (UTC+05:30).
    QCOMPARE(text(3), QStringLiteral("2 Mar 2021 16:30:00"));
    QCOMPARE(text(4), QStringLiteral("3 Mar 2021 17:30:00"));
    QCOMPARE(text(5), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(text(6), QStringLiteral("3")); // two older revisions and this one
    QCOMPARE(text(7), QStringLiteral("1 Mar 2021 15:30:00"));
    QCOMPARE(text(8), QStringLiteral("application/pdf"));
    QCOMPARE(text(9), QString());

    const QModelIndex file = m_model->index(1, 0, desk);
    // The remote path is built from the service's abspath and the file's name. It says Laptop
    // although the file was opened under Desk, while namePath() below follows the names in the
    // tree and gives anna/Desk/report.pdf.
    QCOMPARE(file.data(treeModel::RemotePathRole).toString(),
             QStringLiteral("anna/Laptop/Documents/report.pdf"));
    QCOMPARE(file.data(treeModel::IsFileRole).toBool(), true);
    QCOMPARE(file.data(treeModel::IsDeviceOrArchiveRole).toBool(), false);
    QCOMPARE(file.data(treeModel::IsSharedRole).toBool(), true);
    QCOMPARE(m_model->itemAt(file)->publicSharePath(), QStringLiteral("/s/x1"));
    QCOMPARE(m_model->index(0, 0, desk).data(treeModel::IsSharedRole).toBool(), false);
    // The ".." row has no size, so its value is invalid.
    QVERIFY(!m_model->index(0, 2, desk).data().isValid());
    QCOMPARE(m_model->namePath(m_model->index(1, 5, desk)), QStringLiteral("anna/Desk/report.pdf"));

    // The revision's own number; the state its file's.
    m_model->updateFolder(m_model->itemAt(file), file, readFile("file-reply.xml"));
    // On a file row this column counts revisions, 3 above; on a revision row it is that revision's
    // number. Row 1 is the second newest, number 2.
    QCOMPARE(m_model->index(1, 6, file).data().toString(), QStringLiteral("2"));
    QCOMPARE(m_model->index(1, 1, file).data().toString(), QStringLiteral("Complete on server"));
    QCOMPARE(m_model->index(1, 2, file).data().toString(), format_size(1024));

    QStringList headers;
    for (int section = 0; section < 10; ++section)
        headers << m_model->headerData(section, Qt::Horizontal).toString();
    // Columns 8 and 9 have blank titles, though column 8 does hold the mime type.
    QCOMPARE(headers,
             QStringList({"Navigate",
                          "State",
                          "Size",
                          "Modified last",
                          "Uploaded last",
                          "Md5",
                          "Revisions",
                          "Created",
                          "",
                          ""}));
}

void TestBrowseModel::toolTips_data()
{
    QTest::addColumn<bool>("setting");
    QTest::newRow("setting off") << false;
    QTest::newRow("setting on") << true;
}

void TestBrowseModel::toolTips()
{
    QFETCH(bool, setting);
    MWSettings::instance()->setUseDownloadwizardToolTip(setting);
    makeModel();
    // Read once, when the model is built.
    MWSettings::instance()->setUseDownloadwizardToolTip(!setting);
    // Revision number 4 makes the size 1004, the figure expected in the tip.
    const QModelIndex desk =
        openDevice(QStringLiteral("Desk"), folderOf({{"a.png", md5Of("a"), "COMPLETED", 4}}));
    const QVariant tip = m_model->index(1, 0, desk).data(Qt::ToolTipRole);
    QCOMPARE(tip.isValid(), setting);
    if (setting) {
        // fileXml() gives no upload time, so the expected text is taken from the Uploaded column:
        // tip and column have to agree. The arg() call with three values fills the places in one
        // pass, so a percent sign in a value can't be taken for a place.
        QCOMPARE(tip.toString(),
                 QStringLiteral(
                     "\n\ta.png\n\n    Full path:\tanna/Desk/a.png    \n    Md5:      \t%1"
                     "\n    Size:     \t%2\n    Uploaded: \t%3\n")
                     .arg(md5Of("a"),
                          format_size(1004),
                          m_model->index(1, 4, desk).data().toString()));
    }
    // Never on folders, devices or the special roots.
    QVERIFY(!m_model->index(0, 0, desk).data(Qt::ToolTipRole).isValid());
    QVERIFY(!desk.data(Qt::ToolTipRole).isValid());
    QVERIFY(!m_model->index(rowOf("Trash"), 0).data(Qt::ToolTipRole).isValid());
}

void TestBrowseModel::retranslate()
{
    makeModel();
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    GermanCatalogue german;
    QCoreApplication::installTranslator(&german);
    m_model->retranslate();
    // The names are checked after the catalogue is gone, which shows that the model keeps the
    // texts it fetched in retranslate() and doesn't translate on each read.
    QCoreApplication::removeTranslator(&german);
    // One signal for the whole range of top-level rows, 0 to 14, not one for each name.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), m_model->index(0, 0));
    QCOMPARE(changed.first().at(1).toModelIndex(), m_model->index(14, 0));
    QCOMPARE(m_model->itemAt(m_model->index(12, 0))->name(), QStringLiteral("Fotos"));
    QCOMPARE(m_model->itemAt(m_model->index(13, 0))->name(), QStringLiteral("Archiv"));
    QCOMPARE(m_model->itemAt(m_model->index(14, 0))->name(), QStringLiteral("Papierkorb"));
    // A device's name is the user's own and stays as it is.
    QCOMPARE(m_model->itemAt(m_model->index(0, 0))->name(), QStringLiteral("Desk"));
}

void TestBrowseModel::searches()
{
    makeModel();
    LogCapture log;
    const QString pics = QStringLiteral("/anna/pics");
    // The return value is the row of the search node: 15, right after the roots in rows 0 to 14.
    QCOMPARE(m_model->addSearchResults(results(numbered(3, "a"), pics), "alpha"), 15);
    const QModelIndex first = m_model->index(15, 0);
    QCOMPARE(first.data().toString(), QStringLiteral(" Search : alpha"));
    QCOMPARE(first.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!first.data(Qt::DecorationRole).isValid());
    QCOMPARE(m_model->rowCount(first), 3);
    // The count in this text is the number of files found, and the search text stands in it
    // without the prefix the row shows.
    QCOMPARE(m_model->itemAt(first)->locationText(), QStringLiteral("Found 3 files for \"alpha\""));
    QCOMPARE(m_model->index(1, 0, first).data(treeModel::RemotePathRole).toString(),
             QStringLiteral("anna/pics/a-1.txt"));

    // The same text again replaces the node, at its place.
    QCOMPARE(m_model->addSearchResults(results(numbered(2, "b"), pics), "alpha"), 15);
    QCOMPARE(m_model->rowCount(), 16);
    QCOMPARE(m_model->rowCount(m_model->index(15, 0)), 2);

    // A second text leaves one node: the newer one.
    QCOMPARE(m_model->addSearchResults(results(numbered(4, "c"), pics), "beta"), 15);
    QCOMPARE(m_model->rowCount(), 16);
    QCOMPARE(m_model->index(15, 0).data().toString(), QStringLiteral(" Search : beta"));
    QCOMPARE(m_model->searches(), QStringList({"beta"}));

    // The dropped text searched again: one node, in its place.
    QCOMPARE(m_model->addSearchResults(results(numbered(1, "d"), pics), "alpha"), 15);
    QCOMPARE(m_model->rowCount(), 16);
    QCOMPARE(m_model->index(15, 0).data().toString(), QStringLiteral(" Search : alpha"));
    // The model holds one search at a time, so after alpha, beta and alpha again the count is
    // still 1.
    QCOMPARE(m_model->searchCount(), 1);
    QCOMPARE(log.count(QStringLiteral("OUT OF BOUNDS")), 0);

    // A result repeated in one reply shows once.
    QCOMPARE(m_model->addSearchResults(results(numbered(2, "e") + numbered(2, "e"), pics), "gamma"),
             15);
    QCOMPARE(m_model->rowCount(m_model->index(15, 0)), 2);
}

// The values differ but the expected outcome doesn't: whatever value arrives for the check state,
// even Checked or none at all, removes the search.
void TestBrowseModel::uncheckingRemovesSearch_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("unchecked") << QVariant(int(Qt::Unchecked));
    QTest::newRow("checked") << QVariant(int(Qt::Checked));
    QTest::newRow("partly") << QVariant(int(Qt::PartiallyChecked));
    QTest::newRow("no value") << QVariant();
    QTest::newRow("text") << QVariant(QStringLiteral("x"));
}

void TestBrowseModel::uncheckingRemovesSearch()
{
    QFETCH(QVariant, value);
    makeModel();
    m_model->addSearchResults(results(numbered(3, "a"), "/anna/pics"), "alpha");
    QSignalSpy removed(m_model.get(), &treeModel::removedSearch);
    const QModelIndex search = m_model->index(15, 0);
    // Only the check state of the first column counts.
    QVERIFY(!m_model->setData(search, value, Qt::EditRole));
    QVERIFY(!m_model->setData(m_model->index(15, 1), value, Qt::CheckStateRole));
    QVERIFY(!m_model->setData(m_model->index(14, 0), value, Qt::CheckStateRole));
    QCOMPARE(m_model->rowCount(), 16);

    QVERIFY(m_model->setData(search, value, Qt::CheckStateRole));
    QCOMPARE(m_model->rowCount(), 15);
    QCOMPARE(removed.count(), 1);
    // The signal carries the bare search text, without the " Search : " prefix of the row.
    QCOMPARE(removed.first().first().toString(), QStringLiteral("alpha"));
    QCOMPARE(m_model->searchCount(), 0);
    QVERIFY(m_model->searches().isEmpty());

    // Searched again after: one node after Trash.
    QCOMPARE(m_model->addSearchResults(results(numbered(1, "a"), "/anna/pics"), "alpha"), 15);
    QCOMPARE(m_model->rowCount(), 16);
}

void TestBrowseModel::paging()
{
    makeModel();
    const QString pics = QStringLiteral("/anna/pics");
    // 150 results end in a half-filled page of 100, so there is nothing more to ask for, however
    // often the last row is drawn.
    m_model->addSearchResults(results(numbered(150, "x"), pics), "odd");
    QSignalSpy oddAsks(m_model->itemAt(m_model->index(15, 0)), &treeItem::searchMorePlease);
    paint(m_model->index(15, 0), 10);
    QCoreApplication::sendPostedEvents(); // where a queued ask would be
    QCOMPARE(oddAsks.count(), 0);

    m_model->addSearchResults(results(numbered(100, "y"), pics), "full");
    const QModelIndex search = m_model->index(15, 0);
    QCOMPARE(m_model->rowCount(search), 100);
    // The signal belongs to the search's own node, so the spy has to be attached after the node
    // exists, and anew for each search.
    QSignalSpy asks(m_model->itemAt(search), &treeItem::searchMorePlease);
    paint(search, 10);
    QCOMPARE(asks.count(), 0); // queued: after the painting
    QTRY_COMPARE(asks.count(), 1);
    paint(search, 10);
    QCoreApplication::sendPostedEvents();
    // One ask is outstanding and the node remembers it, so ten more paints don't repeat it.
    QCOMPARE(asks.count(), 1);

    // The load-more ended without results: the next paint may ask again.
    m_model->appendSearchResults(search, {});
    paint(search, 3);
    QTRY_COMPARE(asks.count(), 2);

    // The next page arrives: its own last rows ask, once.
    QList<MWFile *> pages = results(numbered(200, "y"), pics);
    // numbered() counts from 0, so 200 are made to get y-100 to y-199. The first hundred repeat
    // rows already shown; they are not handed to the model and have to be deleted here.
    qDeleteAll(pages.mid(0, 100));
    m_model->appendSearchResults(search, pages.mid(100));
    QCOMPARE(m_model->rowCount(search), 200);
    paint(search, 10);
    // 200 rows are again a whole number of pages, so the new last rows ask for the third.
    QTRY_COMPARE(asks.count(), 3);
    paint(search, 10);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(asks.count(), 3);
}

void TestBrowseModel::thumbnails()
{
    const struct
    {
        const char *name;
        // The suffixes cover upper case as well, and the last two are no pictures although the
        // service would serve one for them.
        QColor colour;
    } served[] = {{"red.png", Qt::red},
                  {"green.jpg", Qt::green},
                  {"blue.JPEG", Qt::blue},
                  {"notes.txt", Qt::yellow},
                  {"song.mp3", Qt::black}};
    QList<Listed> files;
    for (const auto &file : served) {
        const QByteArray bytes = picture(file.colour);
        m_desk.serve(QStringLiteral("/anna/Desk/") + QLatin1String(file.name),
                     RemoteImage{bytes, {}, {}});
        // The name is mixed into the MD5 because the cache is looked up by MD5: each file then has
        // an entry of its own.
        files.append({QLatin1String(file.name), md5Of(bytes + file.name)});
    }
    makeModel();
    const MWFolder listing = folderOf(files);
    const QModelIndex folder = openDevice(QStringLiteral("Desk"), listing);

    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    // Painted three times before any reply can arrive, yet each picture is requested once: a node
    // marked as requested is not asked for again.
    paint(folder, 3);
    // One dataChanged for each arriving thumbnail, three in all; the spy was set up after the
    // listing, so the rows' own arrival is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 30000);
    QList<RecordedRequest> requests = imageRequests();
    QStringList paths;
    for (const RecordedRequest &request : requests) {
        paths << QString::fromUtf8(request.path);
        QCOMPARE(request.query().queryItemValue("mode"), QStringLiteral("thumb"));
        QCOMPARE(request.query().queryItemValue("ts"), QStringLiteral("WS"));
    }
    // Requests may arrive in any order, so they are sorted before comparing.
    paths.sort();
    QCOMPARE(paths,
             QStringList({"/mfs/anna/Desk/blue.JPEG",
                          "/mfs/anna/Desk/green.jpg",
                          "/mfs/anna/Desk/red.png"}));
    for (int row = 1; row <= 3; ++row) {
        treeItem *node = m_model->itemAt(m_model->index(row, 0, folder));
        QVERIFY(node->thumbnailLoaded());
        // The requested mark is cleared once the picture is there; loaded and requested are not
        // both set.
        QVERIFY(!node->thumbnailRequested());
        const QImage drawn = m_model->index(row, 0, folder)
                                 .data(Qt::DecorationRole)
                                 .value<QIcon>()
                                 .pixmap(24, 16)
                                 .toImage();
        // Row 0 is "..", so row 1 shows served[0]. The pixmap is asked for in the picture's own
        // size, which avoids scaling and keeps the colour exact.
        QCOMPARE(drawn.pixelColor(5, 5), served[row - 1].colour);
    }
    // Row 4 is notes.txt: drawn like the others and listed as image/png, but never requested.
    QVERIFY(!m_model->itemAt(m_model->index(4, 0, folder))->thumbnailRequested());

    // Emptied and listed again: the cache answers.
    QSignalSpy asked(m_model.get(), &treeModel::startLoadingPlease);
    // Emptying the folder destroys the nodes with their pictures. The new nodes start without one
    // and have to get it from the image cache by MD5.
    m_model->invalidateRow(folder);
    m_model->updateFolder(m_model->itemAt(folder), folder, listing);
    paint(folder, 3);
    QCOMPARE(asked.count(), 0);
    QCOMPARE(imageRequests().size(), 3);
    QVERIFY(m_model->itemAt(m_model->index(1, 0, folder))->thumbnailLoaded());
}

void TestBrowseModel::nullThumbnailFallsBack()
{
    const QByteArray page("<html>no picture</html>");
    // The request succeeds, but its body is HTML, so the failure shows only when the body is
    // decoded.
    m_desk.serve(QStringLiteral("/anna/Desk/page.png"), RemoteImage{page, {}, {}, "text/html"});
    const QString md5 = md5Of(page);
    makeModel();
    const QModelIndex folder = openDevice(QStringLiteral("Desk"), folderOf({{"page.png", md5}}));
    treeModel *model = m_model.get();
    QSignalSpy got(treeModel::imageLoader(), &ImageLoader::gotImage);
    paint(folder);
    // The request needs the event loop, which runs inside wait(), so the signal can't have slipped
    // by between the paint and this line.
    QVERIFY(got.wait(30000));
    QFile index(app_data_dir() + QStringLiteral("/THUMBCACHE/s"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    // The loader stores the body without checking that it is a picture, so its MD5 is now in the
    // index of small thumbnails.
    QVERIFY(index.readAll().contains(md5.toLatin1()));
    // Closed so that the second open below reads the file from the start, as it is after the entry
    // was removed.
    index.close();
    // The reply's body is no picture: the node waits, as requested.
    QVERIFY(model->itemAt(model->index(1, 0, folder))->thumbnailRequested());

    // The next draw takes the cached body, finds no image, falls back to
    // the image type icon and forgets the body.
    const QIcon drawn = model->index(1, 0, folder).data(Qt::DecorationRole).value<QIcon>();
    const QImage expected =
        QIcon(mwMimeTypes::iconFor(QStringLiteral("image/jpeg"), 32)).pixmap(32).toImage();
    // The fallback is the general picture icon, that of image/jpeg, even though the file is a
    // .png. Both icons are drawn at 32 pixels to be comparable.
    QCOMPARE(drawn.pixmap(32).toImage(), expected);
    // Forgetting has to reach both places: the loader's answer here and the index on disk below.
    QVERIFY(!treeModel::imageLoader()->isCached(md5, WS));
    QVERIFY(index.open(QIODevice::ReadOnly));
    QVERIFY(!index.readAll().contains(md5.toLatin1()));
}

void TestBrowseModel::repliesAfterRowsLeft()
{
    QList<Listed> files, found;
    // Makes eight pictures, four for the folder and four for the search. The number and the stem
    // go into the MD5s, so all eight differ and none can be answered from the cache.
    for (int i = 0; i < 4; ++i) {
        const QByteArray bytes = picture(QColor(Qt::darkCyan)) + QByteArray::number(i);
        for (const char *stem : {"held", "found"}) {
            const QString name = QStringLiteral("%1-%2.png").arg(QLatin1String(stem)).arg(i);
            m_desk.serve(QStringLiteral("/anna/Desk/") + name, RemoteImage{bytes, {}, {}});
            // Each reply is held for two seconds, which leaves time to remove the rows while the
            // requests are under way.
            m_fixture.service.setFault(QStringLiteral("/mfs/anna/Desk/") + name,
                                       Fault::delay(2000));
            (qstrcmp(stem, "held") == 0 ? files : found).append({name, md5Of(bytes + stem)});
        }
    }
    makeModel();
    const QModelIndex folder = openDevice(QStringLiteral("Desk"), folderOf(files));
    const int searchRow = m_model->addSearchResults(results(found, "/anna/Desk"), "found");
    QSignalSpy got(treeModel::imageLoader(), &ImageLoader::gotImage);
    QSignalSpy failed(treeModel::imageLoader(), &ImageLoader::errorLoadingImage);
    paint(folder);
    paint(m_model->index(searchRow, 0));
    // Goes on once the service has seen a request, so that the rows are removed with replies still
    // to come and not before anything was asked.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.service.requestCount() > 0, 30000);

    // While the replies are held: the folder emptied, the search removed.
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    m_view.reset();
    m_model->invalidateRow(folder);
    QVERIFY(m_model->setData(m_model->index(searchRow, 0), Qt::Unchecked, Qt::CheckStateRole));
    // Makes sure that the rows really left before the first reply; otherwise the rest would prove
    // nothing.
    QCOMPARE(got.count(), 0);
    // Four and four requests, each ending in a picture or an error. Waiting for the sum ends the
    // wait even if some fail, and the next line then tells which it was.
    QTRY_COMPARE_WITH_TIMEOUT(got.count() + failed.count(), 8, 30000);
    QCOMPARE(failed.count(), 0);
    // Removing the rows neither cancels their requests nor sends new ones.
    QCOMPARE(m_fixture.service.requestCount(), 8);
    // The pictures arrive for rows that no longer exist, so the model has no row to announce as
    // changed.
    QCOMPARE(changed.count(), 0);
}

// Supplies main(). The moc file has to be included after it because a class with Q_OBJECT is
// declared in this .cpp and not in a header.
QTEST_MAIN(TestBrowseModel)
#include "tst_browsemodel.moc"

// The file detail dialog over the Browse tree model, with pictures from the
// test service: stepping through a folder's and a search's images, the
// prefetch of neighbours, the panel for other files, the folder text, the
// version table with its row buttons, the retries of a failing picture, and
// screenshots of its states. Qt's model tester watches the tree model and
// the dialog's proxy of revisions.
#include "download/browse/imageloader.h"
#include "download/browse/treemodel.h"
#include "gui/browse/mfullscreenimageviewer.h"
#include "gui/browse/mwfiledetaildialog.h"
#include "gui/windowtesting.h"
#include "picturedesk.h"
#include "support/logcapture.h"
#include "support/modeltester.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace TestSupport;

namespace {

// The service is given paths with a leading slash, whereas the tree's server paths have none,
// hence the mid(1) where a test calls the loader itself.
const QString Desk = QStringLiteral("/anna/Desk/");

using PictureDesk::readListing;

// The mime type is image/png for every name, "b.txt" and "notes.txt" included, yet the tests
// expect those to be treated as other files. Names go in unescaped, so they must not contain
// characters special to XML.
QByteArray fileXml(const QString &name, const QString &md5, const QString &path = QString())
{
    QByteArray xml = "<file name=\"" + name.toUtf8() + "\">";
    // Only search hits bring their path along; a file listed in a folder gets its place from the
    // folder.
    if (!path.isEmpty())
        xml += "<path>" + path.toUtf8() + "</path>";
    return xml
           + "<currentRevision><number>3</number><state>COMPLETED</state><mime>image/png"
             "</mime><size>2048</size><md5>"
           + md5.toUtf8() + "</md5></currentRevision></file>";
}

// A file's own listing with three versions.
MWFolder versionsOf(const QString &name)
{
    QByteArray xml = "<file name=\"" + name.toUtf8()
                     + "\"><currentRevision><number>3</number>"
                       "<state>COMPLETED</state><size>30</size><md5>"
                     + QByteArray(32, 'c') + "</md5></currentRevision>";
    // The digit is pasted into the day and the md5, so the loop works for one-digit numbers only.
    // Version 2 gets the size 20 and an md5 of thirty-two "2"s.
    for (int number = 1; number <= 3; ++number)
        xml += "<revision><number>" + QByteArray::number(number)
               + "</number><state>COMPLETED</state><size>" + QByteArray::number(number * 10)
               + "</size><md5>" + QByteArray(32, char('0' + number)) + "</md5><updated>2021-02-0"
               + QByteArray::number(number) + "-T12:00:00Z</updated></revision>";
    return readListing(xml + "</file>");
}

} // namespace

// The picture service runs for the whole test program, while the tree model, the window and the
// dialog are made anew for each case. Since pictures are cached by md5, serve gives each case md5s
// of its own.
class TestFileDetail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stepping_data();
    void stepping();
    void singleCachedImage();
    void shortcutsInEnglish();
    void otherFiles();
    void folderText_data();
    void folderText();
    void versions();
    void retries_data();
    void retries();

private:
    // Serves WL pictures of the names (each unique to this test function)
    // and answers their md5s.
    QStringList serve(const QStringList &names);
    // The Desk device opened on files with the md5s (none for "b.txt").
    QModelIndex openDesk(const QStringList &names, const QStringList &md5s);
    // Counts only requests for the WL size, so other sizes asked for the same file do not disturb
    // the numbers.
    int largeRequests(const QString &name) const;
    QModelIndex rowNamed(const QModelIndex &parent, const QString &name) const;
    // Reads through m_dialog, so it may be called only while a dialog is open.
    QString shownName() const { return m_dialog->shownIndex().data().toString(); }
    mwFileDetailDialog *open(const QModelIndex &index);

    PictureDesk::Service m_service;
    std::unique_ptr<treeModel> m_model;
    // The dialog deletes itself once it is closed, which turns this null; versions() waits for
    // that, and cleanup may then delete it without harm.
    QPointer<mwFileDetailDialog> m_dialog;
    std::unique_ptr<QWidget> m_window; // stands for the main window
};

void TestFileDetail::initTestCase()
{
    // When this fails Qt Test runs none of the test functions, which could only time out without
    // the service.
    QVERIFY(m_service.start());
}

void TestFileDetail::init()
{
    m_model = m_service.makeModel();
    TestSupport::attachModelTester(m_model.get());
    m_window = std::make_unique<QWidget>();
    // The dialog is laid out for this size, and the margins expected in otherFiles are worked out
    // from it.
    m_window->resize(800, 700);
}

void TestFileDetail::cleanup()
{
    // The dialog goes before its parent window and before the model it reads.
    delete m_dialog;
    m_window.reset();
    m_model.reset();
}

QStringList TestFileDetail::serve(const QStringList &names)
{
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue};
    QStringList md5s;
    int i = 0;
    for (const QString &name : names) {
        // Colours go by position: of "a.jpg", "b.txt" and "c.png" the first is red, the second
        // dark green and the third blue. The stepping test tells its pictures apart by this.
        const QByteArray bytes = PictureDesk::picture(colours[i++ % 3], QSize(160, 90));
        m_service.desk.serve(Desk + name, RemoteImage{{}, bytes, {}});
        // The md5 is mixed from the picture, the test, its data row and the file name, so it is
        // not the true hash of the bytes. Without the tag the second row of stepping would find
        // the pictures of the first in the cache and send no request. A test without data rows has
        // a null tag, which adds nothing.
        const QByteArray tag = QTest::currentTestFunction() + QByteArray(QTest::currentDataTag());
        md5s << QString::fromLatin1(
            QCryptographicHash::hash(bytes + tag + name.toUtf8(), QCryptographicHash::Md5).toHex());
    }
    return md5s;
}

QModelIndex TestFileDetail::openDesk(const QStringList &names, const QStringList &md5s)
{
    const QModelIndex desk = rowNamed(QModelIndex(), QStringLiteral("Desk"));
    QByteArray xml = "<folder name=\"Desk\"><files>";
    // A file without an md5 of its own gets thirty-two "f"s, so passing an empty list is enough
    // for tests that need no picture.
    for (int i = 0; i < names.size(); ++i)
        xml += fileXml(names[i], md5s.value(i, QString(32, QLatin1Char('f'))));
    m_model->updateFolder(m_model->itemAt(desk), desk, readListing(xml + "</files></folder>"));
    return desk;
}

QModelIndex TestFileDetail::rowNamed(const QModelIndex &parent, const QString &name) const
{
    // Searches only the direct children that are already loaded, and returns an invalid index when
    // the name is not among them.
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

int TestFileDetail::largeRequests(const QString &name) const
{
    return m_service.requests(name, QStringLiteral("ts"), QStringLiteral("WL"));
}

mwFileDetailDialog *TestFileDetail::open(const QModelIndex &index)
{
    m_dialog = new mwFileDetailDialog(m_model.get(),
                                      index,
                                      m_model->itemAt(index),
                                      m_window->size(),
                                      m_window.get());
    // The table's model is the dialog's proxy of revisions. It is watched from before the first
    // show.
    TestSupport::attachModelTester(m_dialog->findChild<QTableView *>()->model());
    m_window->show();
    m_dialog->show();
    return m_dialog;
}

void TestFileDetail::stepping_data()
{
    QTest::addColumn<bool>("search");
    QTest::newRow("folder") << false;
    QTest::newRow("search node") << true;
}

void TestFileDetail::stepping()
{
    // Both rows run the same checks, since stepping must work alike among the files of a folder
    // and the hits of a search.
    QFETCH(bool, search);
    const QStringList names = {"a.jpg", "b.txt", "c.png"};
    const QStringList md5s = serve(names);
    QModelIndex parent;
    if (search) {
        QList<MWFile *> hits;
        for (int i = 0; i < names.size(); ++i) {
            QXmlStreamReader reader(fileXml(names[i], md5s[i], QStringLiteral("/anna/Desk")));
            // Moves the reader onto the file element, which is where readListed takes over.
            reader.readNextStartElement();
            hits.append(new MWFile(MWFile::readListed(reader)));
        }
        // addSearchResults returns the row of the new search node at the top level, and the hits
        // are found below that node.
        parent = m_model->index(m_model->addSearchResults(hits, QStringLiteral("pics")), 0);
    } else {
        parent = openDesk(names, md5s);
    }
    mwFileDetailDialog *dialog = open(rowNamed(parent, QStringLiteral("a.jpg")));
    auto *picture = dialog->findChild<QLabel *>(QStringLiteral("iconLabel"));
    QVERIFY(!picture->isHidden());

    // One request for the picture; the neighbour waits for its arrival.
    QTRY_COMPARE_WITH_TIMEOUT(largeRequests("a.jpg"), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap(Qt::ReturnByValue).isNull(), 30000);
    // The point lies well inside the picture, away from any edge that scaling could blend.
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage().pixelColor(20, 20), QColor(Qt::red));
    // With "b.txt" passed over, "c.png" is the neighbour on both sides of "a.jpg" and the one
    // picture to fetch ahead.
    QTRY_VERIFY_WITH_TIMEOUT(treeModel::imageLoader()->isCached(md5s[2], WL), 30000);
    QCOMPARE(largeRequests("a.jpg"), 1);

    // The steps go from "a.jpg" past "b.txt" to "c.png", then round the end back to "a.jpg", and
    // with Left round the start to "c.png" again.
    QTest::keyClick(dialog, Qt::Key_Right);
    QCOMPARE(shownName(), QStringLiteral("c.png"));
    QTest::keyClick(dialog, Qt::Key_Right);
    QCOMPARE(shownName(), QStringLiteral("a.jpg"));
    QTest::keyClick(dialog, Qt::Key_Left);
    QCOMPARE(shownName(), QStringLiteral("c.png"));
    // Checked without waiting, because the picture was fetched ahead and has to come from the
    // cache at once.
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).toImage().pixelColor(20, 20), QColor(Qt::blue));
    // Coming back to "a.jpg" sent no second request.
    QCOMPARE(largeRequests("a.jpg"), 1);
    QCOMPARE(largeRequests("b.txt"), 0);
}

void TestFileDetail::singleCachedImage()
{
    const QStringList md5s = serve({"only.png"});
    const QModelIndex desk = openDesk({"only.png"}, md5s);
    ImageLoader *loader = treeModel::imageLoader();
    // The tree's server paths have no leading "/". Answers to earlier
    // tests' requests may still come in, so the cache is what is awaited.
    loader->loadImage(Desk.mid(1) + "only.png", md5s[0], WL);
    QTRY_VERIFY_WITH_TIMEOUT(loader->isCached(md5s[0], WL), 30000);
    // Forgets the request made above, so that the count of 0 further down speaks for the dialog
    // alone.
    m_service.fixture.service.clearRequests();

    mwFileDetailDialog *dialog = open(rowNamed(desk, QStringLiteral("only.png")));
    auto *picture = dialog->findChild<QLabel *>(QStringLiteral("iconLabel"));
    // No waiting here either: a cached picture must stand in the label as soon as the dialog is
    // open.
    QVERIFY(!picture->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(picture->text().isEmpty()); // no dots
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("loadingLabel"))->isHidden());
    // The only image is its own neighbour in both directions, so stepping must leave it in place.
    QTest::keyClick(dialog, Qt::Key_Right);
    QCOMPARE(shownName(), QStringLiteral("only.png"));
    QTest::keyClick(dialog, Qt::Key_Left);
    QCOMPARE(shownName(), QStringLiteral("only.png"));
    QTest::qWait(0); // the queued prefetch finds no neighbour
    QCOMPARE(largeRequests("only.png"), 0);
    const QModelIndex file = rowNamed(desk, QStringLiteral("only.png"));
    // Gives the dialog its versions, so that the screenshot shows the filled table and not the
    // loading text. The model has to be updated before the dialog is told to refresh from it.
    m_model->updateFolder(m_model->itemAt(file), file, versionsOf("only.png"));
    dialog->modelRefreshed(file);
    QVERIFY(WindowTesting::saveScreenshot(dialog, QStringLiteral("filedetail-image")));

    // A double click opens the picture full screen, Escape closes it; the
    // dialog stays.
    QTest::mouseDClick(picture, Qt::LeftButton);
    // The dialog opens the viewer itself and hands out no pointer, so it is searched for among the
    // top-level windows.
    MFullScreenImageViewer *viewer = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<MFullScreenImageViewer *>(window))
            viewer = found;
    }
    QVERIFY(viewer);
    QVERIFY(viewer->isFullScreen());
    QCOMPARE(viewer->shownIndex(), file);
    // Turns null when the viewer is deleted, so the wait below proves that Escape does more than
    // hide it.
    QPointer<MFullScreenImageViewer> watched(viewer);
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QTest::keyClick(viewer, Qt::Key_Escape);
    QTRY_VERIFY(watched.isNull());
    QVERIFY(dialog->isVisible());
}

void TestFileDetail::shortcutsInEnglish()
{
    QTranslator english;
    // The path comes from the environment of the test run; without the variable the load fails
    // here and the test ends.
    QVERIFY(english.load(qEnvironmentVariable("MIVRA_EN_CATALOGUE")));
    // Installed before the dialog is built, because a text is translated at the moment tr() is
    // called.
    QCoreApplication::installTranslator(&english);
    const QModelIndex desk = openDesk({"p.png"}, serve({"p.png"}));
    mwFileDetailDialog *dialog = open(rowNamed(desk, QStringLiteral("p.png")));
    QStringList texts;
    // Joins text and key, as in "Next image Right", so that one comparison covers the wording, the
    // shortcuts and their order.
    for (const QAction *action : dialog->actions())
        texts << action->text() + QLatin1Char(' ') + action->shortcut().toString();
    QCOMPARE(texts,
             QStringList({"Next image Right",
                          "Previous image Left",
                          "Full Screen Ctrl+Return",
                          "Close Esc"}));
    MFullScreenImageViewer viewer(dialog->shownIndex(), m_model.get(), nullptr);
    QCOMPARE(viewer.actions().first()->text(), QStringLiteral("Exit full screen"));
    // The other tests expect the untranslated texts. Should a check above fail and return early,
    // the translator's destructor removes it as well.
    QCoreApplication::removeTranslator(&english);
}

void TestFileDetail::otherFiles()
{
    const QModelIndex desk = openDesk({"notes.txt"}, {});
    mwFileDetailDialog *dialog = open(rowNamed(desk, QStringLiteral("notes.txt")));
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("iconLabel"))->isHidden());
    QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("horizontalWidget"))->isHidden());
    // Without a picture there is nothing to step through or to show full screen, so the dialog
    // carries no actions at all.
    QVERIFY(dialog->actions().isEmpty());
    // The panel is centred by margins: (800 - 600) / 2 = 100 at the sides and (700 - 300) / 2 =
    // 200 above and below.
    const QMargins margins =
        dialog->findChild<QWidget *>(QStringLiteral("failframe"))->contentsMargins();
    QCOMPARE(margins, QMargins(100, 200, 100, 200)); // a 600 x 300 panel in 800 x 700
    // The server path "anna/Desk/notes.txt" shows without the user's name.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("filepathValue"))->text(),
             QStringLiteral("/Desk"));
    QVERIFY(WindowTesting::saveScreenshot(dialog, QStringLiteral("filedetail-other-file")));
}

void TestFileDetail::folderText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    // An archive path loses its first part and the file name although it begins with a slash.
    QTest::newRow("archive") << "/Mivra/Archive/x/f.jpg"
                             << "/Archive/x";
    // The archive is recognised whatever the case of its letters, and the text keeps the case it
    // came in.
    QTest::newRow("archive lower case") << "/mivra/archive/x/f.jpg"
                                        << "/archive/x";
    // Any other path with a leading slash loses only the file name, so the user's part stays.
    QTest::newRow("ordinary") << "/anna/Desk/pics/f.jpg"
                              << "/anna/Desk/pics";
    // Without the leading slash the first part is the user's name and is dropped:
    // "anna/Desk/f.jpg" gives "/Desk".
    QTest::newRow("no leading slash") << "anna/Desk/f.jpg"
                                      << "/Desk";
    QTest::newRow("no slash") << "f.jpg"
                              << "";
}

void TestFileDetail::folderText()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(mwFileDetailDialog::folderText(path), shown);
}

void TestFileDetail::versions()
{
    const QModelIndex desk = openDesk({"notes.txt", "other.txt"}, {});
    const QModelIndex file = rowNamed(desk, QStringLiteral("notes.txt"));
    const QModelIndex other = rowNamed(desk, QStringLiteral("other.txt"));
    // Set before the dialog opens, as the version rows take the wording of their second button
    // from it.
    m_model->itemAt(file)->setShared(true);
    mwFileDetailDialog *dialog = open(file);
    // The spy is attached after open() has returned, so the test relies on the request being sent
    // later from the event loop. A signal emitted while the dialog is being built would be missed,
    // and the wait would time out.
    QSignalSpy load(dialog, &mwFileDetailDialog::loadRevisions);
    auto *loading = dialog->findChild<QLabel *>(QStringLiteral("loadingRevisionLabel"));
    auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableView"));
    QCOMPARE(loading->text(), QStringLiteral("Loading versions..."));
    QVERIFY(loading->isVisible());
    QVERIFY(load.wait(10000));
    QCOMPARE(load.count(), 1);
    QCOMPARE(load[0][0].toString(), QStringLiteral("anna/Desk/notes.txt"));
    QVERIFY(WindowTesting::saveScreenshot(dialog, QStringLiteral("filedetail-loading")));

    // Another file's versions arriving change nothing here.
    m_model->updateFolder(m_model->itemAt(other), other, versionsOf("other.txt"));
    // The dialog is told of each refreshed item and has to compare it with its own file.
    dialog->modelRefreshed(other);
    QVERIFY(loading->isVisible());
    QVERIFY(table->isHidden());

    m_model->updateFolder(m_model->itemAt(file), file, versionsOf("notes.txt"));
    dialog->modelRefreshed(file);
    QVERIFY(loading->isHidden());
    QVERIFY(table->isVisible());
    const int rows = m_model->rowCount(file);
    // The listing holds a current revision and three versions; only the versions become rows.
    QCOMPARE(rows, 3);
    QList<QPushButton *> shares;
    for (int row = 0; row < rows; ++row) {
        // The index must come from the table's own model and lie below its root. The buttons sit
        // in column 3.
        QWidget *editor = table->indexWidget(table->model()->index(row, 3, table->rootIndex()));
        QVERIFY(editor);
        const QList<QPushButton *> buttons = editor->findChildren<QPushButton *>();
        // findChildren returns children in the order they were added, so 0 is Download and 1 is
        // the sharing button.
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->text(), QStringLiteral("Download"));
        QCOMPARE(buttons[1]->text(), QStringLiteral("Unshare"));
        shares << buttons[1];
    }

    QSignalSpy stop(dialog, &mwFileDetailDialog::stopSharing);
    QSignalSpy start(dialog, &mwFileDetailDialog::startSharing);
    QSignalSpy closed(dialog, &mwFileDetailDialog::closedByUser);
    shares[2]->click();
    QCOMPARE(stop.count(), 1);
    QCOMPARE(start.count(), 0);
    // The button stands in the row of a version, but sharing concerns the whole file, so the
    // signal carries the file's index.
    QCOMPARE(stop[0][0].value<QModelIndex>(), file);
    QCOMPARE(closed.count(), 1);
    // The dialog is gone after this, and the local pointers to it and its table must not be used
    // before they are set again.
    QTRY_VERIFY(m_dialog.isNull());

    // Download on row 2: that version, and the dialog closes.
    m_model->itemAt(file)->setShared(false);
    // The model still holds the versions, so this dialog has its table filled at once and needs no
    // loading.
    dialog = open(file);
    QSignalSpy download(dialog, &mwFileDetailDialog::startDownloading);
    QSignalSpy closedAgain(dialog, &mwFileDetailDialog::closedByUser);
    table = dialog->findChild<QTableView *>(QStringLiteral("tableView"));
    QWidget *editor = table->indexWidget(table->model()->index(1, 3, table->rootIndex()));
    QCOMPARE(editor->findChildren<QPushButton *>()[1]->text(), QStringLiteral("Share"));
    editor->findChildren<QPushButton *>()[0]->click();
    QCOMPARE(download.count(), 1);
    // Row 1 counted from 0 is the second version. The index handed out belongs to the tree model
    // and not to the dialog's proxy.
    QCOMPARE(download[0][0].value<QModelIndex>(), m_model->index(1, 0, file));
    QCOMPARE(closedAgain.count(), 1);
    QVERIFY(dialog->isHidden());
}

void TestFileDetail::retries_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("shown");
    QTest::newRow("three failures") << 3 << true;
    // -1 stands for a fault without a limit, since retries() sets a number of times only for
    // positive values.
    QTest::newRow("always failing") << -1 << false;
}

void TestFileDetail::retries()
{
    QFETCH(int, failures);
    QFETCH(bool, shown);
    const QStringList md5s = serve({"flaky.png"});
    const QModelIndex desk = openDesk({"flaky.png"}, md5s);
    Fault fault = Fault::status(503, QByteArrayLiteral("<error/>"));
    if (failures > 0)
        fault.times(failures);
    m_service.fixture.service.setFault(QStringLiteral("/mfs/anna/Desk/flaky.png"), fault);
    // Starts capturing before the dialog opens, so that the message of the first failure is not
    // missed.
    LogCapture log;
    mwFileDetailDialog *dialog = open(rowNamed(desk, QStringLiteral("flaky.png")));
    auto *picture = dialog->findChild<QLabel *>(QStringLiteral("iconLabel"));
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap(Qt::ReturnByValue).isNull(), 30000);
        // Each failure is followed by one retry: 3 failures log 3 retries and take 4 requests, the
        // last of which brings the picture.
        QCOMPARE(log.count(QStringLiteral("... Retrying")), failures);
        QCOMPARE(largeRequests("flaky.png"), failures + 1);
    } else {
        // Giving up is logged last, so once it is there the other counts are final.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("... Giving up")), 1, 30000);
        QCOMPARE(log.count(QStringLiteral("Could not load anna/Desk/flaky.png - Http error 503")),
                 5);
        // Five attempts are made in all. The first four failures each lead to a retry and the
        // fifth to giving up, hence 4 here and 5 requests below.
        QCOMPARE(log.count(QStringLiteral("... Retrying")), 4);
        QCOMPARE(largeRequests("flaky.png"), 5);
        QVERIFY(picture->pixmap(Qt::ReturnByValue).isNull());
    }
}

QTEST_MAIN(TestFileDetail)
#include "tst_filedetail.moc"

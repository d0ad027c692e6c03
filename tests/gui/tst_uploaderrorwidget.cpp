// The "Upload errors" window over the upload errors' model: its texts, the
// retry it asks for, its closing, and screenshots (empty, filled, a long
// path), also at twice the scale
// (the scale2 variant, in a home of its own).
#include "gui/models/uploaderrormodel.h"
#include "gui/problems/uploaderrorwidget.h"
#include "gui/windowtesting.h"
#include "support/modeltester.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// No test here reads the error's text or the attempts, so the text stays null and the attempts are
// left as the record starts out.
UploadErrorManager::UploadError record(int id, const QString &path, Error::ErrorType type)
{
    UploadErrorManager::UploadError error;
    error.id = id;
    error.folderId = 4;
    error.path = path;
    error.error = Error(type, QString());
    return error;
}

} // namespace

// The tests reach the window's parts by object name. Renaming "label", "retry" or "tableView" in
// the window makes findChild return null, which the tests dereference unchecked.
class TestUploadErrorWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void texts();
    void retryForEveryFolder();
    void closingKeepsTheWindow_data();
    void closingKeepsTheWindow();
    void screenshots();

private:
    std::unique_ptr<UploadErrorModel> m_model;
    // Works on a bare pointer to the model, so it is declared after it and goes first.
    std::unique_ptr<UploadErrorWidget> m_window;
};

void TestUploadErrorWidget::init()
{
    m_model = std::make_unique<UploadErrorModel>();
    TestSupport::attachModelTester(m_model.get());
    // Opened for backup folder 4, as the main window does.
    m_window = std::make_unique<UploadErrorWidget>(4, m_model.get());
    m_window->show();
    // Clicks, keys and screenshots need a window that is really on screen; show() alone only asks
    // for that.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestUploadErrorWidget::cleanup()
{
    m_window.reset();
    m_model.reset();
}

void TestUploadErrorWidget::texts()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("UploadErrorWidget"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Upload errors"));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("All upload errors are listed below. They will be retried "
                            "automatically, but you can also trigger a manual retry by presssing "
                            "the 'retry' button"));
    QCOMPARE(m_window->findChild<QPushButton *>(QStringLiteral("retry"))->text(),
             QStringLiteral("Retry"));
    auto *table = m_window->findChild<QTableView *>(QStringLiteral("tableView"));
    // The view holds the very model handed in, with no proxy between, so view rows are model rows.
    QCOMPARE(table->model(), m_model.get());
    QVERIFY(!table->verticalHeader()->isVisible());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
}

// Retry asks for every listed error, whatever folder the window was opened
// for, and the button comes back at the next turn of the event loop.
void TestUploadErrorWidget::retryForEveryFolder()
{
    QSignalSpy retries(m_model.get(), &UploadErrorModel::retryPlease);
    auto *retry = m_window->findChild<QPushButton *>(QStringLiteral("retry"));
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(retries.size(), 1);
    // The argument is -1, standing for every folder, and not the 4 given to the constructor.
    QCOMPARE(retries.at(0).at(0).toInt(), -1);
    // Has to be checked before the event loop runs again, since that is what enables the button.
    QVERIFY(!retry->isEnabled());
    // A second click while it is disabled sends nothing.
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(retries.size(), 1);
    // The retrying check runs the event loop, which gives the button its turn to come back.
    QTRY_VERIFY(retry->isEnabled());
    QTest::mouseClick(retry, Qt::LeftButton);
    // Three clicks, two requests: the one on the disabled button is missing.
    QCOMPARE(retries.size(), 2);
}

void TestUploadErrorWidget::closingKeepsTheWindow_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("close") << false;
    QTest::newRow("Ctrl+W") << true;
}

void TestUploadErrorWidget::closingKeepsTheWindow()
{
    QFETCH(bool, byKey);
    QSignalSpy closed(m_window.get(), &UploadErrorWidget::closed);
    // Turns null by itself if the window is destroyed, which m_window's own pointer would not
    // show.
    QPointer<UploadErrorWidget> window = m_window.get();
    if (byKey)
        QTest::keyClick(m_window.get(), Qt::Key_W, Qt::ControlModifier);
    else
        m_window->close();
    QCOMPARE(closed.size(), 1);
    QVERIFY(!m_window->isVisible());
    // Deferred deletions wait for the event loop. Sending them now carries out any deletion that
    // closing may have requested, so the next check is meaningful; a window deleted that way would
    // be deleted a second time by m_window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window);
    // Shown again, it still shows the model.
    m_model->addErrorUpload(record(1, QStringLiteral("/home/u/a.txt"), Error::CapacityError));
    m_window->show();
    QCOMPARE(m_window->findChild<QTableView *>(QStringLiteral("tableView"))->model()->rowCount(),
             1);
}

// The checks only require that each picture is saved; how it looks is not compared here. Rows add
// up from one picture to the next, so the order of the steps matters.
void TestUploadErrorWidget::screenshots()
{
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("uploaderrors-empty")));
    m_model->addErrorUpload(
        record(11, QStringLiteral("/home/u/Documents/budget 2026.ods"), Error::CapacityError));
    m_model->addErrorUpload(
        record(12, QStringLiteral("/home/u/Pictures/holiday/beach.jpg"), Error::ConnectionError));
    m_model->addErrorUpload(
        record(13, QStringLiteral("/home/u/Documents/notes.txt"), Error::DoesNotExist));
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("uploaderrors-filled")));
    QString longPath = QStringLiteral("/home/u/Documents");
    // Starts at 17 characters and grows by 26 a turn, so eleven turns give 303. Cutting to 290, in
    // the middle of a folder name, and adding the 10 of "/final.txt" makes exactly 300.
    while (longPath.size() < 290)
        longPath += QStringLiteral("/a rather long folder name");
    longPath = longPath.left(290) + QStringLiteral("/final.txt");
    QCOMPARE(longPath.size(), 300);
    m_model->addErrorUpload(record(14, longPath, Error::CapacityError));
    QVERIFY(WindowTesting::saveScreenshot(m_window.get(), QStringLiteral("uploaderrors-longpath")));
}

// Widgets need the full application object this macro creates.
QTEST_MAIN(TestUploadErrorWidget)
#include "tst_uploaderrorwidget.moc"

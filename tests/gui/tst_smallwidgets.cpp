// The main window's small widgets, clicked and hovered as a person would:
// the tab buttons and their manager, the Ctrl log button, the flow layout,
// folder drops onto the folder list and the interface languages;
// screenshots of the tabs in each state.
#include "foundation/whitelabel.h"
#include "gui/mainwindow/mwfolderview.h"
#include "gui/mainwindow/mwmainwbutton.h"
#include "gui/mainwindow/onhoverbutton.h"
#include "gui/mainwindow/smallwidgets.h"
#include "windowtesting.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUrl>

// Drives the tabs, the log button, the flow layout and the folder list with synthetic Qt events,
// then checks the signals, style sheets and geometry that result. The helpers below send an event
// straight to a widget and return once it is handled, so a check can follow on the next line. Each
// test builds its own widgets, while the translator loaded before the first test stays installed
// for the rest. The write-lock check is static in the folder view, so the test that sets it also
// clears it.
class TestSmallWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tabs();
    void tabHoverWhileSelected();
    void tabImages_data();
    void tabImages();
    void logButton();
    void flowLayout();
    void folderDrops();
    void writeLockedDrop();
    void languages();

private:
    QTranslator m_english;
};

namespace {

// Moves the mouse onto a widget, as far as Qt tells widgets of it.
void enter(QWidget *widget)
{
    // sendEvent handles the event before it returns and takes no ownership, so an event on the
    // stack is enough.
    QEvent event(QEvent::Enter);
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

QString captionStyle(const MWMainWButton &button)
{
    // The look is judged by the caption's style sheet, which names both the background image and
    // the text colour, so no pixels need comparing.
    return button.caption()->styleSheet();
}

// Drops the data onto the view as a file manager would.
void drop(mwFolderView *view, QMimeData *data)
{
    // The events go to the viewport because a Qt scroll area receives its drag and drop there. The
    // data stays with the caller, who deletes it after the drop.
    const QPoint at = view->viewport()->rect().center();
    QDragEnterEvent entering(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &entering);
    // QVERIFY returns from this helper alone: if the view refuses the drag, no drop is sent and
    // the calling test goes on to its own checks.
    QVERIFY(entering.isAccepted());
    QDropEvent dropping(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &dropping);
}

} // namespace

void TestSmallWidgets::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    // A failure here makes Qt Test skip the test functions, and the message shows the path that
    // was tried.
    QVERIFY2(m_english.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_english);
}

void TestSmallWidgets::tabs()
{
    QWidget bar;
    auto *layout = new QHBoxLayout(&bar);
    // Declared after the bar, so it is destroyed before the bar and the tabs the bar owns.
    MWMainWButtonManager manager;
    QList<MWMainWButton *> buttons;
    for (const char *name : {"General", "Browse", "Downloads", "Settings"}) {
        // Created without a parent; adding it to the bar's layout makes the bar its owner.
        auto *button = new MWMainWButton(QLatin1String(name));
        button->caption()->setText(QLatin1String(name));
        layout->addWidget(button);
        manager.addButton(button);
        buttons << button;
    }
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(WindowTesting::saveScreenshot(&bar, QStringLiteral("tabs-normal")));

    MWMainWButton *general = buttons.at(0);
    MWMainWButton *browse = buttons.at(1);
    QSignalSpy generalClicks(general, &MWMainWButton::mouseClicked);
    // The click lands on the icon inside the tab, yet the signal is expected from the tab itself,
    // so the inner widget has to pass its clicks on.
    QTest::mouseClick(general->iconButton(), Qt::LeftButton);
    QCOMPARE(generalClicks.count(), 1);
    QVERIFY(general->isSelected());
    QVERIFY(captionStyle(*general).contains(QLatin1String("txtbg-selected.png")));
    QVERIFY(captionStyle(*general).contains(WhiteLabel::instance()->tabSelectedTextColor()));

    // A click on the selected tab does nothing.
    QTest::mouseClick(general->iconButton(), Qt::LeftButton);
    // The tab's own surface is tried as well as its icon, and the count must stay at 1 for both.
    QTest::mouseClick(general, Qt::LeftButton);
    QCOMPARE(generalClicks.count(), 1);

    // Hovering another tab shows its hover look.
    enter(browse->iconButton());
    QVERIFY(captionStyle(*browse).contains(QLatin1String("txtbg-over.png")));
    QVERIFY(captionStyle(*browse).contains(WhiteLabel::instance()->tabHoverTextColor()));
    QVERIFY(WindowTesting::saveScreenshot(&bar, QStringLiteral("tabs-selected-and-hovered")));

    // Selecting it returns the first to normal.
    QSignalSpy browseClicks(browse, &MWMainWButton::mouseClicked);
    QTest::mouseClick(browse->iconButton(), Qt::LeftButton);
    QCOMPARE(browseClicks.count(), 1);
    QVERIFY(browse->isSelected());
    QVERIFY(!general->isSelected());
    // The slash and the full file name pin the plain image, so neither "txtbg-over.png" nor
    // "txtbg-selected.png" can match.
    QVERIFY(captionStyle(*general).contains(QLatin1String("/txtbg.png")));
    QVERIFY(captionStyle(*general).contains(WhiteLabel::instance()->tabTextColor()));
    for (MWMainWButton *other : {buttons.at(2), buttons.at(3)})
        QVERIFY(!other->isSelected());
    QVERIFY(WindowTesting::saveScreenshot(&bar, QStringLiteral("tabs-other-selected")));

    // forceClickEvent selects like a click.
    QSignalSpy settingsClicks(buttons.at(3), &MWMainWButton::mouseClicked);
    // No mouse event is involved here, but the signal must still come once and the manager must
    // still deselect the tab chosen before.
    buttons.at(3)->forceClickEvent();
    QCOMPARE(settingsClicks.count(), 1);
    QVERIFY(!browse->isSelected());
}

void TestSmallWidgets::tabHoverWhileSelected()
{
    // This tab belongs to no manager, so it has to hold its selected state by itself.
    MWMainWButton tab(QStringLiteral("Downloads"));
    tab.forceClickEvent();
    const QString selected = captionStyle(tab);
    // The enter goes to the caption and the leave to the icon, as either child can report
    // hovering. Neither may replace the selected look: not with the hover look on entering, nor
    // with the normal one on leaving.
    enter(tab.caption());
    QCOMPARE(captionStyle(tab), selected);
    leave(tab.iconButton());
    QCOMPARE(captionStyle(tab), selected);
    QVERIFY(tab.isSelected());
}

void TestSmallWidgets::tabImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("directory");

    QTest::newRow("General") << "General"
                             << "general";
    // Here and for "Downloads" the directory is not the lower-cased name, so these rows catch a
    // lookup that merely changes the case.
    QTest::newRow("Browse") << "Browse"
                            << "folders";
    QTest::newRow("Downloads") << "Downloads"
                               << "status";
    QTest::newRow("Settings") << "Settings"
                              << "settings";
    QTest::newRow("settings") << "settings"
                              << "settings";
    // A name without a directory of its own comes back lower-cased.
    QTest::newRow("Other") << "Other"
                           << "other";
}

void TestSmallWidgets::tabImages()
{
    QFETCH(QString, name);
    QFETCH(QString, directory);

    QCOMPARE(buttonImageDirectory(name), directory);
    MWMainWButton tab(name);
    const QString base = QStringLiteral(":/images/non-wl-images/guibuttons/");
    // An empty status adds no suffix: "Browse" gives folders/folders.png below the base, and
    // "over" gives folders/folders-over.png.
    QCOMPARE(tab.getIconForStatus(QString()),
             base + directory + QLatin1Char('/') + directory + QStringLiteral(".png"));
    QCOMPARE(tab.getIconForStatus(QStringLiteral("over")),
             base + directory + QLatin1Char('/') + directory + QStringLiteral("-over.png"));
    // For this name only the building of the path is tested, so the search for image files is left
    // out.
    if (directory == QLatin1String("other"))
        return;
    // The images and their double-resolution forms are there.
    for (const char *look : {"", "-over", "-selected"}) {
        for (const char *scale : {"", "@2x"}) {
            const QString path = base + directory + QLatin1Char('/') + directory + look + scale
                                 + QStringLiteral(".png");
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // The caption backgrounds lie directly in the base directory and are shared by the tabs,
        // one for each look.
        QVERIFY(QFile::exists(base + QStringLiteral("txtbg") + QLatin1String(look)
                              + QStringLiteral(".png")));
    }
}

void TestSmallWidgets::logButton()
{
    QWidget window;
    auto *button = new OnHoverButton(&window);
    window.resize(300, 60);
    window.show();
    // A widget has focus only in an active window, so without activation the focus check below
    // could not pass.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(button->text(), QStringLiteral("Open logfile location"));

    // Ctrl over the button switches the text; leaving drops the Ctrl state.
    enter(button);
    // Entering must bring the focus along, since key presses go to the focused widget and Ctrl
    // would otherwise not reach the button.
    QVERIFY(button->hasFocus());
    QTest::keyPress(button, Qt::Key_Control);
    QCOMPARE(button->text(), QStringLiteral("Upload diagnostics information"));
    leave(button);
    // No key release was sent, so it is the leave event that clears the Ctrl state.
    QVERIFY(!button->isCtrlDown());
    QCOMPARE(button->text(), QStringLiteral("Open logfile location"));

    // A Ctrl-click: ctrl_clicked, then clicked while ctrlClickInProgress.
    enter(button);
    QTest::keyPress(button, Qt::Key_Control);
    QSignalSpy ctrlClicks(button, &OnHoverButton::ctrl_clicked);
    QList<bool> inProgress;
    // The flag is read inside the slot because it holds only while clicked is being emitted; after
    // the click it is false again.
    connect(button, &QPushButton::clicked, this, [&] {
        inProgress << button->ctrlClickInProgress();
    });
    // The click carries no Ctrl modifier, so the button must recognise it from the key press it
    // remembered.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(ctrlClicks.count(), 1);
    QCOMPARE(ctrlClicks.at(0).at(0).toBool(), false);
    QCOMPARE(inProgress, QList<bool>({true}));
    QVERIFY(!button->ctrlClickInProgress());
    QVERIFY(!button->isCtrlDown());
    // The click uses up the Ctrl state but not the hover state, which lets the next click count as
    // a plain one without a new enter event.
    QVERIFY(button->isHovered());

    // A plain click: clicked alone.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(ctrlClicks.count(), 1);
    QCOMPARE(inProgress, QList<bool>({true, false}));
}

void TestSmallWidgets::flowLayout()
{
    QWidget window;
    // Margin 5, horizontal gap 4 and vertical gap 3, as the positions below show. Three different
    // values make a mix-up between them visible.
    auto *layout = new FlowLayout(5, 4, 3);
    window.setLayout(layout);
    // The layout already sits on the window, so the window takes ownership of each box added.
    auto box = [&](int width) {
        auto *widget = new QWidget;
        widget->setFixedSize(width, 20);
        layout->addWidget(widget);
        return widget;
    };
    QWidget *wide = box(300);
    QWidget *second = box(50);
    QWidget *third = box(50);
    QCOMPARE(layout->count(), 3);
    // An index out of range, negative or equal to the count, must give null, because Qt walks a
    // layout by counting up until it gets null.
    QVERIFY(!layout->itemAt(3));
    QVERIFY(!layout->itemAt(-1));
    QVERIFY(!layout->takeAt(3));
    QVERIFY(layout->hasHeightForWidth());
    QCOMPARE(layout->expandingDirections(), Qt::Orientations());
    // The largest item plus the margin on both sides, not the sum of the items: 310 by 30.
    QCOMPARE(layout->minimumSize(), QSize(300 + 10, 20 + 10));
    QCOMPARE(layout->sizeHint(), layout->minimumSize());

    // In 200 pixels: the wide first item stays on the first line (a break
    // needs an item on the line), the other two share the second.
    layout->setGeometry(QRect(0, 0, 200, 100));
    QCOMPARE(wide->geometry(), QRect(5, 5, 300, 20));
    // The second line starts at 5 + 20 + 3 = 28, and the third box follows the second at 5 + 50 +
    // 4 = 59.
    QCOMPARE(second->geometry(), QRect(5, 28, 50, 20));
    QCOMPARE(third->geometry(), QRect(59, 28, 50, 20));
    QCOMPARE(layout->heightForWidth(200), 5 + 20 + 3 + 20 + 5);
    // Wide enough for all: one line.
    QCOMPARE(layout->heightForWidth(500), 5 + 20 + 5);
    // Narrow: one item a line.
    QCOMPARE(layout->heightForWidth(60), 5 + 20 + 3 + 20 + 3 + 20 + 5);
}

void TestSmallWidgets::folderDrops()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("Documents"));
    const QString second = dir.filePath(QStringLiteral("Pictures"));
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    QFile file(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    mwFolderView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy dropped(&view, &mwFolderView::pathDropped);
    QSignalSpy locked(&view, &mwFolderView::write_locked);
    auto *data = new QMimeData;
    // The order matters for the result: a plain file and a missing path come first, then two
    // folders, the first folder again with a trailing slash, and the root.
    data->setUrls({QUrl::fromLocalFile(file.fileName()),
                   QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing"))),
                   QUrl::fromLocalFile(first),
                   QUrl::fromLocalFile(second + QLatin1Char('/')),
                   QUrl::fromLocalFile(first + QLatin1Char('/')),
                   QUrl::fromLocalFile(QStringLiteral("/"))});
    drop(&view, data);
    QStringList paths;
    for (const QList<QVariant> &arguments : qAsConst(dropped))
        paths << arguments.at(0).toString();
    // The file and the missing path are dropped, trailing slashes are removed, and the repeated
    // folder is reported once. The root keeps its slash, as nothing would be left without it.
    QCOMPARE(paths, QStringList({first, second, QStringLiteral("/")}));
    QCOMPARE(locked.count(), 0);

    // Data without URLs is not taken.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent entering(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts out refused, so an accepted event afterwards could only be the view's doing.
    entering.setAccepted(false);
    QCoreApplication::sendEvent(view.viewport(), &entering);
    QVERIFY(!entering.isAccepted());

    // A double click is the view's own signal.
    QSignalSpy doubleClicks(&view, &mwFolderView::doubleClickedManually);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton);
    QCOMPARE(doubleClicks.count(), 1);
    delete data;
}

void TestSmallWidgets::writeLockedDrop()
{
    QTemporaryDir dir;
    // The check is static and holds for every folder view, not just the one made below.
    mwFolderView::setWriteLockedCheck([] { return true; });
    mwFolderView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy dropped(&view, &mwFolderView::pathDropped);
    QSignalSpy locked(&view, &mwFolderView::write_locked);
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(dir.path())});
    drop(&view, data);
    // Cleared before the comparisons, since a failing QCOMPARE returns at once and would leave the
    // lock on for later tests.
    mwFolderView::setWriteLockedCheck({});
    // The drag itself is still accepted, as the drop helper requires; the lock takes effect at the
    // drop, with one signal instead of a path.
    QCOMPARE(locked.count(), 1);
    QCOMPARE(dropped.count(), 0);
    delete data;
}

void TestSmallWidgets::languages()
{
    QCOMPARE(enabledLanguages(), QStringList({QStringLiteral("en"), QStringLiteral("nb")}));
    QStringList shown;
    for (const QString &code : enabledLanguages())
        shown << languageName(code);
    QCOMPARE(shown, QStringList({QStringLiteral("English"), QStringLiteral("Norsk")}));
    // A language can have a name without being enabled: neither this code nor the next is in the
    // list above.
    QCOMPARE(languageName(QStringLiteral("sr")), QString::fromUtf8("Српска"));
    QCOMPARE(languageName(QStringLiteral("cs")), QString::fromUtf8("Česko"));
    // An unknown code gives an empty name, not the code itself.
    QCOMPARE(languageName(QStringLiteral("xx")), QString());
}

QTEST_MAIN(TestSmallWidgets)
#include "tst_smallwidgets.moc"

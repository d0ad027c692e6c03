/*
 * Fills the detail panel for one file and keeps its picture and version table in step with m_index
 * as the user moves through the folder. showFile is the centre: it sets m_index, shows a cached
 * picture or requests one, and either fills the table or asks for the versions by signal.
 * gotWMImage and modelRefreshed take the answers and ignore those for another file. A picture that
 * arrives also starts the prefetch of both neighbours. User actions that end the dialog go through
 * finish, which hides it at once but deletes it later.
 */
#include "gui/browse/mwfiledetaildialog.h"

#include "download/browse/imageloader.h"
#include "download/browse/mwmimetypes.h"
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "gui/browse/imagestepping.h"
#include "gui/browse/mfullscreenimageviewer.h"
#include "gui/browse/mwfiledetailitemdelegate.h"
#include "gui/browse/mwmodelfilterproxy.h"
#include "gui/widgets/mlabelbutton.h"

#include <QAction>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

const Log::LoggerRef mwFileDetailDialogLog("FILEDETAILDIALOG");

// Retries of a picture that fails before the dialog gives up on it.
constexpr int MaxImageErrors = 5;
// Milliseconds between two steps of the dots, for both animations.
constexpr int DetailDotsIntervalMs = 100;

} // namespace

// These constants are passed by const reference, which before C++17 requires a definition outside
// the class.
constexpr QSize mwFileDetailDialog::ImagePanelSize;
constexpr QSize mwFileDetailDialog::PlainPanelSize;
constexpr QSize mwFileDetailDialog::PictureSize;

mwFileDetailDialog::mwFileDetailDialog(treeModel *model,
                                       const QModelIndex &index,
                                       treeItem *file,
                                       const QSize &parentSize,
                                       QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_index(index.sibling(index.row(), 0))
    , m_proxy(new mwModelFilterProxy(mwModelFilterProxy::RevisionsMode))
    , m_parentSize(parentSize)
{
    // Has to come first: it creates the widgets that the rest of the constructor uses.
    buildForm();
    // The proxy was created without a parent; from here the dialog deletes it.
    m_proxy->setParent(this);
    m_loadingLabel->hide();
    m_nextButton->setText(tr("Next image"));
    m_prevButton->setText(tr("Previous image"));

    resize(parentSize);
    centrePanel(ImagePanelSize);

    m_proxy->setSourceModel(model);
    m_tableView->setModel(m_proxy);
    auto *delegate = new mwFileDetailItemDelegate(m_tableView, m_proxy);
    m_tableView->setItemDelegate(delegate);
    connect(delegate,
            &mwFileDetailItemDelegate::buttonClicked,
            this,
            &mwFileDetailDialog::downloadClicked);
    connect(delegate,
            &mwFileDetailItemDelegate::shareClicked,
            this,
            &mwFileDetailDialog::shareClicked);

    // Shows the waiting text in place of the table until modelRefreshed swaps them back. If the
    // versions are already there, showFile calls modelRefreshed itself.
    if (!file->revisionsLoaded()) {
        m_tableView->hide();
        m_loadingRevisionLabel->show();
    }
    // Needs the proxy and the table model in place, because modelRefreshed maps the file through
    // the proxy and makes it the table's root.
    showFile(m_index);
    const int widths[] = {130, 85, 135, 200};
    for (int column = 0; column < 4; ++column)
        m_tableView->setColumnWidth(column, widths[column]);

    if (file->isImage()) {
        // showFile has just started the small dots between the buttons; this replaces them with
        // large dots in the empty picture area. Later steps use the small ones.
        if (!treeModel::imageLoader()->isCached(file->md5(), WL))
            start_initial_animation();
        // The order of these calls is also the order of the context menu, which is built from
        // m_actions.
        addShortcut(tr("Next image"), Qt::Key_Right, &mwFileDetailDialog::on_nextButton_clicked);
        addShortcut(tr("Previous image"), Qt::Key_Left, &mwFileDetailDialog::on_prevButton_clicked);
        addSeparator();
        addShortcut(tr("Toggle Full Screen"),
                    QKeySequence(Qt::CTRL | Qt::Key_Return),
                    &mwFileDetailDialog::doubleClickedImage);
        addSeparator();
        addShortcut(tr("Close"), Qt::Key_Escape, &mwFileDetailDialog::on_pushButton_clicked);
        connect(m_iconLabel,
                &MLabelButton::doubleClicked,
                this,
                &mwFileDetailDialog::doubleClickedImage);
        connect(m_iconLabel,
                &QWidget::customContextMenuRequested,
                this,
                &mwFileDetailDialog::contextMenuRequested);
    } else {
        // Without a picture the panel is lower, so the margins are worked out again for
        // PlainPanelSize.
        m_iconLabel->hide();
        m_buttonRow->hide();
        centrePanel(PlainPanelSize);
    }

    m_versionHistoryLabel->setText(tr("Version History"));
    m_fiveLatestLabel->setText(tr("We keep the 5 latest versions of your file."));
    m_closeButton->setText(tr("Close"));
    connect(m_closeButton, &QPushButton::clicked, this, &mwFileDetailDialog::on_pushButton_clicked);
    connect(m_nextButton, &QPushButton::clicked, this, &mwFileDetailDialog::on_nextButton_clicked);
    connect(m_prevButton, &QPushButton::clicked, this, &mwFileDetailDialog::on_prevButton_clicked);
}

mwFileDetailDialog::~mwFileDetailDialog() = default;

// Centres the panel by margins alone. For a parent of 1000 x 800 and a panel of 600 x 610 they are
// 200 at the sides and 95 above and below. A parent 500 wide would give -50, which is raised to 0.
void mwFileDetailDialog::centrePanel(const QSize &panel)
{
    const int horizontal = qMax(0, (m_parentSize.width() - panel.width()) / 2);
    const int vertical = qMax(0, (m_parentSize.height() - panel.height()) / 2);
    m_backdrop->setContentsMargins(horizontal, vertical, horizontal, vertical);
}

void mwFileDetailDialog::addShortcut(const QString &text,
                                     const QKeySequence &key,
                                     void (mwFileDetailDialog::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(key);
    // Keys act only while the focus is in the dialog or a child of it. The default context would
    // also take them when the focus is elsewhere in the same window.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    m_actions.append(action);
}

void mwFileDetailDialog::addSeparator()
{
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_actions.append(separator);
}

// "root/Mivra/Archive/2020/a.jpg" loses its last part, then everything before the first slash,
// giving "/Mivra/Archive/2020"; dropping the 6 characters of "/Mivra" leaves "/Archive/2020". For
// "root/a.jpg" only "root" remains, which has no slash, so the result is empty. A path without any
// slash also gives an empty text.
QString mwFileDetailDialog::folderText(const QString &remotePath)
{
    QString folder = remotePath.left(qMax(0, remotePath.lastIndexOf(QLatin1Char('/'))));
    const int firstSlash = folder.indexOf(QLatin1Char('/'));
    folder = firstSlash < 0 ? QString() : folder.mid(firstSlash);
    if (folder.startsWith(QLatin1String("/Mivra/Archive"), Qt::CaseInsensitive))
        folder = folder.mid(6);
    return folder;
}

treeItem *mwFileDetailDialog::shownItem() const
{
    return m_index.isValid() ? m_model->itemAt(m_index) : nullptr;
}

// If the index has no item, the file shown before stays, labels and all. m_index is set before
// anything is requested, because the answers are compared with it.
void mwFileDetailDialog::showFile(const QModelIndex &index)
{
    // A copy first: index may be the shown index itself, which changes here.
    const QModelIndex shown = index.sibling(index.row(), 0);
    treeItem *item = m_model->itemAt(shown);
    if (!item)
        return;
    m_filenameLabel->setText(shown.data().toString());
    m_filepathValue->setText(folderText(item->remotePath()));
    m_index = shown;

    ImageLoader *loader = treeModel::imageLoader();
    const QString md5 = shown.sibling(shown.row(), 5).data().toString();
    if (item->isImage()) {
        if (loader->isCached(md5, WL)) {
            showPicture(md5);
        } else {
            // Started before the request, since gotWMImage is what stops it; the other way round,
            // an immediate answer would leave the dots running.
            start_animation();
            requestPicture(item->remotePath(), md5);
        }
    } else {
        // Column 8 holds the MIME type, from which the icon of a file without a picture is chosen.
        const QString mime = shown.sibling(shown.row(), 8).data().toString();
        m_iconLabel->setPixmap(QPixmap(mwMimeTypes::iconFor(mime, 128)));
    }

    // The request for versions is queued because showFile also runs in the constructor, when
    // nobody can have connected to loadRevisions yet. The persistent index follows the row if the
    // model changes in the meantime.
    if (item->revisionsLoaded())
        modelRefreshed(m_index);
    else
        QMetaObject::invokeMethod(
            this,
            [this, path = item->remotePath(), shown = QPersistentModelIndex(m_index)] {
                emit loadRevisions(path, shown);
            },
            Qt::QueuedConnection);
}

void mwFileDetailDialog::showPicture(const QString &md5)
{
    // Scaled down to fit, never enlarged.
    const QIcon icon = treeModel::imageLoader()->icon(md5, WL);
    m_iconLabel->setPixmap(icon.pixmap(PictureSize));
}

void mwFileDetailDialog::requestPicture(const QString &uri, const QString &md5)
{
    ImageLoader *loader = treeModel::imageLoader();
    // Connected once: a second connection would run every answer twice and
    // count every error twice.
    connect(loader,
            &ImageLoader::gotImage,
            this,
            &mwFileDetailDialog::gotWMImage,
            Qt::UniqueConnection);
    connect(loader,
            &ImageLoader::errorLoadingImage,
            this,
            &mwFileDetailDialog::errorLoadingImage,
            Qt::UniqueConnection);
    // Serves the shown picture and the prefetched neighbours alike; gotWMImage tells their answers
    // apart by path.
    loader->loadImage(uri, md5, WL);
}

void mwFileDetailDialog::modelRefreshed(const QModelIndex &index)
{
    // Another file's listing arriving must not show its versions here.
    if (!m_index.isValid() || !index.isValid() || index.sibling(index.row(), 0) != m_index)
        return;
    // The table shows the proxy, so the file must be mapped before it can be the root; its
    // children, the versions, become the rows.
    const QModelIndex root = m_proxy->mapFromSource(m_index);
    m_tableView->setRootIndex(root);
    m_loadingRevisionLabel->hide();
    m_tableView->show();
    // Column 3 gets a permanently open editor per version, as the delegate's editors would
    // otherwise appear only while a cell is edited. Three versions open rows 0 to 2.
    const int rows = m_model->rowCount(m_index);
    for (int row = 0; row < rows; ++row)
        m_tableView->openPersistentEditor(m_proxy->index(row, 3, root));
}

// Answers for prefetched neighbours end at the path check. They are in the cache by then, and
// since they do not reach the prefetch below, loading does not run on through the folder.
void mwFileDetailDialog::gotWMImage(const QString &uri, const QString &md5)
{
    treeItem *item = shownItem();
    if (!item || uri != item->remotePath())
        return;
    if (!treeModel::imageLoader()->isCached(md5, WL))
        return;
    // Either animation may be running, depending on whether the dialog was just opened or stepped.
    // The picture is set last and replaces any dots in its label.
    stop_animation();
    stop_initial_animation();
    showPicture(md5);
    isNextLoaded();
    isPreviousLoaded();
}

// Callers may go on using the dialog after this returns, because deleteLater leaves it alive until
// control is back in the event loop.
void mwFileDetailDialog::finish()
{
    hide();
    emit closedByUser();
    deleteLater();
}

void mwFileDetailDialog::downloadClicked(int row)
{
    if (!m_index.isValid())
        return;
    // The table row is used as the version's row under the shown file. The index is taken before
    // the dialog closes, and the signal goes out after.
    const QModelIndex child = m_model->index(row, 0, m_index);
    if (!child.isValid())
        return;
    finish();
    emit startDownloading(child);
}

void mwFileDetailDialog::shareClicked(int row)
{
    Q_UNUSED(row) // sharing applies to the file, never to one version
    treeItem *item = shownItem();
    if (!item)
        return;
    const QModelIndex index = m_index;
    if (item->isShared())
        emit stopSharing(index, item);
    else
        emit startSharing(index, item);
    finish();
}

void mwFileDetailDialog::on_pushButton_clicked()
{
    finish();
}

void mwFileDetailDialog::step(bool forward)
{
    // Gives the next picture a fresh count of errors.
    m_imageErrors = 0;
    const QModelIndex found = neighbourImage(m_model, m_index, forward);
    treeItem *item = m_model->itemAt(found);
    if (!item)
        return;
    if (forward)
        qDebug() << item->remotePath();
    if (item->isSearchResult())
        item->icon(); // lets the search node ask for its next page
    showFile(found);
    // If the picture was cached, no answer will arrive to start the prefetch, so it is started
    // here, in the direction of travel. The slots are named by strings: renaming them compiles but
    // breaks this call.
    QMetaObject::invokeMethod(this,
                              forward ? "isNextLoaded" : "isPreviousLoaded",
                              Qt::QueuedConnection);
}

void mwFileDetailDialog::on_nextButton_clicked()
{
    step(true);
}

void mwFileDetailDialog::on_prevButton_clicked()
{
    step(false);
}

void mwFileDetailDialog::prefetch(bool forward)
{
    const QModelIndex found = neighbourImage(m_model, m_index, forward);
    // The search may end at the shown image itself, and then there is nothing to fetch ahead.
    if (!found.isValid() || found == m_index)
        return;
    const treeItem *item = m_model->itemAt(found);
    const QString md5 = found.sibling(found.row(), 5).data().toString();
    if (item && !treeModel::imageLoader()->isCached(md5, WL))
        requestPicture(item->remotePath(), md5);
}

void mwFileDetailDialog::isNextLoaded()
{
    prefetch(true);
}

void mwFileDetailDialog::isPreviousLoaded()
{
    prefetch(false);
}

// The count covers all pictures requested since the last step, prefetched ones included. Errors 1
// to 4 each send the request again; the fifth is only logged.
void mwFileDetailDialog::errorLoadingImage(const QString &uri,
                                           const QString &md5,
                                           const QString &errorString)
{
    ++m_imageErrors;
    if (m_imageErrors < MaxImageErrors) {
        MLOG_ERROR(mwFileDetailDialogLog,
                   QStringLiteral("Could not load %1 - %2 ... Retrying").arg(uri, errorString));
        treeModel::imageLoader()->loadImage(uri, md5, WL);
    } else {
        MLOG_ERROR(mwFileDetailDialogLog,
                   QStringLiteral("Could not load %1 - %2 ... Giving up").arg(uri, errorString));
    }
}

void mwFileDetailDialog::start_animation()
{
    if (!m_loadingTimer) {
        m_loadingTimer = new QTimer(this);
        m_loadingTimer->setInterval(DetailDotsIntervalMs);
        connect(m_loadingTimer, &QTimer::timeout, this, &mwFileDetailDialog::animation_slot);
    }
    m_loadingLabel->setText(QStringLiteral(" "));
    // The text is a single space, so the base is 1 and the first tick passes 0 to loadingDots. The
    // label's length is the only record of how far the dots have got.
    m_loadingBase = m_loadingLabel->text().length();
    m_loadingLabel->show();
    m_loadingTimer->start();
}

void mwFileDetailDialog::animation_slot()
{
    m_loadingLabel->setText(loadingDots(m_loadingLabel->text().length() - m_loadingBase));
}

// Can be called with no animation running, as deleting a null pointer does nothing. It must not be
// called from animation_slot, which runs inside the timer's own signal.
void mwFileDetailDialog::stop_animation()
{
    delete m_loadingTimer;
    m_loadingTimer = nullptr;
    m_loadingLabel->hide();
}

void mwFileDetailDialog::start_initial_animation()
{
    // Keeps the two sets of dots from running together.
    stop_animation();
    if (!m_initialTimer) {
        m_initialTimer = new QTimer(this);
        m_initialTimer->setInterval(DetailDotsIntervalMs);
        connect(m_initialTimer,
                &QTimer::timeout,
                this,
                &mwFileDetailDialog::initial_animation_slot);
    }
    m_iconLabel->setText(QStringLiteral(" "));
    m_initialBase = m_iconLabel->text().length();
    m_initialTimer->start();
}

void mwFileDetailDialog::initial_animation_slot()
{
    m_iconLabel->setText(loadingDots(m_iconLabel->text().length() - m_initialBase));
}

// Leaves the last dots in the picture label; the caller has to put something in their place, as
// gotWMImage does with the picture.
void mwFileDetailDialog::stop_initial_animation()
{
    delete m_initialTimer;
    m_initialTimer = nullptr;
}

void mwFileDetailDialog::doubleClickedImage()
{
    treeItem *item = shownItem();
    if (!item)
        return;
    // Created without a parent, so it is a window of its own that can outlast the dialog; it
    // deletes itself on closing. It gets its own copy of the index, so stepping there does not
    // move the dialog.
    auto *viewer = new MFullScreenImageViewer(m_index, m_model, item);
    connect(viewer,
            &MFullScreenImageViewer::closedByUser,
            this,
            &mwFileDetailDialog::fullscreenclosedbyuser);
    // No bypass-window-manager hint: on X11 that window might never get the
    // keyboard, and Escape could not close it.
    viewer->showFullScreen();
}

void mwFileDetailDialog::contextMenuRequested(const QPoint &pos)
{
    QMenu menu(this);
    menu.addActions(m_actions);
    menu.exec(m_iconLabel->mapToGlobal(pos));
}

void mwFileDetailDialog::fullscreenclosedbyuser()
{
    qDebug() << "fullscreen closed by user";
}

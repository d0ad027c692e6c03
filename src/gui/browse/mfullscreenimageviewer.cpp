/*
 * Shows one image at a time in a black window, using the best copy at hand, and swaps in a better
 * one when the loader answers. Opening or stepping queues loadImage, which shows a cached picture
 * or dots and, unless it could show the original, queues loadOriginalImage to ask the loader.
 * Answers come back through originalImageLoaded and thumbnailLoaded, which drop what is not for
 * the shown file. They share m_index: m_file is looked up from it again on each load and answer,
 * so changing m_index is enough to turn late answers away.
 */
#include "gui/browse/mfullscreenimageviewer.h"

#include "download/browse/imageloader.h"
#include "download/browse/treemodel.h"
#include "gui/browse/imagestepping.h"
#include "gui/widgets/mdoubleclicklabel.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int DotsIntervalMs = 200;

} // namespace

constexpr qint64 MFullScreenImageViewer::OriginalLimit;

// Moves the index to column 0 of its row, whichever cell it came from. Nothing is loaded here;
// that waits for the show event.
MFullScreenImageViewer::MFullScreenImageViewer(const QModelIndex &index,
                                               treeModel *model,
                                               treeItem *file,
                                               QWidget *parent)
    : QMainWindow(parent)
    , m_iconLabel(new MDoubleClickLabel)
    , m_file(file)
    , m_index(index.sibling(index.row(), 0))
    , m_model(model)
{
    setObjectName(QStringLiteral("MFullScreenImageViewer"));
    resize(400, 300);
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("hovedBoks"));
    central->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 0);"));
    auto *layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_iconLabel->setParent(central);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    m_iconLabel->setStyleSheet(QStringLiteral("color: white;"));
    QFont font = m_iconLabel->font(); // the form's family is not installed here
    font.setPointSize(24);
    m_iconLabel->setFont(font);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setIndent(0);
    layout->addWidget(m_iconLabel);
    setCentralWidget(central);

    QAction *exit =
        addShortcut(tr("Exit fullscreen"), Qt::Key_Escape, &MFullScreenImageViewer::escapePressed);
    m_menuActions << addShortcut(tr("Next image"),
                                 Qt::Key_Right,
                                 &MFullScreenImageViewer::nextImageClicked);
    m_menuActions << addShortcut(tr("Previous image"),
                                 Qt::Key_Left,
                                 &MFullScreenImageViewer::prevImageClicked);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    // Exit was created first but is listed last, below the separator. The Ctrl+Return action added
    // next is not put in this list, so it works as a key without a menu entry.
    m_menuActions << separator << exit;
    addShortcut(QString(),
                QKeySequence(Qt::CTRL | Qt::Key_Return),
                &MFullScreenImageViewer::escapePressed);
    connect(m_iconLabel,
            &MDoubleClickLabel::doubleClicked,
            this,
            &MFullScreenImageViewer::escapePressed);
    connect(m_iconLabel,
            &QWidget::customContextMenuRequested,
            this,
            &MFullScreenImageViewer::contextMenuRequested);
    setFocusPolicy(Qt::StrongFocus);
}

// The action needs addAction as well as a parent: a shortcut fires only for an action that is
// attached to a widget.
QAction *MFullScreenImageViewer::addShortcut(const QString &text,
                                             const QKeySequence &key,
                                             void (MFullScreenImageViewer::*slot)())
{
    auto *action = new QAction(text, this);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

bool MFullScreenImageViewer::showsOriginal(const treeItem *file)
{
    // What the image reader decodes; the service's thumbnails of videos,
    // documents and raw formats are all there is to show of those.
    static const QSet<QString> stills = {QStringLiteral("jpg"),
                                         QStringLiteral("jpeg"),
                                         QStringLiteral("png"),
                                         QStringLiteral("gif"),
                                         QStringLiteral("bmp"),
                                         QStringLiteral("tif"),
                                         QStringLiteral("tiff")};
    const QString name = file->data(0).toString();
    // "Photo.JPG" has its last dot at 5, so mid(6) gives "JPG" and then "jpg". Without a dot
    // lastIndexOf is -1 and the whole name is taken as the extension.
    const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    // A negative size counts as no original; a size of exactly OriginalLimit still passes.
    return stills.contains(extension) && file->size() >= 0 && file->size() <= OriginalLimit;
}

treeItem *MFullScreenImageViewer::shownItem() const
{
    // The viewer is a window of its own and may outlive the Browse model.
    return m_model && m_index.isValid() ? m_model->itemAt(m_index) : nullptr;
}

// Column 5 of the shown row holds the MD5 that keys the image cache. An invalid index gives an
// empty string.
QString MFullScreenImageViewer::shownMd5() const
{
    return m_index.sibling(m_index.row(), 5).data().toString();
}

void MFullScreenImageViewer::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Queued, so that the load runs after the show event has been handled; showImage asks for a
    // pixmap of the window's size at that moment.
    QMetaObject::invokeMethod(this, "loadImage", Qt::QueuedConnection);
}

void MFullScreenImageViewer::showImage(const QString &md5, int size)
{
    // The parameter hides QWidget::size(), hence this->size() for the window.
    m_iconLabel->setPixmap(
        treeModel::imageLoader()->pixmap(md5, static_cast<ImageSize>(size), this->size()));
}

void MFullScreenImageViewer::loadImage()
{
    m_file = shownItem();
    if (!m_file)
        return;
    ImageLoader *loader = treeModel::imageLoader();
    const QString md5 = shownMd5();
    if (showsOriginal(m_file) && loader->isCached(md5, OR)) {
        // The animation must stop before the picture is set: stop_animation writes a text into the
        // same label, and a QLabel drops its pixmap when it gets a text.
        stop_animation();
        showImage(md5, OR);
        return;
    }
    if (loader->isCached(md5, WL)) {
        stop_animation();
        showImage(md5, WL);
    } else {
        // Removes the previous image, which would otherwise stay up under the new file's name
        // until the dots start.
        m_iconLabel->clear();
        start_animation();
    }
    QMetaObject::invokeMethod(this, "loadOriginalImage", Qt::QueuedConnection);
}

void MFullScreenImageViewer::loadOriginalImage()
{
    m_file = shownItem();
    if (!m_file)
        return;
    ImageLoader *loader = treeModel::imageLoader();
    // Connected once, so that one answer is handled once.
    connect(loader,
            &ImageLoader::originalLoaded,
            this,
            &MFullScreenImageViewer::originalImageLoaded,
            Qt::UniqueConnection);
    // Both connections are made before loadImage is called, so that no answer can come before
    // there is a slot for it.
    connect(loader,
            &ImageLoader::gotImage,
            this,
            &MFullScreenImageViewer::thumbnailLoaded,
            Qt::UniqueConnection);
    const QString md5 = shownMd5();
    // The original is requested even if the thumbnail is already on show, since it replaces it.
    // Other files need a request only while their thumbnail is missing.
    if (showsOriginal(m_file))
        loader->loadImage(m_file->remotePath(), md5, OR);
    else if (!loader->isCached(md5, WL))
        loader->loadImage(m_file->remotePath(), md5, WL);
}

void MFullScreenImageViewer::thumbnailLoaded(const QString &uri, const QString &md5)
{
    // Only files whose original is never fetched wait for a thumbnail.
    m_file = shownItem();
    if (!m_file || uri != m_file->remotePath() || showsOriginal(m_file) || md5 != shownMd5()
        || !treeModel::imageLoader()->isCached(md5, WL))
        return;
    stop_animation();
    showImage(md5, WL);
}

// The signal carries no MD5, so it is read from the shown row once the path has matched. If the
// answer left no original in the cache, the label keeps what it has.
void MFullScreenImageViewer::originalImageLoaded(const QString &uri)
{
    m_file = shownItem();
    if (!m_file || uri != m_file->remotePath())
        return;
    const QString md5 = shownMd5();
    if (!treeModel::imageLoader()->isCached(md5, OR))
        return;
    stop_animation();
    showImage(md5, OR);
    prefetchAround();
}

// Reaches one image in each direction and no further: the answers for neighbours fail the path
// check in originalImageLoaded, so they do not set off another prefetch. The thumbnail is
// requested before the original.
void MFullScreenImageViewer::prefetchAround()
{
    if (!m_model)
        return;
    ImageLoader *loader = treeModel::imageLoader();
    for (bool forward : {true, false}) {
        const QModelIndex found = neighbourImage(m_model, m_index, forward);
        const treeItem *item = m_model->itemAt(found);
        if (!item)
            continue;
        const QString md5 = found.sibling(found.row(), 5).data().toString();
        if (!loader->isCached(md5, WL))
            loader->loadImage(item->remotePath(), md5, WL);
        if (showsOriginal(item) && !loader->isCached(md5, OR))
            loader->loadImage(item->remotePath(), md5, OR);
    }
}

void MFullScreenImageViewer::step(bool forward)
{
    if (!m_model)
        return;
    const QModelIndex found = neighbourImage(m_model, m_index, forward);
    treeItem *item = m_model->itemAt(found);
    if (!item)
        return;
    // The index changes only once a neighbour is found; otherwise the present image stays up. From
    // here on, answers for the image just left no longer match.
    m_index = found;
    m_file = item;
    if (item->isSearchResult())
        item->icon(); // lets the search node ask for its next page
    QMetaObject::invokeMethod(this, "loadImage", Qt::QueuedConnection);
}

void MFullScreenImageViewer::nextImageClicked()
{
    step(true);
}

void MFullScreenImageViewer::prevImageClicked()
{
    step(false);
}

void MFullScreenImageViewer::escapePressed()
{
    close();
    emit closedByUser();
    // The call comes from a signal of the label or an action, both owned by this window, so
    // deletion has to wait for the event loop.
    deleteLater();
}

void MFullScreenImageViewer::start_animation()
{
    if (!m_dotsTimer) {
        m_dotsTimer = new QTimer(this);
        m_dotsTimer->setInterval(DotsIntervalMs);
        connect(m_dotsTimer, &QTimer::timeout, this, &MFullScreenImageViewer::animate);
    }
    m_dotsTimer->start();
    m_iconLabel->setText(QStringLiteral(" "));
    // The label's text doubles as the frame counter. The base is the length of the single space,
    // 1, so the first tick passes 1 - 1 = 0 to loadingDots. Any other text set while the timer
    // runs would upset the count.
    m_dotsBase = m_iconLabel->text().length();
}

void MFullScreenImageViewer::animate()
{
    m_iconLabel->setText(loadingDots(m_iconLabel->text().length() - m_dotsBase));
}

// A null timer means that no animation is running; the early return then leaves a shown picture
// untouched.
void MFullScreenImageViewer::stop_animation()
{
    if (!m_dotsTimer)
        return;
    delete m_dotsTimer;
    m_dotsTimer = nullptr;
    m_iconLabel->setText(QStringLiteral(" "));
}

void MFullScreenImageViewer::contextMenuRequested(const QPoint &pos)
{
    QMenu menu(this);
    // The menu only borrows the window's actions, so they survive when it goes out of scope.
    menu.addActions(m_menuActions);
    menu.exec(m_iconLabel->mapToGlobal(pos));
}

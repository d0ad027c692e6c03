/*
 * Answers what views ask of the Browse tree and runs its thumbnail loading. A valid index carries
 * its node's pointer and an invalid one stands for the root, so going from index to node needs no
 * look-up. Drawing drives the thumbnails: data() calls decoration(), which takes the loader's
 * cached image or emits startLoadingPlease; startLoadingIcon() notes the row under its path and
 * starts the load; imageLoadingComplete() finds the waiting rows by that path, stores the icon and
 * signals a repaint. Models share the loader, but each keeps its own waiting rows.
 */
#include "download/browse/treemodel.h"

#include "download/browse/imageloader.h"
#include "download/browse/mwfolder.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"

#include <QDebug>

namespace {

// Made by the first model, kept for the life of the process.
ImageLoader *s_imageLoader = nullptr;

// Devices of this type are the sync folder, shown elsewhere.
const QLatin1String ProductWord("Mivra");

} // namespace

treeModel::treeModel(MNetworkAccessManager *manager, const MWFolder *userListing, QObject *parent)
    : QAbstractItemModel(parent)
{
    if (!s_imageLoader)
        s_imageLoader = new ImageLoader(app_data_dir(), manager);
    // Emitter and receiver are the same object, so on the GUI thread the slot runs at once, inside
    // the data() call that emitted, and the requested flag is set before decoration() returns.
    connect(this, &treeModel::startLoadingPlease, this, &treeModel::startLoadingIcon);
    connect(s_imageLoader, &ImageLoader::gotImage, this, &treeModel::imageLoadingComplete);

    m_root = new treeItem(MWSettings::instance()->uname(), nullptr);
    if (userListing) {
        const auto devices = userListing->devices();
        for (const auto &device : devices) {
            if (device.second.compare(ProductWord, Qt::CaseInsensitive) == 0)
                continue;
            auto *node = new treeItem(device.first, m_root);
            // Set before appendChild(), which deletes a node whose name is already there; the
            // pointer must not be used afterwards.
            node->setDeviceType(device.second);
            m_root->appendChild(node);
        }
    }
    // The special roots follow the devices, and addSearchResults() counts from the end to put a
    // search behind them: with two devices and no search yet, childCount 5 minus searchCount 0
    // gives row 5.
    m_root->appendChild(new treeItem(PhotosKind, m_root));
    m_root->appendChild(new treeItem(ArchiveKind, m_root));
    m_root->appendChild(new treeItem(TrashKind, m_root));
    m_showToolTips = MWSettings::instance()->useDownloadwizardToolTip();
}

treeModel::~treeModel()
{
    // Later, as any node that leaves: a slot that runs now may hold one.
    m_root->deleteLater();
}

ImageLoader *treeModel::imageLoader()
{
    return s_imageLoader;
}

treeItem *treeModel::itemAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<treeItem *>(index.internalPointer()) : nullptr;
}

QModelIndex treeModel::indexOf(treeItem *node) const
{
    // The root is never given an index. parent() therefore answers an invalid index for top-level
    // rows, which is how Qt recognises them.
    if (!node || node == m_root)
        return QModelIndex();
    return createIndex(node->row(), 0, node);
}

QModelIndex treeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    const treeItem *parentNode = parent.isValid() ? itemAt(parent) : m_root;
    treeItem *child = parentNode->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex treeModel::parent(const QModelIndex &child) const
{
    const treeItem *node = itemAt(child);
    return node ? indexOf(node->parentItem()) : QModelIndex();
}

int treeModel::rowCount(const QModelIndex &parent) const
{
    // Children hang below column 0 only, so parent indexes are made with column 0 as well.
    if (parent.column() > 0)
        return 0;
    const treeItem *node = parent.isValid() ? itemAt(parent) : m_root;
    return node->childCount();
}

int treeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant treeModel::data(const QModelIndex &index, int role) const
{
    treeItem *node = itemAt(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return node->data(index.column());
    case Qt::DecorationRole:
        if (index.column() != 0 || node->isSearch())
            return QVariant();
        return decoration(node, index);
    case Qt::ToolTipRole:
        if (m_showToolTips && node->isFile())
            return toolTip(node);
        return QVariant();
    case Qt::CheckStateRole:
        // The check mark is constant and holds no state. Setting this role on a top-level search
        // node removes the node, whatever value is passed; see setData().
        if (node->isSearch() && index.column() == 0)
            return Qt::Checked;
        return QVariant();
    case RemotePathRole:
        return node->remotePath();
    case IsFileRole:
        return node->isFile();
    case IsDeviceOrArchiveRole:
        return node->isDevice() || node->kind() == ArchiveKind;
    case IsSharedRole:
        return node->isShared();
    default:
        return QVariant();
    }
}

QString treeModel::toolTip(treeItem *node) const
{
    // The arg() call with several strings replaces all markers in one pass, so a file name that
    // contains "%2" is shown as it is.
    return QStringLiteral("\n\t%1\n\n    Full path:\t%2    \n    Md5:      \t%3\n    Size:     "
                          "\t%4\n    Uploaded: \t%5\n")
        .arg(node->data(0).toString(),
             node->remotePath(),
             node->data(5).toString(),
             node->data(2).toString(),
             node->data(4).toString());
}

QVariant treeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const headers[] = {"Navigate",
                                          "State",
                                          "Size",
                                          "Modified last",
                                          "Uploaded last",
                                          "Md5",
                                          "Revisions",
                                          "Created"};
    // Only the first eight of the ten columns have a title; sections 8 and 9 get an invalid value.
    // A new title needs this bound raised with the array.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 8)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

Qt::ItemFlags treeModel::flags(const QModelIndex &index) const
{
    const treeItem *node = itemAt(index);
    if (!node)
        return Qt::NoItemFlags;
    if (index.column() == 3 && node->isRevision())
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QString treeModel::namePath(const QModelIndex &index) const
{
    QStringList names;
    // The walk starts from column 0 and stops below the root, whose name is added separately:
    // folder "docs" on device "Laptop" of user "ann" gives "ann/Laptop/docs". An invalid index
    // gives the root's name alone.
    for (QModelIndex at = index.sibling(index.row(), 0); at.isValid(); at = at.parent())
        names.prepend(at.data(Qt::DisplayRole).toString());
    names.prepend(m_root->name());
    return names.join(QLatin1Char('/'));
}

void treeModel::updateIndex(const QModelIndex &index)
{
    if (!index.isValid()) {
        qDebug() << "Invalid index... cannot update";
        return;
    }
    emit dataChanged(index, index);
}

void emit_index_changed(treeModel *model, const QModelIndex &index)
{
    emit model->dataChanged(index, index);
}

void treeModel::retranslate()
{
    const int rows = m_root->childCount();
    for (int row = 0; row < rows; ++row) {
        treeItem *node = m_root->child(row);
        // data() translates these texts on each call; the stored names are updated so that name()
        // agrees with what is shown.
        if (node->kind() == ArchiveKind)
            node->setName(treeItem::tr("Archive"));
        else if (node->kind() == TrashKind)
            node->setName(treeItem::tr("Trash"));
        else if (node->kind() == PhotosKind)
            node->setName(treeItem::tr("Photos"));
    }
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, 0));
}

void treeModel::removeNonLink(const QModelIndex &, treeItem *) {}

QVariant treeModel::decoration(treeItem *node, const QModelIndex &index) const
{
    if (!node->isImage() || node->thumbnailLoaded())
        return node->icon();
    if (s_imageLoader->isCached(node->md5(), WS)) {
        node->setIcon(s_imageLoader->icon(node->md5(), WS));
        node->setThumbnailLoaded(true);
        node->setThumbnailRequested(false);
        return node->icon();
    }
    // The flag keeps repaints from asking again while a load is open. The persistent index follows
    // the row if others are inserted or removed before the image arrives.
    if (!node->thumbnailRequested())
        emit const_cast<treeModel *>(this)->startLoadingPlease(node, QPersistentModelIndex(index));
    return node->icon();
}

void treeModel::startLoadingIcon(treeItem *item, const QPersistentModelIndex &index)
{
    QString key = item->fullPath().isEmpty() ? item->remotePath() : item->fullPath();
    // The node's paths start below the service's root; the request's address
    // starts at it.
    if (!key.startsWith(QLatin1Char('/')))
        key.prepend(QLatin1Char('/'));
    // The flags and the pending entry are set before loadImage(), so that an answer arriving
    // during that call would still find its row and not have its flags overwritten.
    item->setThumbnailRequested(true);
    item->setThumbnailLoaded(false);
    // Several rows may wait under one path, such as a file in its folder and the same file among
    // search results; one answer serves them all.
    m_pendingThumbnails.insert(key, index);
    s_imageLoader->loadImage(key, item->md5(), WS);
}

void treeModel::imageLoadingComplete(const QString &uri, const QString &md5)
{
    const QIcon icon = s_imageLoader->icon(md5, WS);
    // Without an image nothing changes: the rows stay pending and marked as requested, and a later
    // answer for the same path can still serve them.
    if (icon.isNull())
        return;
    // Rows removed since the ask have invalid indexes: their nodes are gone.
    const QList<QPersistentModelIndex> indexes = m_pendingThumbnails.values(uri);
    // The entries are dropped before any signal goes out, and the loop runs over a copy, so a slot
    // that starts another load can't disturb it.
    m_pendingThumbnails.remove(uri);
    for (const QPersistentModelIndex &index : indexes) {
        treeItem *node = index.isValid() ? itemAt(index) : nullptr;
        if (!node)
            continue;
        node->setIcon(icon);
        node->setThumbnailLoaded(true);
        node->setThumbnailRequested(false);
        emit dataChanged(index, index);
    }
}

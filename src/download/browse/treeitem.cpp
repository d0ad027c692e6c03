#include "download/browse/treeitem.h"

#include "download/browse/imageloader.h"
#include "download/browse/mwfile.h"
#include "download/browse/mwmimetypes.h"
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"

#include <QHash>

namespace {

const Log::LoggerRef logger("TREEITEM");

const QString FolderIcon = QStringLiteral(":restore-ui/folder/folder.png");

// The image of a path, made once: QIcon(path) reads the image's header each
// time it is made, and the view asks for a row's image several times a
// paint. The paths are the program's own images, a fixed set. Kept for the
// life of the process, never destroyed after the application object; GUI
// thread only.
QIcon imageOf(const QString &path)
{
    static auto *const images = new QHash<QString, QIcon>;
    auto found = images->constFind(path);
    if (found == images->constEnd())
        found = images->insert(path, QIcon(path));
    return found.value();
}

QString withoutLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString deviceIcon(const QString &type)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("WORKSTATION"), QStringLiteral(":/restore-ui/roots/desktop.png")},
        {QStringLiteral("IMAC"), QStringLiteral(":/restore-ui/roots/desktop.png")},
        {QStringLiteral("MACPRO"), QStringLiteral(":/restore-ui/roots/desktop.png")},
        {QStringLiteral("LAPTOP"), QStringLiteral(":/restore-ui/roots/laptop.png")},
        {QStringLiteral("MACBOOK"), QStringLiteral(":/restore-ui/roots/laptop.png")},
        {QStringLiteral("ANDROID"), QStringLiteral(":/restore-ui/roots/phone.png")},
        {QStringLiteral("IPHONE"), QStringLiteral(":/restore-ui/roots/phone.png")},
        {QStringLiteral("WINDOWS_PHONE"), QStringLiteral(":/restore-ui/roots/phone.png")},
        {QStringLiteral("IPAD"), QStringLiteral(":/restore-ui/roots/tablet.png")},
        {QStringLiteral("WINDOWS_TABLET"), QStringLiteral(":/restore-ui/roots/tablet.png")},
        {QStringLiteral("CLI"), QStringLiteral(":/restore-ui/roots/cli.png")},
    };
    return icons.value(type);
}

} // namespace

treeItem::treeItem(const QString &name, treeItem *parent)
    : m_name(name)
    , m_parent(parent)
{
    mwMimeTypes::loadResources();
    m_iconPath = FolderIcon;
    m_isParentLink = name == QLatin1String("..");
}

treeItem::treeItem(int kind, treeItem *parent)
    : m_kind(kind)
    , m_parent(parent)
{
    mwMimeTypes::loadResources();
    if (kind == PhotosKind) {
        m_name = tr("Photos");
        m_iconPath = QStringLiteral(":restore-ui/roots/photos.png");
    } else if (kind == ArchiveKind) {
        m_name = tr("Archive");
        m_iconPath = QStringLiteral(":restore-ui/roots/archive.png");
    } else if (kind == TrashKind) {
        m_name = tr("Trash");
        m_iconPath = QStringLiteral(":restore-ui/roots/trash.png");
    } else {
        m_iconPath = FolderIcon;
    }
}

treeItem::treeItem(const MWFile *file, treeItem *parent)
    : m_parent(parent)
{
    takeFileValues(file);
    m_revisionCount = file->revisionCount();
    if (!file->absPath.isEmpty())
        m_fullPath = withoutLeadingSlash(file->absPath + QLatin1Char('/') + file->name);
}

treeItem::treeItem(const MWFile *file, const QString &searchText, treeItem *parent)
    : m_parent(parent)
{
    takeFileValues(file);
    m_isSearchResult = true;
    m_searchString = searchText;
    m_serverPath = withoutLeadingSlash(file->path);
}

treeItem::treeItem(const MWRevision *revision, treeItem *parent)
    : m_parent(parent)
{
    m_isFile = true;
    m_isRevision = true;
    m_loaded = true;
    m_revisionsLoaded = true;
    if (parent) {
        m_name = parent->data(0).toString();
        m_deleted = parent->isDeleted();
    }
    m_md5 = revision->md5;
    m_created = revision->created;
    m_modified = revision->modified;
    m_uploaded = quint32(revision->updated);
    m_size = revision->size;
    m_state = revision->state;
    m_revisionNumber = revision->number;
    m_mime = revision->mime;
}

treeItem::~treeItem()
{
    qDeleteAll(m_children);
}

void treeItem::takeFileValues(const MWFile *file)
{
    m_isFile = true;
    m_name = file->name;
    m_md5 = file->md5();
    m_created = file->created();
    m_modified = file->modified();
    m_uploaded = quint32(file->updated());
    m_size = file->currentRevision.size;
    m_state = file->state();
    m_mime = file->mime();
    m_deleted = file->deleted;
    m_revisionNumber = file->revisionNumber();
    if (!file->publicSharePath.isEmpty()) {
        m_isShared = true;
        m_publicSharePath = file->publicSharePath;
    }
}

void treeItem::reset()
{
    clearChildren();
    m_kind = OrdinaryKind;
    m_loaded = m_isFile = m_isRevision = m_revisionsLoaded = m_queued = m_isDevice = false;
    m_isParentLink = m_isSearch = m_isSearchResult = m_deleted = m_isShared = false;
    m_revisionNumbers.clear();
    m_size = m_revisionCount = m_created = m_modified = 0;
    m_uploaded = 0;
    m_revisionNumber = -1;
    m_folderCount = m_fileCount = 0;
    m_state = QLatin1String("");
    m_name = m_md5 = m_mime = m_iconPath = m_serverPath = m_searchString = QString();
    m_publicSharePath = m_fullPath = QString();
    m_thumbnail = QIcon();
    m_thumbnailLoaded = m_thumbnailRequested = false;
    m_moreAskedAt = -1;
}

QString treeItem::childKey(const treeItem *child) const
{
    // Under a search node the results are told apart by their server path,
    // elsewhere by their name (that of a special root in the language in use).
    if (m_isSearch)
        return child->remotePath();
    return child->m_kind == OrdinaryKind ? child->m_name : child->data(0).toString();
}

bool treeItem::claimKey(const QString &key)
{
    const int before = m_childKeys.size();
    m_childKeys.insert(key);
    return m_childKeys.size() != before;
}

void treeItem::reserveChildren(int expected)
{
    m_children.reserve(m_children.size() + expected);
    m_childKeys.reserve(m_childKeys.size() + expected);
}

void treeItem::appendClaimedFile(treeItem *child)
{
    child->m_parent = this;
    m_children.append(child);
    ++m_fileCount;
    m_loaded = true;
}

bool treeItem::addChild(treeItem *child, int row, bool countAsFile)
{
    if (!claimKey(childKey(child))) {
        delete child;
        return false;
    }
    child->m_parent = this;
    m_children.insert(qBound(0, row, m_children.size()), child);
    if (countAsFile)
        ++m_fileCount;
    else
        ++m_folderCount;
    m_loaded = true;
    return true;
}

bool treeItem::appendChild(treeItem *child)
{
    return addChild(child, m_children.size(), child->isFile());
}

bool treeItem::appendFile(treeItem *child)
{
    return addChild(child, m_children.size(), true);
}

bool treeItem::insertChild(treeItem *child, int row)
{
    return addChild(child, row, child->isFile());
}

bool treeItem::appendRevision(treeItem *revision)
{
    const qint32 number = revision->revisionNumber32();
    if (m_revisionNumbers.contains(number)) {
        delete revision;
        return false;
    }
    m_revisionNumbers.insert(number);
    revision->m_parent = this;
    m_children.append(revision);
    ++m_fileCount;
    return true;
}

treeItem *treeItem::takeChild(int row)
{
    if (row < 0 || row >= m_children.size()) {
        MLOG_ERROR(logger,
                   QStringLiteral("ATTEMPTING TO REACH CHILD OUT OF BOUNDS %1 >= %2")
                       .arg(row)
                       .arg(m_children.size()));
        return nullptr;
    }
    treeItem *child = m_children.takeAt(row);
    m_childKeys.remove(childKey(child));
    if (child->isFile())
        --m_fileCount;
    else
        --m_folderCount;
    return child;
}

QList<treeItem *> treeItem::takeChildren()
{
    const QList<treeItem *> children = m_children;
    m_children.clear();
    m_loaded = false;
    m_fileCount = 0;
    m_childKeys.clear();
    return children;
}

void treeItem::clearChildren()
{
    qDeleteAll(takeChildren());
}

int treeItem::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<treeItem *>(this)) : 0;
}

void treeItem::makeSearch(const QString &text)
{
    m_isSearch = true;
    m_loaded = true;
    m_searchString = text;
}

void treeItem::setDeviceType(const QString &type)
{
    m_isDevice = true;
    const QString icon = deviceIcon(type);
    if (!icon.isEmpty())
        m_iconPath = icon;
}

QString treeItem::remotePath() const
{
    if (m_kind == ArchiveKind || m_kind == TrashKind || m_kind == PhotosKind) {
        const QString base = m_parent ? m_parent->remotePath() : QString();
        if (m_kind == ArchiveKind)
            return base + QLatin1String("/Mivra/archive");
        if (m_kind == TrashKind)
            return base + QLatin1String("/Mivra/Trash");
        return base + QLatin1String("/Mivra/Photos");
    }
    if (!m_fullPath.isNull())
        return m_fullPath;
    if (m_isSearchResult)
        return m_serverPath + QLatin1Char('/') + m_name;
    if (m_isSearch || !m_parent)
        return m_name;
    return m_parent->remotePath() + QLatin1Char('/') + m_name;
}

QString treeItem::locationText() const
{
    if (m_kind == ArchiveKind)
        return tr("Archive");
    if (m_kind == TrashKind)
        return tr("Trash");
    if (m_isSearch)
        return tr("Found %1 files for \"%2\"").arg(m_children.size()).arg(m_searchString);
    if (!m_parent)
        return m_name;
    return m_parent->remotePath() + QLatin1Char('/') + m_name;
}

bool treeItem::isImage() const
{
    return ImageLoader::isImageFile(m_name);
}

bool treeItem::isInTrash() const
{
    for (const treeItem *node = this; node; node = node->m_parent) {
        if (node->m_kind == TrashKind)
            return true;
    }
    return false;
}

bool treeItem::isQueued() const
{
    for (const treeItem *node = this; node; node = node->m_parent) {
        if (node->m_queued)
            return true;
    }
    return false;
}

void treeItem::askForMoreWhenNearEnd() const
{
    treeItem *search = m_parent;
    if (!m_isSearchResult || !search)
        return;
    const int count = search->childCount();
    if (count == 0 || count % 100 != 0 || count - row() >= 10)
        return;
    // One ask per page: held until the page's results reach the node (its
    // count moves on) or the load-more ends without them.
    if (search->m_moreAskedAt == count)
        return;
    search->m_moreAskedAt = count;
    // Queued, so that the ask leaves the painting code first.
    QMetaObject::invokeMethod(search, &treeItem::searchMorePlease, Qt::QueuedConnection);
}

QIcon treeItem::icon() const
{
    askForMoreWhenNearEnd();
    if (m_thumbnailLoaded) {
        if (m_thumbnail.isNull())
            MLOG_ERROR(logger, QStringLiteral("LOADED ICON IS NULL :S %1").arg(remotePath()));
        return m_thumbnail;
    }
    return imageOf(iconPath());
}

QString treeItem::iconPath() const
{
    if (m_isFile && m_iconPath.isNull())
        m_iconPath = mwMimeTypes::iconFor(m_mime, 32);
    return m_iconPath;
}

void treeItem::setIcon(const QIcon &icon)
{
    if (!icon.isNull()) {
        m_thumbnail = icon;
        return;
    }
    MLOG_TRACE(logger, QStringLiteral("ICON IS NULL... Replacing with default"));
    m_thumbnail = QIcon(mwMimeTypes::iconFor(QStringLiteral("image/jpeg"), 32));
    if (ImageLoader *loader = treeModel::imageLoader())
        loader->removeFromCache(m_md5, WS);
}

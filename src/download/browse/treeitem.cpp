/*
 * Implements the nodes of a browsing tree, where folders, files, revisions, special roots and
 * search results share one type and are told apart by flags and a kind. A node owns its children;
 * addChild and appendRevision refuse a duplicate and delete it. Part of a node's values live in an
 * Extra made on first write, and until then part() reads a shared empty one. remotePath() finds a
 * node's server path, climbing the parents where the node does not hold it, and icon() both
 * supplies a row's image and makes a search ask for its next page.
 */
#include "download/browse/treeitem.h"

#include "download/browse/imageloader.h"
#include "download/browse/mwfile.h"
#include "download/browse/mwmimetypes.h"
#include "download/browse/nodeblocks.h"
#include "download/browse/treemodel.h"
#include "foundation/log/logger.h"
#include "foundation/sanitizers.h"

#include <QHash>

namespace {

const Log::LoggerRef treeItemLog("TREEITEM");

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

// Gives a null string for a type not in the table, and setDeviceType then keeps the icon the node
// already has.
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

// An ordinary folder, or the link to the parent folder when the name is "..".
treeItem::treeItem(const QString &name, treeItem *parent)
    : m_name(name)
    , m_parent(parent)
{
    mwMimeTypes::loadResources();
    extra().iconPath = FolderIcon;
    m_isParentLink = name == QLatin1String("..");
}

// A special root. Its name is translated and so only fit for display; remotePath() goes by m_kind
// and fixed folder names instead.
treeItem::treeItem(int kind, treeItem *parent)
    : m_parent(parent)
    , m_kind(kind)
{
    mwMimeTypes::loadResources();
    if (kind == PhotosKind) {
        m_name = tr("Photos");
        extra().iconPath = QStringLiteral(":restore-ui/roots/photos.png");
    } else if (kind == ArchiveKind) {
        m_name = tr("Archive");
        extra().iconPath = QStringLiteral(":restore-ui/roots/archive.png");
    } else if (kind == TrashKind) {
        m_name = tr("Trash");
        extra().iconPath = QStringLiteral(":restore-ui/roots/trash.png");
    } else {
        extra().iconPath = FolderIcon;
    }
}

treeItem::treeItem(const MWFile *file, treeItem *parent)
    : m_parent(parent)
{
    takeFileValues(file);
    m_revisionCount = file->revisionCount();
    // With a full path stored, remotePath() returns it as it is and does not climb the parents.
    if (!file->absPath.isEmpty())
        extra().fullPath = withoutLeadingSlash(file->absPath + QLatin1Char('/') + file->name);
}

// A search hit. It keeps its own folder path, since its parent is the search node and does not
// tell where the file lies: path /docs and name a.txt make remotePath() give docs/a.txt.
treeItem::treeItem(const MWFile *file, const QString &searchText, treeItem *parent)
    : m_parent(parent)
{
    takeFileValues(file);
    m_isSearchResult = true;
    extra().searchString = searchText;
    extra().serverPath = withoutLeadingSlash(file->path);
}

// A revision below its file. Name and deleted state are copied from the parent once, so a later
// change to the parent does not reach it.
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

// Deletes the whole subtree. The node does not take itself out of m_parent's list, so call
// takeChild on the parent first, or a dangling pointer stays there.
treeItem::~treeItem()
{
    qDeleteAll(m_children);
}

// Nodes live in NodeBlocks. Under the address sanitizer they are plain heap
// objects, so that its leak and use-after-free checks see every node (the
// blocks are mapped apart from the heap, where its leak check does not look
// for pointers); NodeBlocks has a test of its own.
#if MIVRA_ADDRESS_SANITIZER
void *treeItem::operator new(std::size_t size)
{
    return ::operator new(size);
}

void treeItem::operator delete(void *node, std::size_t)
{
    ::operator delete(node);
}

// Plain heap objects have no blocks to prepare.
void treeItem::expectNodes(qsizetype) {}
#else
namespace {

// Never destroyed: nodes may be deleted late in the process's exit.
NodeBlocks &nodeBlocks()
{
    static NodeBlocks *const blocks = new NodeBlocks(sizeof(treeItem));
    return *blocks;
}

} // namespace

void *treeItem::operator new(std::size_t size)
{
    // The blocks' slots fit exactly one treeItem, so an object of a derived class with another
    // size comes from the ordinary heap.
    return size == sizeof(treeItem) ? nodeBlocks().allocate() : ::operator new(size);
}

// The size is that of the object's real class, because a QObject's destructor is virtual. The same
// test as in operator new therefore sends each pointer back to where it came from.
void treeItem::operator delete(void *node, std::size_t size)
{
    if (!node)
        return;
    if (size == sizeof(treeItem))
        nodeBlocks().release(node);
    else
        ::operator delete(node);
}

void treeItem::expectNodes(qsizetype count)
{
    nodeBlocks().expect(count);
}
#endif

// For reading only: nodes without an Extra share one empty instance, so looking at a value
// allocates nothing.
const treeItem::Extra &treeItem::part() const
{
    // Never destroyed: nodes may outlive static destruction in deleteLater.
    static const Extra *const none = new Extra(nullptr);
    return m_extra ? *m_extra : *none;
}

// For writing. It is const so that iconPath() can store its result from a const node. Calling it
// just to look would give the node an Extra it may not need.
treeItem::Extra &treeItem::extra() const
{
    if (!m_extra)
        m_extra = std::make_unique<Extra>(this);
    return *m_extra;
}

// Copies what the file constructors and refreshFile have in common. The revision count is not
// among it; callers that want it set it themselves.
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
        extra().publicSharePath = file->publicSharePath;
    }
}

// Updates the node in place, so that it keeps its parent, row and children. The old md5 is saved
// before takeFileValues overwrites it: a changed one means new content, and only then is the
// thumbnail dropped and allowed to be requested again.
void treeItem::refreshFile(const MWFile *file)
{
    const QString md5 = m_md5;
    takeFileValues(file);
    m_revisionCount = file->revisionCount();
    if (m_md5 != md5) {
        m_thumbnailLoaded = m_thumbnailRequested = false;
        // Tested directly, as extra() would make an Extra only to clear it.
        if (m_extra)
            m_extra->thumbnail = QIcon();
    }
}

// Makes the node a blank ordinary one again. m_parent is not touched, so it stays where it is in
// the tree.
void treeItem::reset()
{
    clearChildren();
    m_kind = OrdinaryKind;
    m_loaded = m_isFile = m_isRevision = m_revisionsLoaded = m_queued = m_isDevice = false;
    m_isParentLink = m_isSearch = m_isSearchResult = m_deleted = m_isShared = false;
    m_size = m_revisionCount = m_created = m_modified = 0;
    m_uploaded = 0;
    m_revisionNumber = -1;
    m_state = QLatin1String("");
    m_name = m_md5 = m_mime = QString();
    m_thumbnailLoaded = m_thumbnailRequested = false;
    m_extra.reset();
}

QString treeItem::childKey(const treeItem *child) const
{
    // Under a search node the results are told apart by their server path,
    // elsewhere by their name (that of a special root in the language in use).
    if (m_isSearch)
        return child->remotePath();
    return child->m_kind == OrdinaryKind ? child->m_name : child->data(0).toString();
}

// Records the key for child, or returns false when a sibling has it already. addChild calls this
// itself; before appendClaimedFile the caller must.
bool treeItem::claimKey(const treeItem *child, const QString &key)
{
    return extra().childKeys.insert(child, key);
}

// Takes the number still to come, not the total: with 100 children there and 100 expected, room is
// made for 200, so the list and the keys need not grow step by step.
void treeItem::reserveChildren(int expected)
{
    m_children.reserve(m_children.size() + expected);
    extra().childKeys.reserve(extra().childKeys.size() + expected);
}

// The second half of an addition. It makes no duplicate check, so call it only after claimKey()
// returned true for this child.
void treeItem::appendClaimedFile(treeItem *child)
{
    child->m_parent = this;
    m_children.append(child);
    ++extra().fileCount;
    m_loaded = true;
}

// Takes ownership at once, even when it fails: a child whose key is taken is deleted, and the
// caller must not use the pointer after false.
bool treeItem::addChild(treeItem *child, int row, bool countAsFile)
{
    if (!claimKey(child, childKey(child))) {
        delete child;
        return false;
    }
    child->m_parent = this;
    // A row out of range is clamped: with 3 children, -1 goes to the front and 50 to the end.
    m_children.insert(qBound(0, row, m_children.size()), child);
    if (countAsFile)
        ++extra().fileCount;
    else
        ++extra().folderCount;
    m_loaded = true;
    return true;
}

bool treeItem::appendChild(treeItem *child)
{
    return addChild(child, m_children.size(), child->isFile());
}

// Counts the child as a file without asking its isFile().
bool treeItem::appendFile(treeItem *child)
{
    return addChild(child, m_children.size(), true);
}

bool treeItem::insertChild(treeItem *child, int row)
{
    return addChild(child, row, child->isFile());
}

// Revisions are told apart by number, because they carry their file's name and a key by name would
// refuse all but the first. A duplicate is deleted, as in addChild.
bool treeItem::appendRevision(treeItem *revision)
{
    const qint32 number = revision->revisionNumber32();
    Extra &values = extra();
    if (values.revisionNumbers.contains(number)) {
        delete revision;
        return false;
    }
    values.revisionNumbers.insert(number);
    revision->m_parent = this;
    m_children.append(revision);
    ++values.fileCount;
    return true;
}

// Hands the child over to the caller, who must delete it or add it elsewhere; a row out of range
// gives nullptr. The child's m_parent still points here until another node takes it.
treeItem *treeItem::takeChild(int row)
{
    if (row < 0 || row >= m_children.size()) {
        MLOG_ERROR(treeItemLog,
                   QStringLiteral("ATTEMPTING TO REACH CHILD OUT OF BOUNDS %1 >= %2")
                       .arg(row)
                       .arg(m_children.size()));
        return nullptr;
    }
    treeItem *child = m_children.takeAt(row);
    Extra &values = extra();
    // Frees the key, so that a child of the same name can be added again.
    values.childKeys.remove(child, childKey(child));
    if (child->isFile())
        --values.fileCount;
    else
        --values.folderCount;
    return child;
}

// Hands all children to the caller, who must delete them, and marks this node as not loaded.
QList<treeItem *> treeItem::takeChildren()
{
    const QList<treeItem *> children = m_children;
    m_children.clear();
    m_loaded = false;
    if (m_extra) {
        m_extra->fileCount = 0;
        // Keys left behind would make addChild refuse the same files as duplicates on the next
        // load.
        m_extra->childKeys.clear();
    }
    return children;
}

void treeItem::clearChildren()
{
    // The list is emptied before the first delete, so this node never lists a child that is
    // already gone.
    qDeleteAll(takeChildren());
}

// Searches the parent's list, so the cost grows with the number of siblings. Gives 0 for a node
// without a parent and -1 for one that was taken out but still points to its old parent.
int treeItem::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<treeItem *>(this)) : 0;
}

// Call this before adding results: from here on childKey() goes by server path, and keys claimed
// earlier by name would not match.
void treeItem::makeSearch(const QString &text)
{
    m_isSearch = true;
    m_loaded = true;
    extra().searchString = text;
}

void treeItem::setDeviceType(const QString &type)
{
    m_isDevice = true;
    const QString icon = deviceIcon(type);
    if (!icon.isEmpty())
        extra().iconPath = icon;
}

// The order of the cases matters: a special root goes by its kind, then a stored full path or a
// search hit's own path wins, and only then are the parents climbed. A root PC with folder docs
// and file a.txt gives PC/docs/a.txt.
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
    const Extra &values = part();
    if (!values.fullPath.isNull())
        return values.fullPath;
    if (m_isSearchResult)
        return values.serverPath + QLatin1Char('/') + m_name;
    if (m_isSearch || !m_parent)
        return m_name;
    return m_parent->remotePath() + QLatin1Char('/') + m_name;
}

// Text to show, not a path to look up: special roots appear under their translated name and a
// search as its number of hits.
QString treeItem::locationText() const
{
    if (m_kind == ArchiveKind)
        return tr("Archive");
    if (m_kind == TrashKind)
        return tr("Trash");
    if (m_isSearch)
        return tr("Found %1 files for \"%2\"").arg(m_children.size()).arg(part().searchString);
    if (!m_parent)
        return m_name;
    return m_parent->remotePath() + QLatin1Char('/') + m_name;
}

bool treeItem::isImage() const
{
    return ImageLoader::isImageFile(m_name);
}

// The trash root itself counts as in the trash.
bool treeItem::isInTrash() const
{
    for (const treeItem *node = this; node; node = node->m_parent) {
        if (node->m_kind == TrashKind)
            return true;
    }
    return false;
}

// A queued folder makes everything below it queued, so the flag need not be set on its
// descendants.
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
    // A page is taken to be 100 results, so a count such as 250 means that the last page came
    // short and nothing follows. With 200 results, row 191 asks because 200 - 191 = 9, while row
    // 190 gives 10 and does not. row() searches the siblings, so it is tested last.
    if (count == 0 || count % 100 != 0 || count - row() >= 10)
        return;
    // One ask per page: held until the page's results reach the node (its
    // count moves on) or the load-more ends without them.
    if (search->part().moreAskedAt == count)
        return;
    search->extra().moreAskedAt = count;
    // Queued, so that the ask leaves the painting code first.
    QMetaObject::invokeMethod(search, &treeItem::searchMorePlease, Qt::QueuedConnection);
}

// Looking at a row also drives the paging of a search, so the ask comes before either return.
QIcon treeItem::icon() const
{
    askForMoreWhenNearEnd();
    if (m_thumbnailLoaded) {
        const QIcon &thumbnail = part().thumbnail;
        if (thumbnail.isNull())
            MLOG_ERROR(treeItemLog, QStringLiteral("LOADED ICON IS NULL :S %1").arg(remotePath()));
        return thumbnail;
    }
    return imageOf(iconPath());
}

// A file's path is worked out from its mime type on the first call and then kept; folders and
// special roots have theirs from the constructor.
QString treeItem::iconPath() const
{
    if (m_isFile && part().iconPath.isNull())
        extra().iconPath = mwMimeTypes::iconFor(m_mime, 32);
    return part().iconPath;
}

// Stores the thumbnail only. icon() does not show it until m_thumbnailLoaded is set, which is not
// done here.
void treeItem::setIcon(const QIcon &icon)
{
    if (!icon.isNull()) {
        extra().thumbnail = icon;
        return;
    }
    MLOG_TRACE(treeItemLog, QStringLiteral("ICON IS NULL... Replacing with default"));
    // A null icon would leave icon() with nothing to paint and an error to log, so the image for
    // JPEG files takes its place. The loader's cache entry under this md5 is dropped as well, if
    // there is a loader.
    extra().thumbnail = QIcon(mwMimeTypes::iconFor(QStringLiteral("image/jpeg"), 32));
    if (ImageLoader *loader = treeModel::imageLoader())
        loader->removeFromCache(m_md5, WS);
}

#pragma once

#include "download/browse/childkeys.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <memory>

struct MWFile;
struct MWRevision;

// The kind of a top-level node of the Browse tree.
enum treeItemKind : int {
    OrdinaryKind = 0,
    ArchiveKind = 1,
    TrashKind = 2,
    PhotosKind = 4,
};

// One node of the Browse tree: the invisible root (named by the user), a
// device, the Photos, Archive and Trash roots, a folder or mount point, its
// ".." entry, a file of a listing, one revision of a file, a search node or
// one of its results. A node owns its children; treeModel owns the root and
// decides when nodes go. GUI thread only.
//
// The names of the children already added (under a search node their server
// paths) and the revision numbers of a file are kept as sets, so that adding
// to a folder of 100,000 files stays linear; the children keep the order of
// their list. The set of names holds the children and reads a name from its
// child, so a name costs no allocation of its own.
//
// A file row holds only what every row shows; what few nodes need (a
// parent's sets and counts, search, share and thumbnail values, the paths)
// lives in a part made on first write, so that a folder of 100,000 files
// touches less new memory.
class treeItem : public QObject
{
    Q_OBJECT

public:
    // A folder, mount point, device, search node or the root; ".." makes
    // the parent link.
    treeItem(const QString &name, treeItem *parent);
    // The Photos (4), Archive (1) or Trash (2) root.
    treeItem(int kind, treeItem *parent);
    // A file of a folder listing.
    treeItem(const MWFile *file, treeItem *parent);
    // A result of the search for searchText.
    treeItem(const MWFile *file, const QString &searchText, treeItem *parent);
    // One revision of the file node parent.
    treeItem(const MWRevision *revision, treeItem *parent);
    // Deletes the children that are left.
    ~treeItem() override;

    // Nodes live in NodeBlocks: a big folder's rows take a few huge pages,
    // not thousands of small ones.
    static void *operator new(std::size_t size);
    static void operator delete(void *node, std::size_t size);
    // A fill that is about to make count nodes says so, and 0 once done:
    // blocks opened meanwhile ask for huge pages.
    static void expectNodes(qsizetype count);

    // Back to the values every constructor starts from.
    void reset();

    // Adds the child unless a child of the same column-0 text was added
    // before; a child not added is deleted. True when added.
    bool appendChild(treeItem *child);
    bool appendFile(treeItem *child);
    bool insertChild(treeItem *child, int row);
    // For a batch of files announced as one insertion: claims the child's
    // key (false, and nothing claimed, when a child of that key is here or
    // claimed already), then appendClaimedFile adds it without a second
    // look-up. Room is made for expected children more.
    bool claimChildKey(const treeItem *child) { return claimKey(child, childKey(child)); }
    void appendClaimedFile(treeItem *child);
    void reserveChildren(int expected);
    // Takes the child at row out (the caller owns it); null out of range.
    treeItem *takeChild(int row);
    // Deletes every child at once.
    void clearChildren();
    // Takes every child out, as clearChildren does; the caller owns them.
    QList<treeItem *> takeChildren();
    // Whether a child of this column-0 text (or, under a search node, this
    // server path) has been added.
    bool hasChildKey(const QString &key) const
    {
        return m_extra && m_extra->childKeys.contains(key);
    }
    // The child of this key (as hasChildKey takes it), or null.
    treeItem *childWithKey(const QString &key) const
    {
        return m_extra ? const_cast<treeItem *>(m_extra->childKeys.item(key)) : nullptr;
    }
    // A file row listed again: it takes the listing's values (a new
    // revision, a delete at the service); a changed content's thumbnail is
    // fetched anew.
    void refreshFile(const MWFile *file);
    // Whether a revision of this number has been added under this file.
    bool hasRevisionNumber(qint32 number) const
    {
        return m_extra && m_extra->revisionNumbers.contains(number);
    }
    // Adds a revision node unless its number is here already (then it is
    // deleted); true when added.
    bool appendRevision(treeItem *revision);
    void setRevisionsLoaded() { m_revisionsLoaded = true; }

    treeItem *child(int row) const { return m_children.value(row); }
    int childCount() const { return m_children.size(); }
    int row() const;
    treeItem *parentItem() const { return m_parent; }

    QVariant data(int column) const;
    QString remotePath() const;
    QString locationText() const;
    // The icon to draw; see the thumbnail flow of treeModel. Under a search
    // node, drawing one of the last ten rows of a full page asks for the
    // next page (once per page).
    QIcon icon() const;
    // The loaded thumbnail; a null one is replaced by the image type icon
    // and forgotten by the image loader, so that it is fetched again.
    void setIcon(const QIcon &icon);
    void setDeviceType(const QString &type);
    void setShared(bool shared) { m_isShared = shared; }
    void setPublicSharePath(const QString &path) { extra().publicSharePath = path; }
    void setDeleted(bool deleted) { m_deleted = deleted; }

    // Search nodes: the load-more of the page asked for ended without
    // adding results; drawing the last rows may ask again.
    void searchMoreEnded() { extra().moreAskedAt = -1; }

    int kind() const { return m_kind; }
    bool isLoaded() const { return m_loaded; }
    bool isFile() const { return m_isFile; }
    bool isRevision() const { return m_isRevision; }
    bool revisionsLoaded() const { return m_revisionsLoaded; }
    bool isDevice() const { return m_isDevice; }
    bool isParentLink() const { return m_isParentLink; }
    bool isSearch() const { return m_isSearch; }
    bool isSearchResult() const { return m_isSearchResult; }
    bool isDeleted() const { return m_deleted; }
    bool isShared() const { return m_isShared; }
    bool isImage() const;
    bool isInTrash() const;
    bool isQueued() const;
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString md5() const { return m_md5; }
    QString mime() const { return m_mime; }
    QString state() const { return m_state; }
    QString fullPath() const { return part().fullPath; }
    // A file's type image is looked up when it is drawn.
    QString iconPath() const;
    QString searchString() const { return part().searchString; }
    QString publicSharePath() const { return part().publicSharePath; }
    qint64 size() const { return m_size; }
    qint64 revisionNumber() const { return m_revisionNumber; }
    qint32 revisionNumber32() const { return qint32(m_revisionNumber); }
    qint64 revisionCount() const { return m_revisionCount; }
    qint64 created() const { return m_created; }
    qint64 modified() const { return m_modified; }
    quint32 uploaded() const { return m_uploaded; }
    int folderCount() const { return part().folderCount; }
    int fileCount() const { return part().fileCount; }

    // Thumbnail state: not requested, requested, loaded.
    bool thumbnailLoaded() const { return m_thumbnailLoaded; }
    bool thumbnailRequested() const { return m_thumbnailRequested; }
    void setThumbnailRequested(bool requested) { m_thumbnailRequested = requested; }
    void setThumbnailLoaded(bool loaded) { m_thumbnailLoaded = loaded; }

    // A search node and its text.
    void makeSearch(const QString &text);

signals:
    // Emitted on a search node to ask for the next page of results.
    void searchMorePlease();

private:
    void takeFileValues(const MWFile *file);
    QString childKey(const treeItem *child) const;
    bool claimKey(const treeItem *child, const QString &key);
    bool addChild(treeItem *child, int row, bool countAsFile);
    QString columnText(int column) const;
    QString stateText() const;
    void askForMoreWhenNearEnd() const;

    // A child's key, as childKey gives it.
    struct KeyOfChild
    {
        const treeItem *node;
        QString operator()(const treeItem *child) const { return node->childKey(child); }
    };

    // What few nodes hold; see the class comment.
    struct Extra
    {
        explicit Extra(const treeItem *node)
            : childKeys(KeyOfChild{node})
        {}

        QSet<qint32> revisionNumbers;
        ChildKeys<treeItem, KeyOfChild> childKeys;
        int folderCount = 0;
        int fileCount = 0;
        QString iconPath;
        QString serverPath;
        QString searchString;
        QString publicSharePath;
        QString fullPath;
        QIcon thumbnail;
        // Search nodes: the child count at which the next page was asked
        // for, -1 when no ask is open.
        int moreAskedAt = -1;
    };
    // Read: the node's part, or an empty one. Written: made when missing
    // (drawing looks up a file's type image, hence const).
    const Extra &part() const;
    Extra &extra() const;

    QString m_name;
    treeItem *m_parent = nullptr;
    QList<treeItem *> m_children;
    QString m_state = QLatin1String(""); // empty, not null, for every node
    QString m_md5;
    QString m_mime;
    qint64 m_size = 0;
    qint64 m_revisionCount = 0;
    qint64 m_created = 0;
    qint64 m_modified = 0;
    qint64 m_revisionNumber = -1;
    quint32 m_uploaded = 0;
    quint8 m_kind = OrdinaryKind;
    bool m_loaded = false;
    bool m_isFile = false;
    bool m_isRevision = false;
    bool m_revisionsLoaded = false;
    bool m_queued = false; // nothing sets it yet
    bool m_isDevice = false;
    bool m_isParentLink = false;
    bool m_isSearch = false;
    bool m_isSearchResult = false;
    bool m_deleted = false;
    bool m_isShared = false;
    bool m_thumbnailLoaded = false;
    bool m_thumbnailRequested = false;
    mutable std::unique_ptr<Extra> m_extra;
};

#include "gui/models/mfilesystemitem.h"

#include "backup/mountpoint/mexcluder.h"
#include "foundation/log/logger.h"

#include <QDir>

namespace {

const Log::LoggerRef fileSystemItemLog("MFSM");

// Entries of a drive's top level that the tree never lists.
bool isHiddenDriveEntry(const QString &name)
{
    return name == QLatin1String("System Volume Information")
           || name == QLatin1String("$Recycle.Bin") || name == QLatin1String("Recovery")
           || name == QLatin1String("$RECYCLE.BIN");
}

} // namespace

MFileSystemItem::MFileSystemItem(MExcluder *matcher)
    : m_matcher(matcher)
    , m_loaded(true)
{}

MFileSystemItem::MFileSystemItem(const QFileInfo &info, MExcluder *matcher, MFileSystemItem *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_info(info)
    , m_matcher(matcher)
{
    if (parent->isRoot()) {
        // The drive level; "/" is the one drive here and shows as itself.
        const QString canonical = info.canonicalFilePath().normalized(QString::NormalizationForm_C);
        m_path = canonical;
        const bool letterRoot = canonical.size() == 3 && canonical.endsWith(QLatin1Char('/'));
        m_name = letterRoot ? canonical.left(2) : canonical;
    } else {
        m_name = info.fileName();
        const QString &above = parent->m_path;
        m_path =
            above.endsWith(QLatin1Char('/')) ? above + m_name : above + QLatin1Char('/') + m_name;
    }
    m_excluded = m_matcher->isExcluded(m_path);
    // A new item cannot be in the list yet; looking would make loading a
    // folder quadratic in its entries.
    parent->m_children.append(this);
}

MFileSystemItem::~MFileSystemItem()
{
    // Children go before this item's list does; QObject would delete them
    // only after it, and each child leaves its parent's list.
    const QList<MFileSystemItem *> children = m_children;
    for (MFileSystemItem *child : children) {
        child->m_parent = nullptr;
        delete child;
    }
    if (m_parent)
        m_parent->m_children.removeOne(this);
}

bool MFileSystemItem::loadChildren(const AddHook &hook)
{
    if (m_loaded)
        return true;
    const QFileInfo self(m_path);
    // QDir lists an unreadable folder as empty; ask first so that such a
    // folder is never taken for one without entries.
    if (!self.isDir() || !self.isReadable() || !self.isExecutable()) {
        MLOG_WARN(fileSystemItemLog, QStringLiteral("cannot list folder [%1]").arg(m_path));
        return false;
    }
    const QFileInfoList entries =
        QDir(m_path).entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden
                                       | QDir::AllDirs | QDir::NoDotAndDotDot,
                                   QDir::Unsorted);
    const bool driveLevel = m_parent && m_parent->isRoot();
    QFileInfoList shown;
    for (const bool folders : {true, false}) {
        for (const QFileInfo &entry : entries) {
            if (entry.isDir() != folders)
                continue;
            if (driveLevel && isHiddenDriveEntry(entry.fileName()))
                continue;
            shown << entry;
        }
    }
    m_loaded = true;
    if (shown.isEmpty())
        return true;
    const int first = int(m_children.size());
    const int last = first + int(shown.size()) - 1;
    if (hook)
        hook(this, first, last, true);
    for (const QFileInfo &entry : qAsConst(shown))
        new MFileSystemItem(entry, m_matcher, this);
    if (hook)
        hook(this, first, last, false);
    return true;
}

MFileSystemItem *MFileSystemItem::find(const QStringList &parts,
                                       int depth,
                                       bool load,
                                       const AddHook &hook)
{
    if (depth >= parts.size())
        return nullptr;
    if (load)
        loadChildren(hook);
    for (MFileSystemItem *child : qAsConst(m_children)) {
        if (child->m_name != parts.at(depth))
            continue;
        return depth + 1 == parts.size() ? child : child->find(parts, depth + 1, load, hook);
    }
    return nullptr;
}

MFileSystemItem *MFileSystemItem::findByPath(const QStringList &parts, int depth) const
{
    // find loads nothing when load is false.
    return const_cast<MFileSystemItem *>(this)->find(parts, depth, false, {});
}

MFileSystemItem *MFileSystemItem::findOrLoad(const QStringList &parts, const AddHook &hook)
{
    return find(parts, 0, true, hook);
}

int MFileSystemItem::row() const
{
    if (!m_parent)
        return 0;
    return int(m_parent->m_children.indexOf(const_cast<MFileSystemItem *>(this)));
}

MFileSystemItem *MFileSystemItem::childByPath(const QString &path) const
{
    for (MFileSystemItem *child : m_children) {
        if (child->m_path == path)
            return child;
    }
    return nullptr;
}

QStringList MFileSystemItem::pathParts(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        parts.prepend(QStringLiteral("/"));
    return parts;
}

// The column texts of a Browse tree node.
#include "download/browse/treeitem.h"
#include "foundation/text.h"

#include <QDateTime>
#include <QLocale>

namespace {

QString localTime(qint64 secondsSinceEpoch)
{
    return QLocale::system()
        .toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime(),
                  QLocale::ShortFormat);
}

} // namespace

QVariant treeItem::data(int column) const
{
    if (column == 0) {
        // The special roots follow the language in use.
        if (m_kind == ArchiveKind)
            return tr("Archive");
        if (m_kind == TrashKind)
            return tr("Trash");
        if (m_kind == PhotosKind)
            return tr("Photos");
        return m_name;
    }
    // A node that isn't a file leaves the other columns blank. stateText() relies on this: the
    // invalid value reads there as an empty string.
    if (!m_isFile)
        return QVariant();
    return columnText(column);
}

QString treeItem::stateText() const
{
    if (isQueued())
        return tr("Queued for downloading");
    // A parent that is a file passes its own state down, so a revision node reads the same as its
    // file. Under a folder the parent's text is empty and the default below applies.
    if (m_parent) {
        const QString parentText = m_parent->data(1).toString();
        if (!parentText.isEmpty())
            return parentText;
    }
    return tr("Complete on server");
}

QString treeItem::columnText(int column) const
{
    switch (column) {
    case 1:
        return stateText();
    case 2:
        return format_size(m_size);
    case 3:
        return localTime(m_modified);
    case 4:
        return localTime(m_uploaded);
    case 5:
        return m_md5;
    case 6:
        // A revision shows its own number, a file how many revisions it has: 7 is the seventh
        // revision in one row and seven revisions in the other.
        return QString::number(m_isRevision ? m_revisionNumber : m_revisionCount);
    case 7:
        return localTime(m_created);
    case 8:
        return m_mime;
    default:
        return QString();
    }
}

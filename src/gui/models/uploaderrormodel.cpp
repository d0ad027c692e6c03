/*
 * Shows failed uploads as read-only rows and keeps a tally of errors per error type beside them.
 * Rows are found by upload error id; adding, updating and removing each adjust m_counts along with
 * the row. Adding and removing also announce the new row count through errors_updated, whereas
 * setErrorCounts replaces the tally and announces the sum of the counts it was given.
 */
#include "gui/models/uploaderrormodel.h"

UploadErrorModel::UploadErrorModel(QObject *parent)
    : KeyedRows([](const UploadErrorManager::UploadError &error) { return error.id; }, parent)
{
    setColumnCount(ColumnCount);
}

QString UploadErrorModel::fileNameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; a path ending in a
    // slash gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QVariant UploadErrorModel::data(const QModelIndex &index, int role) const
{
    const UploadErrorManager::UploadError *row = rowAt(index);
    if (!row)
        return QVariant();
    if (role == Qt::ToolTipRole)
        return row->path;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case IdColumn:
        return row->id;
    case PathColumn:
        return row->path;
    case FileNameColumn:
        return fileNameOf(row->path);
    case AttemptsColumn:
        return row->attempts;
    case ErrorColumn:
        return row->error.toString();
    default:
        return QVariant();
    }
}

QVariant UploadErrorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole) {
        if (section < 0 || section > ColumnCount)
            return QVariant();
        return int(section <= FileNameColumn ? Qt::AlignLeft : Qt::AlignRight);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (section) {
    case IdColumn:
        return QObject::tr("ID");
    case PathColumn:
        return QObject::tr("Path");
    case FileNameColumn:
        return QObject::tr("Filename");
    case AttemptsColumn:
        return QObject::tr("Attempts");
    case ErrorColumn:
        return QObject::tr("Error");
    default:
        return QString();
    }
}

Qt::ItemFlags UploadErrorModel::flags(const QModelIndex &index) const
{
    // Rows are shown, not picked: no selection.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

void UploadErrorModel::setErrorCounts(const QHash<int, int> &counts)
{
    m_counts = counts;
    int total = 0;
    // Negative counts add nothing to the total: counts of 2 and -1 announce 2.
    for (int each : counts)
        total += qMax(each, 0);
    emit errors_updated(total);
}

void UploadErrorModel::addErrorUpload(UploadErrorManager::UploadError error)
{
    if (rowOfKey(error.id) >= 0)
        return;
    // A new row starts at one attempt, whatever the caller passed; later figures come through
    // updateErrorUpload.
    error.attempts = 1;
    appendRow(error);
    count(error.error, 1);
    emit errors_updated(rowCount());
}

void UploadErrorModel::updateErrorUpload(UploadErrorManager::UploadError error)
{
    const int row = rowOfKey(error.id);
    if (row < 0)
        return;
    // Works on a copy of the row, so that only attempts and error change and the path stays as
    // first listed. The tally moves only when the error type differs, and the number of rows stays
    // the same, so no errors_updated follows.
    UploadErrorManager::UploadError listed = m_rows.at(row);
    if (listed.error.type() != error.error.type()) {
        count(listed.error, -1);
        count(error.error, 1);
    }
    listed.attempts = error.attempts;
    listed.error = error.error;
    replaceRow(row, listed);
}

void UploadErrorModel::removeErrorUpload(int id)
{
    const int row = rowOfKey(id);
    if (row < 0)
        return;
    // Counted down before the drop, since the error is read from the row itself.
    count(m_rows.at(row).error, -1);
    dropRow(row);
    emit errors_updated(rowCount());
}

void UploadErrorModel::count(const Error &error, int change)
{
    const int type = error.type();
    // A type not in the hash counts as 0. Entries that fall to 0 or below are removed, so a type
    // going from 1 to 0 leaves no entry behind.
    const int now = m_counts.value(type) + change;
    if (now > 0)
        m_counts.insert(type, now);
    else
        m_counts.remove(type);
}

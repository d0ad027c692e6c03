#pragma once

#include "download/downloadjobdatabase.h"

#include <QList>
#include <QString>

// Rows of a restore job as the changelog parser makes them, for the tests and
// the driver of the job committer.
namespace JobRows {

inline DownloadJobDatabase::File row(int i)
{
    DownloadJobDatabase::File file;
    file.filename = QStringLiteral("file%1.jpg").arg(i);
    file.relativeuri = QStringLiteral("Pictures/%1/file%2.jpg").arg(i / 1000).arg(i);
    file.uri = QStringLiteral("/alice/laptop/") + file.relativeuri;
    file.checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    file.bytes = 1000 + i;
    file.modified = 1700000000 + i;
    file.created = 1600000000 + i;
    file.revision = 2;
    return file;
}

// Rows first .. first + count - 1.
inline QList<DownloadJobDatabase::File> rows(int first, int count)
{
    QList<DownloadJobDatabase::File> list;
    for (int i = first; i < first + count; ++i)
        list.append(row(i));
    return list;
}

} // namespace JobRows

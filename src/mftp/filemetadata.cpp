/*
 * Derives a file's service path and converts a download request into the shared description.
 */
#include "mftp/filemetadata.h"

#include <QtDebug>

namespace Mftp {

QString FileMetaData::remotePath(const ServerPath &serverRoot) const
{
    // Only logged; the mapping below still runs.
    if (serverRoot.localRoot.isEmpty())
        qDebug() << "Remote path without a local root" << localPath << md5;
    return serverRoot.remotePath(localPath);
}

FileMetaData DownloadFileMetadata::toFileMetaData() const
{
    // The request's remotePath is not carried over; unset fields keep their defaults.
    FileMetaData file;
    file.localPath = localPath;
    file.size = size;
    file.md5 = checksum;
    file.created = created;
    file.modified = modified;
    file.revision = revision;
    return file;
}

} // namespace Mftp

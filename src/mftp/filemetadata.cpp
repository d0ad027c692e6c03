#include "mftp/filemetadata.h"

namespace Mftp {

FileMetaData DownloadFileMetadata::toFileMetaData() const
{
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

/*
 * Serialises a folder's name and entries into one buffer and hashes it on request. The format is
 * fixed before the first write, and the order of the adds changes the digest.
 */
#include "backup/scan/folderdigest.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace Scan {

FolderDigest::FolderDigest(const QString &folderName)
    : m_stream(&m_bytes, QIODevice::WriteOnly)
{
    m_stream.setVersion(QDataStream::Qt_5_15);
    m_stream.setByteOrder(QDataStream::BigEndian);
    m_stream << folderName;
}

void FolderDigest::addFolder(const QString &name)
{
    m_stream << name;
}

void FolderDigest::addFile(const QString &name, quint32 created, quint32 modified, qint64 size)
{
    m_stream << name << created << modified << size;
}

void FolderDigest::addFile(const QString &name,
                           const QDateTime &created,
                           const QDateTime &modified,
                           qint64 size)
{
    // Encoded differently from the integer overload, so the two give different digests for the
    // same file.
    m_stream << name << created << modified << size;
}

QByteArray FolderDigest::result() const
{
    return QCryptographicHash::hash(m_bytes, QCryptographicHash::Md5);
}

} // namespace Scan

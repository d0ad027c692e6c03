#pragma once

// Small file fixtures the sync tests share.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

#include <sys/stat.h>

namespace SyncTest {

// Writes the bytes to a new or emptied file; true when all were written.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below the folder, links not followed, by its path below it:
// its kind, mode, size, modification time to the nanosecond and, for a
// file, the MD5 of its bytes (a link: where it points). Two snapshots are
// equal only when nothing below the folder changed.
inline QMap<QString, QString> treeSnapshot(const QString &folder)
{
    QMap<QString, QString> entries;
    QDirIterator it(folder,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString facts = QStringLiteral("%1 %2 %3.%4")
                            .arg(info.st_mode, 0, 8)
                            .arg(qint64(info.st_size))
                            .arg(qint64(info.st_mtim.tv_sec))
                            .arg(qint64(info.st_mtim.tv_nsec));
        if (S_ISREG(info.st_mode))
            facts += QLatin1Char(' ')
                     + QString::fromLatin1(
                         QCryptographicHash::hash(readAll(path), QCryptographicHash::Md5).toHex());
        else if (S_ISLNK(info.st_mode))
            facts += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        entries.insert(path.mid(folder.size() + 1), facts);
    }
    return entries;
}

} // namespace SyncTest

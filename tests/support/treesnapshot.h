#pragma once

// What a folder holds, to tell whether anything below it changed: the tests
// that make sure a write never reaches a folder it must not touch.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

#include <sys/stat.h>

namespace TestSupport {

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
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            facts += QLatin1Char(' ')
                     + QString::fromLatin1(
                         QCryptographicHash::hash(file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                 : QByteArray(),
                                                  QCryptographicHash::Md5)
                             .toHex());
        } else if (S_ISLNK(info.st_mode)) {
            facts += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        }
        entries.insert(path.mid(folder.size() + 1), facts);
    }
    return entries;
}

} // namespace TestSupport

#pragma once

// Small file fixtures the sync tests share.

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace SyncTest

#include "sync/core/filters/busypath.h"

#include <QCryptographicHash>

namespace MSync {

BusyPath::BusyPath(const QString &busyPath, int busyType)
    : path(busyPath)
    , type(busyType)
    , key(keyOf(busyPath, busyType))
{}

void BusyPath::registerMetaTypes()
{
    qRegisterMetaType<MSync::BusyType>("MSync::BusyType");
    qRegisterMetaType<MSync::BusyPath>("MSync::BusyPath");
}

QByteArray BusyPath::keyOf(const QString &path, int type)
{
    // UTF-8, not Latin-1: every name outside Latin-1 would turn into
    // question marks, and "文件.txt" and "资料.txt" would share a key.
    QCryptographicHash hash(QCryptographicHash::Md4);
    hash.addData(path.toUtf8());
    hash.addData(QByteArray::number(type));
    return hash.result();
}

QByteArray BusyPath::moveKeyOf(const QString &oldPath, const QString &newPath)
{
    QCryptographicHash hash(QCryptographicHash::Md4);
    hash.addData(oldPath.toUtf8());
    hash.addData(QByteArray(1, '\0'));
    hash.addData(newPath.toUtf8());
    return hash.result();
}

} // namespace MSync

#include "mftp/download/partrecord.h"

#include "foundation/platform/beneath.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <sys/xattr.h>

namespace Mftp::PartRecord {

namespace {

constexpr char Attribute[] = "user.mivracloud.part";

// The parts recorded in memory, by identity: those whose file system took
// no attribute.
struct MemoryRecord
{
    QMutex mutex; // guards made
    QSet<QByteArray> made;
};

MemoryRecord &memory()
{
    static MemoryRecord record;
    return record;
}

QByteArray identityOf(int fd)
{
    return Platform::folderIdentity(fd).toLatin1();
}

} // namespace

void recordMade(int fd)
{
    const QByteArray identity = identityOf(fd);
    if (identity.isEmpty()
        || ::fsetxattr(fd, Attribute, identity.constData(), size_t(identity.size()), 0) == 0)
        return;
    MemoryRecord &record = memory();
    const QMutexLocker locker(&record.mutex);
    record.made.insert(identity);
}

bool isMade(int fd)
{
    const QByteArray identity = identityOf(fd);
    if (identity.isEmpty())
        return false;
    // The identity is the file's own: an attribute copied along with the
    // bytes to another file names the wrong one.
    char value[64];
    const ssize_t size = ::fgetxattr(fd, Attribute, value, sizeof value);
    if (size > 0 && QByteArray(value, int(size)) == identity)
        return true;
    MemoryRecord &record = memory();
    const QMutexLocker locker(&record.mutex);
    return record.made.contains(identity);
}

void forget(int fd)
{
    ::fremovexattr(fd, Attribute);
    const QByteArray identity = identityOf(fd);
    MemoryRecord &record = memory();
    const QMutexLocker locker(&record.mutex);
    record.made.remove(identity);
}

} // namespace Mftp::PartRecord

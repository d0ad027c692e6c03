/*
 * Reads a mount table file and signals when it changes. watch opens the table and ties a notifier
 * to it; from then on read uses that open descriptor, whereas before it opens the file for each
 * call. mountPointsBelow filters what read returns.
 */
#include "foundation/platform/mounttable.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

int openTable(const QString &file)
{
    return ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

MountTable::MountTable(QObject *parent)
    : MountTable(QString::fromLatin1(SystemFile), parent)
{}

MountTable::MountTable(const QString &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{}

MountTable::~MountTable()
{
    // The notifier goes first, so that the event loop does not poll a descriptor that is already
    // closed.
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool MountTable::watch()
{
    if (m_notifier)
        return true;
    m_descriptor = openTable(m_file);
    if (m_descriptor < 0)
        return false;
    // Every change is an exceptional condition on the open table, which the
    // event loop's poll itself marks as seen.
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MountTable::changed);
    return true;
}

bool MountTable::read(QVector<MountEntry> *entries) const
{
    if (m_descriptor >= 0)
        return readMountTableFrom(m_descriptor, entries);
    const int descriptor = openTable(m_file);
    if (descriptor < 0) {
        entries->clear();
        return false;
    }
    const bool read = readMountTableFrom(descriptor, entries);
    ::close(descriptor);
    return read;
}

bool MountTable::mountPointsBelow(const QString &folder, QSet<QString> *points) const
{
    QVector<MountEntry> entries;
    // False tells a failed read from a folder without mounts; points is then left untouched.
    if (!read(&entries))
        return false;
    const QString resolved = resolvedPath(folder);
    // The closing slash keeps "/data" from matching "/database", and the root does not get a
    // second one.
    const auto withSlash = [](const QString &path) {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    };
    const QString prefix = withSlash(resolved);
    const QString spelled = withSlash(folder);
    for (const MountEntry &entry : qAsConst(entries)) {
        // Matched by the resolved path but reported in the caller's spelling: if /link leads to
        // /data, the mount /data/usb is added as /link/usb. A mount on the folder itself is left
        // out. Points already in the set stay.
        if (entry.mountPoint.size() > prefix.size() && entry.mountPoint.startsWith(prefix))
            points->insert(spelled + entry.mountPoint.mid(prefix.size()));
    }
    return true;
}

} // namespace Platform

#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

namespace MSync {

// The content of the selective index: the paths of its folder entries, then
// those of its file entries, each in path order.
struct SelectiveFilterState
{
    QStringList folders;
    QStringList files;
};

// The process-wide index of the paths the remote change intake matched
// between a notification and this computer: server paths that cannot exist
// locally (a reserved name, a character this computer refuses), noted as a
// file or a folder when a change names them and cleared when the item gets a
// legal name again or goes.
//
// A path is covered when an entry has exactly that path or one of the
// folder or file entries lies above it (on a "/" boundary, letter case
// counting); adding a covered path changes nothing, and an add never removes
// the entries below the new path. Entries never change: the first add of a
// path decides whether it is a file or a folder. No persistence: the index
// starts empty with the process.
//
// Reached through the static operations, from any thread: one mutex guards
// the making of the single instance (on first use, on the caller's thread,
// kept until the process ends) and every operation. StateChanged carries
// the whole content after each change and is emitted with the mutex held:
// a receiver connected directly must not call back into the index.
// Log tag "SelectiveIndex".
class SelectiveIndex : public QObject
{
    Q_OBJECT

public:
    // Adds the path as a file entry unless it is covered.
    static void addFile(const QString &path);
    // Adds the path as a folder entry unless it is covered.
    static void addPath(const QString &path);
    // Removes the entry of the path and every entry below it.
    static void clearPath(const QString &path);

    // The one instance, made on first use (what a receiver connects to).
    static SelectiveIndex *instance();
    // The content now.
    static SelectiveFilterState state();

signals:
    void StateChanged(MSync::SelectiveFilterState state);

private:
    SelectiveIndex();
    // The instance, made when missing; the caller holds the mutex.
    static SelectiveIndex *lockedInstance();

    bool isCovered(const QString &path) const;
    void add(const QString &path, bool folder);
    void clear(const QString &path);
    SelectiveFilterState content() const;
    void announce();

    // Path to whether it is a folder entry; ordered, so that the entries
    // below a path are one range.
    QMap<QString, bool> m_entries;
};

} // namespace MSync

Q_DECLARE_METATYPE(MSync::SelectiveFilterState)

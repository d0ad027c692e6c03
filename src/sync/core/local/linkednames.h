#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

#include <sys/types.h>

namespace MSync {

// The other names of a file that has more than one (hard links) below the
// sync root: an edit through one name changes them all, yet the watcher
// reports only the name written through. Empty when the file has one name,
// is no regular file or cannot be looked at. The walk does not follow links
// nor leave the file's device, and stops once it has found every other name
// the link count tells of or looked at maxEntries entries. Any thread.
QStringList otherLinkedNames(const QString &path, const QString &root, int maxEntries = 200000);

// The same search for the saves of a burst, off the calling thread: the
// files written within a short quiet time are looked for in one walk of the
// tree on a thread of its own, which compares each entry's inode number as
// listed before it looks at the entry (a look-up for folders and matches
// only). The names found come back on the owner's thread (found). A walk
// that looked at the whole tree is remembered: a later save of one of its
// files, with the same link count and no name added to or moved in the tree
// since (treeChanged), takes the names from it without a walk, also when
// they are outside the tree. Lives on one thread, which runs an event loop.
class LinkedNamesSearch : public QObject
{
    Q_OBJECT

public:
    explicit LinkedNamesSearch(QObject *parent = nullptr);
    ~LinkedNamesSearch() override;

    // The file at path (below root) was written: its other names when the
    // last whole walk tells them (each looked up again), else none, and
    // found tells of them once a walk has run. A look-up per name here; the
    // walk, when needed, later and elsewhere.
    QStringList written(const QString &path, const QString &root);
    // A name may have come into the tree (added, moved, a folder moved in):
    // what the last walk showed no longer tells where the other names are.
    void treeChanged();
    // How long the first save of a burst waits for the others before the
    // walk starts (tests shorten it).
    void setQuietMs(int ms) { m_start.setInterval(ms); }
    // The walks started so far.
    int walks() const { return m_walks; }

    // The walk's look at entries, at most.
    static constexpr int MaxEntries = 200000;
    // The files whose names the last whole walk keeps, at most.
    static constexpr int MaxKnown = 1000;

signals:
    // The other names of the file written through path, each once a save.
    void found(const QString &path, const QStringList &others);
    // A walk has ended and what it found is told.
    void walkEnded();

private:
    struct Key
    {
        dev_t device;
        ino_t inode;
        nlink_t links;
        bool operator==(const Key &other) const
        {
            return device == other.device && inode == other.inode && links == other.links;
        }
    };
    friend uint qHash(const Key &key, uint seed)
    {
        return ::qHash(quint64(key.inode), seed) ^ ::qHash(quint64(key.device)) ^ uint(key.links);
    }
    struct Mailbox;
    struct Walk;

    void startWalk();
    void walked(const std::shared_ptr<Walk> &walk);

    QTimer m_start;
    QString m_root;
    // The files written since the last walk started: key -> paths written.
    QHash<Key, QSet<QString>> m_wanted;
    // What the last whole walk found, valid while m_generation is unchanged.
    QHash<Key, QByteArrayList> m_known;
    quint64 m_generation = 0;
    bool m_walking = false;
    int m_walks = 0;
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace MSync

#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

// One change that the file-system watcher saw under a watched folder. A plain
// value, copied freely between threads; registered with Qt's meta-type system
// as "Event" so that it travels through queued signals. The scanner and the
// sync engine both receive it.
struct Event
{
    enum Type {
        Added = 1,
        Deleted = 2,
        Updated = 4,
        Moved = 8,
        Changed = 22,         // something happened at the path, its kind not reported
        MightHaveMoved = 50,  // the sync engine's: a move it could not confirm
        NeedsAttention = 100, // the sync engine's: a folder to confirm as a whole
    };

    bool isDir = false; // the path is (was) a folder, as far as the watcher could tell
    int watchId = -1;   // the Watch that saw it; -1 when made by make_event
    int type = 0;
    QString path;       // for a move the old path
    QString secondPath; // for a move the new path; empty otherwise
    int reserved = 0;   // the sync engine's compactor counts its releases here
    // The watcher numbers what it reports, in the order it reports it (a
    // later event a higher number); 0 for an event it did not report.
    quint64 serial = 0;

    // One line for logs: the kind of change, "file" or "dir" and the path,
    // for a move "from -> to"; "Invalid event" for an unknown type.
    QString toString() const;
};

Q_DECLARE_METATYPE(Event)

// A new event of the given kind with watch id -1; the second path is kept
// only for a move (type 8).
std::shared_ptr<Event> make_event(int type,
                                  const QString &path,
                                  bool isDir,
                                  const QString &secondPath = QString());

// Registers Event with the meta-type system; any thread, any number of times.
void register_event_meta_type();

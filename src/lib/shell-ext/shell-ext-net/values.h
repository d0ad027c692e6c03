#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "lib/shell-ext/shell-ext-net/roottype.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The program's own values for what travels over the file-manager extension's
// link: what a received message carries and what a send takes. Plain values,
// usable on any thread; the wire forms are in wire.h.
namespace shellext::net {

// A path query of the extension. queryType: 0 backup, 1 sync.
struct PathQuery
{
    QString path;
    int queryType = 0;
};

// The answer to a path query.
struct PathResponse
{
    QString path;
    PathState state = PathState(0);
};

// A user or group a root is shared with.
struct Member
{
    QString name;
    QString type;
};

// A folder the extension shows with the program's overlays and menus.
struct Root
{
    RootType type = RootType::Mountpoint;
    QString path;
    QList<Member> members;
};

// Every root the extension should know, with the language of its menus. The
// user name is sent but not read back from received lists.
struct RootList
{
    QString language;
    QString username;
    QList<Root> roots;
};

// A context-menu command the user chose on a path.
struct Command
{
    QString path;
    QString command;
};

// The result of every send and the argument of the link's error signals.
struct Error
{
    enum Code {
        Success = 0,
        // The link or the protocol failed; text says how.
        LinkFailed = 6,
        // The message cannot be serialized (a required field unset).
        NotSerializable = 7,
        // The writer is not connected.
        NotConnected = 8,
    };

    int code = Success;
    QString text;

    bool isOk() const { return code == Success; }
};

} // namespace shellext::net

Q_DECLARE_METATYPE(shellext::net::RootList)
Q_DECLARE_METATYPE(shellext::net::Error)

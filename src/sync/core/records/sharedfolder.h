#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class QSqlRecord;

namespace MSync {

// A shared folder inside the sync area: one row of the sync database's
// mwt_shares, and the content of the folder's dotfile ".mivracloud". A plain
// value, usable on any thread. Equality and assignment are deliberately
// partial (see below): a set of shares tells them apart by their paths,
// while a change of members or id still counts as a change.
class SharedFolder
{
public:
    // Not valid, texts empty, no members.
    SharedFolder() = default;
    SharedFolder(const QString &shareId,
                 const QString &localPath,
                 const QString &remotePath,
                 const QString &owner,
                 const QStringList &members);
    // Copying by construction copies every field.
    SharedFolder(const SharedFolder &other) = default;
    // Copies validity, share id, paths and members; keeps this owner.
    SharedFolder &operator=(const SharedFolder &other);

    // A valid share read from a row of mwt_shares; mwc_members is split at
    // ";" with empty parts dropped.
    static SharedFolder fromRecord(const QSqlRecord &row);
    // The dotfile's byte form (toBytes). Members stop early at the end of
    // the data; a share whose four texts cannot be read whole is not valid.
    static SharedFolder fromBytes(const QByteArray &bytes);
    // A data stream of a fixed version (Qt 5.15): share id, remote path,
    // local path, owner, then the member count (32-bit) and each member.
    QByteArray toBytes() const;

    // Same local and remote paths (letter case counts).
    bool operator==(const SharedFolder &other) const;
    // Members differ (in number or at a position), or the share id, local
    // path or remote path differ; the owner does not count. Not the
    // negation of ==.
    bool operator!=(const SharedFolder &other) const;

    bool isValid() const { return m_valid; }
    const QString &shareId() const { return m_shareId; }
    const QString &remotePath() const { return m_remotePath; }
    const QString &localPath() const { return m_localPath; }
    const QString &owner() const { return m_owner; }
    const QStringList &members() const { return m_members; }

    // Each member preceded by ";" (";a;b"); empty without members.
    QString membersText() const;
    // False when already a member (letter case counts), else appended.
    bool addMember(const QString &name);
    // False when not a member, else every equal entry removed.
    bool removeMember(const QString &name);
    bool hasMember(const QString &name) const { return m_members.contains(name); }
    bool isOwnedBy(const QString &user) const { return m_owner == user; }
    // The local path and its last "/" section.
    QPair<QString, QString> localPathAndName() const;
    // Sets both paths; true.
    bool setPaths(const QString &localPath, const QString &remotePath);
    // "local - remote - owner - members - id", for log lines.
    QString toString() const;

private:
    bool m_valid = false;
    QString m_shareId;
    QString m_remotePath;
    QString m_localPath;
    QString m_owner;
    QStringList m_members;
};

// Consistent with ==: built from the two paths.
uint qHash(const SharedFolder &folder, uint seed = 0);

using SharedFolderSet = QSet<SharedFolder>;

} // namespace MSync

// Declared beside the alias, so that every file sees the one name
// "MSync::SharedFolderSet" (signals carry it by that name); registered once,
// by the shared-folder manager that announces it.
Q_DECLARE_METATYPE(MSync::SharedFolderSet)

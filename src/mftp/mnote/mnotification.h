#pragma once

#include "mftp/mnote/changeorigin.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

// What travels on the push channel once it is up: the server's answer to
// SUBSCRIBE and the change events. Both are read from one text message on
// the channel's thread and then only read, shared as std::shared_ptr copies
// with the dispatchers' threads. The sync engine also builds local events of
// the same type on its own thread.
namespace MNote {

// "T" of an event, compared with exact case.
enum DataKind : int { UnknownKind = 0, PATH = 1, META = 2, JOB = 3, PHOTOS = 4 };

enum SubEventType : int {
    UnsupportedSubEventType = 0,
    Delete = 1,
    HardDelete = 2,
    Upload = 3,
    Restore = 4,
    Copy = 5,
    CopyDir = 6,
    MoveDir = 7,
    MoveFileEvent = 8,
    Folder = 9,
    RestoreDir = 10,
    FolderShared = 11,
    DeleteDevice = 12,
    HARD_DELETE_MP = 13,
    ShareEvent = 14,
    UnshareEvent = 15,
    CreateDeviceEvent = 16,
    DeleteDeviceEvent = 17,
    CreateMountpointEvent = 18,
    DeleteMountpointEvent = 19,
    AccountUnlocked = 20,
    AccountLocked = 21,
    AccountWriteLocked = 22,
    AccountWriteBreachLocked = 23,
    AccountTerminated = 24,
    SubscriptionChange = 25,
    AccountQuotaLocked = 26,
    AccountSoonTerminated = 27,
    InvitedToShare = 28,
    ShareInitiated = 29,
    ShareInviteAccepted = 30,
    ShareUserLeft = 31,
    ShareUserRemoved = 32,
    ShareUnshared = 33,
    ArchiveCompleted = 34,
    DeleteDeviceCompleted = 35,
    DesktopNotification = 36,
    VERIFY_MISSING_CHECKSUMS = 37,
    MISSING_CHECKSUMS = 38,
};

// The kind of a "T" text; 0 for any other.
int kind_from_text(const QString &text);
// The subtype of an "ST" text; 0 for any other.
int subtype_from_text(const QString &text);
// The display name of a subtype; "Invalid event" outside 0-38.
QString subtype_name(int subtype);

// The server's answer to SUBSCRIBE: {"SUBSCRIBE":{"PATH":..,"LAST_UUID":..}}.
class subscription
{
public:
    subscription() = default;
    subscription(const QString &path, const QUuid &lastUuid);
    // Reads one text message; a missing or non-text PATH gives "Invalid", a
    // missing or unreadable LAST_UUID the null uuid.
    explicit subscription(const QByteArray &message);

    const QString &path() const { return m_path; }
    const QUuid &last_uuid() const { return m_lastUuid; }

private:
    QString m_path = QStringLiteral("Invalid");
    QUuid m_lastUuid;
};

// PATH payload: a file or folder on the service.
struct path_data
{
    QString FROM;
    QString TO;
    qint64 created = 0; // seconds since 1970 UTC
    qint64 modified = 0;
    QString md5;
    QString mimeType;
    QString dfs;
    QString xId;
    QString actorDevice;
    qint64 revision = 0;
    qint64 size = 0;
    QUuid uuid;
    QUuid fileuuid;
};

// META payload: shares, account states and checksum lists.
struct meta_data
{
    QHash<QString, QString>
        fields; // "owner", "members", "SHAREID", "USERREMOVED", "deleteOnUnshare"
    QStringList checksums;
    QString FROM;
    QString actorName;
};

// PHOTOS payload: a desktop notification in several languages.
struct photos_data
{
    QString shareUri = QStringLiteral("invalid share uri");
    QHash<QString, QString> messages; // language code to text
};

// One push event: parsed from a text message, or built by the sync engine
// as a local event.
class MNotification
{
public:
    // Empty: kind and subtype 0, nothing set.
    MNotification() = default;
    // Parses one text message; never fails, validity decides.
    explicit MNotification(const QByteArray &message);
    // Local PATH events.
    MNotification(int subtype,
                  const QString &user,
                  const QString &agent,
                  const QString &from,
                  const QString &to);
    MNotification(int subtype, const QString &from);

    // The validity rules; only valid received events reach listeners. An
    // invalid event writes its reason to the debug output.
    bool isValid() const;
    // Why the event is invalid (the debug text), empty when it is valid.
    QString invalidReason() const;

    bool hasError() const { return m_error; }
    const QString &errorText() const { return m_errorText; }
    bool isLocal() const { return m_local; }

    int kind() const { return m_kind; }
    int subtype() const { return m_subtype; }
    const QString &subtypeText() const { return m_subtypeText; }
    QUuid uuid() const { return m_uuid; }
    const QDateTime &time() const { return m_time; }
    QString userField() const { return m_user; }
    ChangeOrigin origin() const { return m_origin; }
    QString agent() const { return m_origin.agent(); }
    QString actor() const;
    QString from() const;
    QString to() const;
    QString md5() const;
    qint64 size() const;
    qint64 created() const;
    qint64 modified() const;
    int revision() const;
    QHash<QString, QString> metaFields() const;
    QStringList metaChecksums() const;
    QString shareUri() const;
    // The PHOTOS message for the language, else for "en", else empty.
    QString localizedText(const QString &language) const;

    void setUser(const QString &user);
    void setAgent(const QString &agent);
    void setPrimaryOrigin(const QString &localPath, const QString &name);
    // These five change only an event with a PATH payload.
    void setMd5(const QString &md5);
    void setSize(qint64 size);
    void setCreated(qint64 created);
    void setModified(qint64 modified);
    void setRevision(int revision);

    bool isDelete() const;
    bool isContentChange() const;
    bool isFileChange() const;
    bool isCopy() const;
    bool isMove() const;
    bool isFolder() const;
    bool isRestoreDirOrFolderShared() const;
    bool isShareInitiated() const;
    bool isShareInviteAccepted() const;
    bool isShareUserLeft() const;
    bool isShareUserRemoved() const;
    bool isShareUnshared() const;

    // One line for the logs.
    QString describe() const;

private:
    bool isMetaSubtype(int subtype) const { return m_kind == META && m_subtype == subtype; }
    QString metaDescription() const;

    std::shared_ptr<path_data> m_path;
    std::shared_ptr<meta_data> m_meta;
    std::shared_ptr<photos_data> m_photos;
    bool m_local = false;
    bool m_error = false;
    QString m_errorText;
    QUuid m_uuid;
    int m_kind = 0;
    int m_subtype = 0;
    QDateTime m_time;
    QString m_user;
    QString m_subtypeText;
    ChangeOrigin m_origin;
};

} // namespace MNote

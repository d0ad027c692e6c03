/*
 * Turns the push server's JSON texts into typed events and subscription answers, judges whether an
 * event is complete and words it for the log. The kind and subtype texts are first mapped to
 * numbers, and the kind then decides which single payload is read: path, meta or photos. Parsing
 * leaves empty or default values where members are missing, so isValid() has to be asked before
 * the fields are used. Getters test the payload pointer and answer with an empty or zero value
 * without it. Copies of an event share the payload until a setter replaces it.
 */
#include "mftp/mnote/mnotification.h"

#include "mftp/json/jsonreader.h"

#include <QDebug>
#include <QTimeZone>

namespace MNote {

namespace {

// One row of the subtype table: the number, the name shown in log lines and the server's spellings
// for it. A row without spellings cannot be matched from a message.
struct SubtypeEntry
{
    int value;
    const char *name;
    // "ST" texts giving the value; exact case unless anyCase.
    QList<const char *> texts;
    bool anyCase;
};

const QList<SubtypeEntry> &subtypes()
{
    // Row n must hold value n with no gaps, because subtype_name() uses the value as an index; the
    // values run from 0 to 38. A spelling may stand in one row only, since the first match wins.
    // "RESTORE" belongs to row 3, so a server restore arrives as Upload, and Restore (4) is not
    // reached by parsing.
    static const QList<SubtypeEntry> table = {
        {0, "UnsupportedSubEventType", {}, false},
        {1, "Delete", {"DELETE", "DELETE_DIR"}, true},
        {2, "HardDelete", {"HARD_DELETE_DIR", "HARD_DELETE_FILE"}, true},
        {3, "Upload", {"NEW_UPLOAD", "RESTORE", "PARTIAL_UPLOAD"}, true},
        {4, "Restore", {}, false},
        {5, "Copy", {"INTERN_COPY", "COPY"}, true},
        {6, "CopyDir", {"COPY_DIR"}, true},
        {7, "MoveDir", {"MOVE_DIR"}, true},
        {8, "MoveFileEvent", {"MOVE_FILE"}, true},
        {9, "Folder", {"CREATE_DIR"}, true},
        {10, "RestoreDir", {"RESTORE_DIR"}, true},
        {11, "FolderShared", {"FOLDERSHARE_MOUNTED"}, true},
        {12, "DeleteDevice", {"DELETE_DEVICE"}, true},
        {13, "HARD_DELETE_MP", {"HARD_DELETE_MP"}, true},
        {14, "ShareEvent", {}, false},
        {15, "UnshareEvent", {}, false},
        {16, "CreateDeviceEvent", {}, false},
        {17, "DeleteDeviceEvent", {}, false},
        {18, "CreateMountpointEvent", {"CREATE_MP"}, true},
        {19, "DeleteMountpointEvent", {}, false},
        {20, "AccountUnlocked", {"ACCOUNT_UNLOCKED"}, true},
        {21, "AccountLocked", {"ACCOUNT_READ_LOCKED"}, true},
        {22, "AccountWriteLocked", {"ACCOUNT_WRITE_LOCKED"}, true},
        {23, "AccountWriteBreachLocked", {"ACCOUNT_BREACH_LOCKED"}, false},
        {24, "AccountTerminated", {}, false},
        {25, "SubscriptionChange", {"SUBSCRIPTION_CHANGE"}, false},
        {26, "AccountQuotaLocked", {"ACCOUNT_QUOTA_LOCKED"}, false},
        {27, "AccountSoonTerminated", {"ACCOUNT_SOON_TERMINATE", "TERMINATED_ACCOUNT"}, false},
        {28, "Invited to share", {"FOLDER_SHARE_INVITE_SENT"}, false},
        {29, "Share initiated", {"INIT_SHARE_FOLDER"}, true},
        {30, "Share invite accepted", {"ACCEPT_SHARE_FOLDER_INVITE"}, true},
        {31, "Share user left", {"LEAVE_SHARE_FOLDER"}, true},
        {32, "Share user removed", {"OWNER_REMOVED_MEMBER"}, true},
        {33, "Share unshared", {"UNSHARE_SHARED_FOLDER"}, true},
        {34, "ArchiveCompleted", {}, false},
        {35, "DeleteDeviceCompleted", {}, false},
        {36, "DesktopNotification", {"DesktopNotification"}, false},
        {37, "VERIFY_MISSING_CHECKSUMS", {"VERIFY_MISSING_CHECKSUMS"}, false},
        {38, "MISSING_CHECKSUMS", {"MISSING_CHECKSUMS"}, false},
    };
    return table;
}

// Every member value is a JSON string; a member of another type is absent.
QString text(const Mftp::Json &object, const char *key)
{
    return Mftp::jsonText(object, key);
}

// 8-4-4-4-12 hexadecimal, with or without braces; anything else is null.
QUuid readUuid(const QString &value)
{
    return QUuid::fromString(value);
}

// "yyyy-MM-dd-'T'HH:mm:ss'Z'" as UTC seconds; absent or unreadable gives
// 4294967295.
qint64 readDate(const QString &value)
{
    constexpr qint64 unreadable = 4294967295LL;
    if (value.isEmpty())
        return unreadable;
    // The format wants a dash before the T: "1970-01-02-T00:00:00Z" gives 86400, while the usual
    // ISO form without that dash counts as unreadable.
    QDateTime time = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
    if (!time.isValid())
        return unreadable;
    // The quoted Z is a plain literal to the parser, so the result is local time at first. This
    // keeps the clock digits and relabels them as UTC; converting instead would shift them by the
    // machine's offset.
    time.setTimeSpec(Qt::UTC);
    return time.toSecsSinceEpoch();
}

// A decimal string; absent or unreadable gives 0.
qint64 readNumber(const QString &value)
{
    bool ok = false;
    // The whole text must be a number that fits 64 bits: "12" gives 12, while "12x" or a value out
    // of range clears ok and ends as 0.
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

// Does not fail on missing members: numbers become 0, ids null and dates the unreadable value.
// Whether the event can be used is left to invalidReason().
std::shared_ptr<path_data> readPath(const Mftp::Json &d)
{
    auto path = std::make_shared<path_data>();
    path->FROM = text(d, "FROM");
    path->TO = text(d, "TO");
    path->dfs = text(d, "dfs");
    path->mimeType = text(d, "mimeType");
    path->md5 = text(d, "md5");
    path->xId = text(d, "x-id");
    path->actorDevice = text(d, "actorDevice");
    path->created = readDate(text(d, "created"));
    path->modified = readDate(text(d, "modified"));
    path->size = readNumber(text(d, "size"));
    path->revision = readNumber(text(d, "revision"));
    path->uuid = readUuid(text(d, "uuid"));
    path->fileuuid = readUuid(text(d, "fileuuid"));
    return path;
}

std::shared_ptr<meta_data> readMeta(const Mftp::Json &d)
{
    auto meta = std::make_shared<meta_data>();
    // An absent member leaves no entry in the map, which is what invalidReason() tests when it
    // looks for the owner.
    const auto field = [&](const char *key, const QString &name) {
        if (Mftp::hasJsonText(d, key))
            meta->fields.insert(name, Mftp::jsonText(d, key));
    };
    field("owner", QStringLiteral("owner"));
    field("members", QStringLiteral("members"));
    // This key and the next are stored in upper case, unlike the others; lookups must use the
    // stored spelling, as metaDescription() does with "SHAREID".
    field("shareId", QStringLiteral("SHAREID"));
    field("userRemoved", QStringLiteral("USERREMOVED"));
    field("deleteOnUnshare", QStringLiteral("deleteOnUnshare"));
    meta->FROM = text(d, "FROM");
    meta->actorName = text(d, "actorName");
    // A value that is not an array is ignored and leaves the list empty.
    const auto checksums = d.find("checksums");
    if (checksums != d.end() && checksums->is_array()) {
        for (const Mftp::Json &checksum : *checksums)
            meta->checksums.append(Mftp::jsonText(checksum));
    }
    return meta;
}

std::shared_ptr<photos_data> readPhotos(const Mftp::Json &d)
{
    auto photos = std::make_shared<photos_data>();
    if (Mftp::hasJsonText(d, "share_uri"))
        photos->shareUri = Mftp::jsonText(d, "share_uri");
    // The keys are the languages localizedText() looks up. Values that are not strings are left
    // out, so a message object holding nothing else counts as empty and makes the event invalid.
    const Mftp::Json &messages = Mftp::jsonObject(d, "messages");
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (it.value().is_string())
            photos->messages.insert(QString::fromStdString(it.key()), Mftp::jsonText(it.value()));
    }
    return photos;
}

} // namespace

// The match is exact, including case: "path" gives UnknownKind.
int kind_from_text(const QString &text)
{
    if (text == QLatin1String("PATH"))
        return PATH;
    if (text == QLatin1String("META"))
        return META;
    if (text == QLatin1String("JOB"))
        return JOB;
    if (text == QLatin1String("PHOTOS"))
        return PHOTOS;
    return UnknownKind;
}

int subtype_from_text(const QString &text)
{
    // Searches in table order, each row with its own case rule: "move_dir" gives 7, but
    // "subscription_change" matches nothing because row 25 wants exact case.
    for (const SubtypeEntry &entry : subtypes()) {
        const Qt::CaseSensitivity cs = entry.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
        for (const char *candidate : entry.texts) {
            if (text.compare(QLatin1String(candidate), cs) == 0)
                return entry.value;
        }
    }
    return UnsupportedSubEventType;
}

QString subtype_name(int subtype)
{
    // Locally made events can carry any number, so the range is checked before the table is
    // indexed; 38 is the last accepted value.
    if (subtype < 0 || subtype >= subtypes().size())
        return QStringLiteral("Invalid event");
    return QString::fromLatin1(subtypes().at(subtype).name);
}

subscription::subscription(const QString &path, const QUuid &lastUuid)
    : m_path(path)
    , m_lastUuid(lastUuid)
{}

// Records no error: without a PATH text the path keeps its initial value, and a missing or
// malformed LAST_UUID gives a null id.
subscription::subscription(const QByteArray &message)
{
    const Mftp::Json document = Mftp::parseJson(message);
    const Mftp::Json &answer = Mftp::jsonObject(document, "SUBSCRIBE");
    if (Mftp::hasJsonText(answer, "PATH"))
        m_path = Mftp::jsonText(answer, "PATH");
    m_lastUuid = readUuid(text(answer, "LAST_UUID"));
}

MNotification::MNotification(const QByteArray &message)
{
    const Mftp::Json document = Mftp::parseJson(message);
    const Mftp::Json &event = Mftp::jsonObject(document, "EVENT");
    // An empty EVENT object is treated like an absent one; the remaining fields then keep their
    // initial values.
    if (event.empty()) {
        m_error = true;
        m_errorText = QStringLiteral("No EVENT object in json");
        return;
    }
    m_kind = kind_from_text(text(event, "T"));
    // The server's text is kept beside the number, since several texts share a number: "DELETE"
    // and "DELETE_DIR" both become 1.
    m_subtypeText = text(event, "ST");
    m_subtype = subtype_from_text(m_subtypeText);
    // Milliseconds as a decimal text; anything else reads as 0, the epoch.
    m_time = QDateTime::fromMSecsSinceEpoch(readNumber(text(event, "TS")), Qt::UTC);
    m_user = text(event, "U");
    m_origin.setAgent(text(event, "A"));
    m_uuid = readUuid(text(event, "uuid"));

    const Mftp::Json &d = Mftp::jsonObject(event, "D");
    // At most one payload is set. JOB and unknown kinds get none, so their payload getters return
    // empty or zero values.
    switch (m_kind) {
    case PATH:
        m_path = readPath(d);
        // The acting device is part of the path payload, so it can be copied to the origin only
        // after readPath().
        m_origin.setDevice(m_path->actorDevice);
        break;
    case META:
        m_meta = readMeta(d);
        break;
    case PHOTOS:
        m_photos = readPhotos(d);
        break;
    default:
        break;
    }
}

// Makes an event without a server message. The kind is fixed to PATH and the payload allocated up
// front, so the body and the setters can write to it. Neither uuid nor time is set here, and
// invalidReason() reports an event with a null uuid as incomplete.
MNotification::MNotification(int subtype,
                             const QString &user,
                             const QString &agent,
                             const QString &from,
                             const QString &to)
    : m_path(std::make_shared<path_data>())
    , m_local(true)
    , m_kind(PATH)
    , m_subtype(subtype)
    , m_user(user)
{
    m_path->FROM = from;
    m_path->TO = to;
    m_origin.setAgent(agent);
}

MNotification::MNotification(int subtype, const QString &from)
    : MNotification(subtype, QString(), QString(), from, QString())
{}

// Returns an empty text for a valid event, otherwise the first rule it breaks. The fields common
// to all kinds are checked before the rules of the kind.
QString MNotification::invalidReason() const
{
    if (m_kind == 0 || m_subtype == 0 || m_user.isEmpty() || m_origin.agent().isEmpty()
        || m_uuid.isNull() || !m_time.isValid())
        return QStringLiteral("Incomplete event");

    static const QString invalid = QStringLiteral("INVALID TO THE END");
    switch (m_kind) {
    case PATH: {
        if (!m_path || m_path->FROM.isEmpty())
            return QStringLiteral("NO PATH");
        // Only events that bring new content need a checksum: an Upload with FROM but no md5
        // fails, a MoveDir with the same fields passes. Of the sizes only -1 is refused; 0 passes.
        const bool content = m_subtype == Upload || m_subtype == Restore || m_subtype == Copy;
        if (content && (m_path->md5.isEmpty() || m_path->size == -1))
            return QStringLiteral("Invalid upload event");
        return QString();
    }
    case META: {
        static const QString badMeta = QStringLiteral("Invalid meta event subtype");
        // By the table's numbers the accepted range is 20 to 38, so a path subtype such as Upload
        // (3) is refused under META.
        if (m_subtype < AccountUnlocked || m_subtype > MISSING_CHECKSUMS)
            return badMeta;
        // These four lie inside the range but are refused all the same; DesktopNotification is
        // accepted under PHOTOS instead.
        if (m_subtype == AccountTerminated || m_subtype == ArchiveCompleted
            || m_subtype == DeleteDeviceCompleted || m_subtype == DesktopNotification)
            return badMeta;
        // For these three the owner entry must exist; its value is not looked at.
        const bool needsOwner = m_subtype == InvitedToShare || m_subtype == ShareInitiated
                                || m_subtype == ShareInviteAccepted;
        if (needsOwner && !(m_meta && m_meta->fields.contains(QStringLiteral("owner"))))
            return invalid;
        return QString();
    }
    case PHOTOS:
        // One message in any language is enough; a missing share URI does not matter.
        if (m_subtype == DesktopNotification && m_photos && !m_photos->messages.isEmpty())
            return QString();
        return QStringLiteral("Invalid photos event");
    // JOB has no rules of its own and ends here, so a JOB event is never valid.
    default:
        return invalid;
    }
}

// Each call on an invalid event also writes the reason to the debug log; invalidReason() gives it
// without logging.
bool MNotification::isValid() const
{
    const QString reason = invalidReason();
    if (reason.isEmpty())
        return true;
    qDebug().noquote() << reason;
    return false;
}

// Prefers the name sent in the meta payload; without one the agent stands in.
QString MNotification::actor() const
{
    if (m_meta && !m_meta->actorName.isEmpty())
        return m_meta->actorName;
    return agent();
}

QString MNotification::from() const
{
    if (m_path)
        return m_path->FROM;
    if (m_meta)
        return m_meta->FROM;
    return QString();
}

QString MNotification::to() const
{
    return m_path ? m_path->TO : QString();
}

QString MNotification::md5() const
{
    return m_path ? m_path->md5 : QString();
}

qint64 MNotification::size() const
{
    // A 0 can also mean that there is no path payload, so it does not prove an empty file.
    return m_path ? m_path->size : 0;
}

qint64 MNotification::created() const
{
    return m_path ? m_path->created : 0;
}

qint64 MNotification::modified() const
{
    return m_path ? m_path->modified : 0;
}

int MNotification::revision() const
{
    // The parsed number has 64 bits; only a revision within the range of int comes back unchanged.
    return m_path ? static_cast<int>(m_path->revision) : 0;
}

QHash<QString, QString> MNotification::metaFields() const
{
    return m_meta ? m_meta->fields : QHash<QString, QString>();
}

QStringList MNotification::metaChecksums() const
{
    return m_meta ? m_meta->checksums : QStringList();
}

QString MNotification::shareUri() const
{
    return m_photos ? m_photos->shareUri : QString();
}

QString MNotification::localizedText(const QString &language) const
{
    if (!m_photos)
        return QString();
    // With messages for "en" and "de", asking for "de" gives the German text and "fr" falls back
    // to the English one. The key must match exactly, so "de_DE" does not find "de". Without an
    // "en" entry the fallback is empty.
    const auto it = m_photos->messages.constFind(language);
    if (it != m_photos->messages.constEnd())
        return it.value();
    return m_photos->messages.value(QStringLiteral("en"));
}

void MNotification::setUser(const QString &user)
{
    m_user = user;
}

void MNotification::setAgent(const QString &agent)
{
    m_origin.setAgent(agent);
}

void MNotification::setPrimaryOrigin(const QString &localPath, const QString &name)
{
    m_origin.setPrimary(localPath, name);
}

// Copies share their payload: a change gives this event a payload of its own.
#define MNOTE_SET_PATH(member, value) \
    do { \
        if (!m_path) \
            return; \
        m_path = std::make_shared<path_data>(*m_path); \
        m_path->member = value; \
    } while (false)

void MNotification::setMd5(const QString &md5)
{
    // The first md5 names the payload member, the second is the parameter. Without a path payload
    // the macro returns from the setter and the value is dropped. Otherwise the payload is cloned
    // before the write, so an event copied earlier keeps its old checksum.
    MNOTE_SET_PATH(md5, md5);
}

void MNotification::setSize(qint64 size)
{
    MNOTE_SET_PATH(size, size);
}

void MNotification::setCreated(qint64 created)
{
    MNOTE_SET_PATH(created, created);
}

void MNotification::setModified(qint64 modified)
{
    MNOTE_SET_PATH(modified, modified);
}

void MNotification::setRevision(int revision)
{
    MNOTE_SET_PATH(revision, static_cast<qint64>(revision));
}

#undef MNOTE_SET_PATH

// Looks at the subtype alone, as do the other checks down to isRestoreDirOrFolderShared(); the
// kind is not compared.
bool MNotification::isDelete() const
{
    return m_subtype == Delete || m_subtype == HardDelete || m_subtype == HARD_DELETE_MP;
}

// The same three subtypes for which invalidReason() demands a checksum; a change to one list has
// to be made in the other.
bool MNotification::isContentChange() const
{
    return m_subtype == Upload || m_subtype == Restore || m_subtype == Copy;
}

// Adds the move of a single file to the content changes; MoveDir and CopyDir stay out.
bool MNotification::isFileChange() const
{
    return isContentChange() || m_subtype == MoveFileEvent;
}

// Copy is also a content change, so a caller that branches on both checks must choose their order.
bool MNotification::isCopy() const
{
    return m_subtype == Copy || m_subtype == CopyDir;
}

bool MNotification::isMove() const
{
    return m_subtype == MoveDir || m_subtype == MoveFileEvent;
}

bool MNotification::isFolder() const
{
    return m_subtype == Folder;
}

bool MNotification::isRestoreDirOrFolderShared() const
{
    return m_subtype == RestoreDir || m_subtype == FolderShared;
}

bool MNotification::isShareInitiated() const
{
    return isMetaSubtype(ShareInitiated);
}

bool MNotification::isShareInviteAccepted() const
{
    return isMetaSubtype(ShareInviteAccepted);
}

bool MNotification::isShareUserLeft() const
{
    return isMetaSubtype(ShareUserLeft);
}

bool MNotification::isShareUserRemoved() const
{
    return isMetaSubtype(ShareUserRemoved);
}

bool MNotification::isShareUnshared() const
{
    return isMetaSubtype(ShareUnshared);
}

QString MNotification::metaDescription() const
{
    if (!m_meta)
        return QString();
    // Share fields take precedence over checksums, and those over the bare FROM. FROM "/a" with
    // owner "u1" and no share id gives "[/a] [u1] []"; no fields and two checksums give "META
    // checksums[2]".
    if (!m_meta->fields.isEmpty())
        return QStringLiteral("[%1] [%2] [%3]")
            .arg(m_meta->FROM,
                 m_meta->fields.value(QStringLiteral("owner")),
                 m_meta->fields.value(QStringLiteral("SHAREID")));
    if (!m_meta->checksums.isEmpty())
        return QStringLiteral("META checksums[%1]").arg(m_meta->checksums.size());
    return m_meta->FROM;
}

QString MNotification::describe() const
{
    const QString origin = m_origin.toString();
    const QString uuid = m_uuid.toString();
    // Decided by kind before the subtype is looked at, so an AccountLocked event of kind META gets
    // this wording and the account cases below serve the other kinds.
    if (m_kind == META)
        return QStringLiteral(" Meta event %1 %2 - %3")
            .arg(subtype_name(m_subtype), from(), metaDescription());
    switch (m_subtype) {
    case Delete:
    case HardDelete:
    case HARD_DELETE_MP:
        // Placeholders are filled by number, not by position: the origin is the third argument but
        // leads the line. All values go into one arg() call, so a file name containing "%2" is not
        // substituted again.
        return QStringLiteral(" ### %3 %4 %1 - %2")
            .arg(from(),
                 uuid,
                 origin,
                 m_subtype == Delete ? QStringLiteral("Deleted") : QStringLiteral("Removed"));
    case Upload:
    case Restore:
    case Copy:
        // Restores and copies are worded as uploads too; the line carries checksum, size and
        // modification time in place of the uuid.
        return QStringLiteral(" ### %5 Uploaded  %3 - %1 - %2 - %4")
            .arg(md5(), QString::number(size()), from(), QString::number(modified()), origin);
    case MoveDir:
    case MoveFileEvent:
        return QStringLiteral(" ### %4 Moved %1 >> %2 - %3").arg(from(), to(), uuid, origin);
    case Folder:
        return QStringLiteral(" ### %3 Added folder %2 - %1").arg(from(), uuid, origin);
    case RestoreDir:
    case FolderShared:
        return QStringLiteral(" ### %3 Restored %1 - %2").arg(from(), uuid, origin);
    case CopyDir:
        return QStringLiteral(" ### %3 Copied %1 to %2").arg(from(), to(), origin);
    case DeleteDevice:
        // The device is the piece at index 2: "/devices/pc1/x" splits into "", "devices", "pc1"
        // and "x", which gives "pc1". A shorter path gives an empty text, as value() tolerates an
        // index past the end.
        return QStringLiteral(" ### Device deleted %1")
            .arg(from().split(QLatin1Char('/')).value(2));
    case AccountUnlocked:
        return QStringLiteral(" ### Account unlocked...");
    case AccountLocked:
        return QStringLiteral(" ### Account locked...");
    case AccountWriteLocked:
        return QStringLiteral(" ### Account write locked");
    case AccountWriteBreachLocked:
        return QStringLiteral(" ### AccountWriteBreachLocked");
    case AccountTerminated:
        return QStringLiteral(" ### AccountTerminated");
    case SubscriptionChange:
        return QStringLiteral(" ### SubscriptionChange");
    case AccountQuotaLocked:
        return QStringLiteral(" ### AccountQuotaLocked");
    default:
        // Reached by every subtype without a wording above; the text is no verdict on validity,
        // which only isValid() gives.
        return QStringLiteral(" ### - Invalid event");
    }
}

} // namespace MNote

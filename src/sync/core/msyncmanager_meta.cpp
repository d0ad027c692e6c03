// The sync manager's META notifications: shares made, joined, left and
// ended elsewhere keep the shared-folder registry in step, queue the local
// work and tell the user through the notification centre.

#include "foundation/log/logger.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/xml/sharedfolder.h"
#include "notifications/notificationcenter.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/shareregistry.h"
#include "sync/core/syncqueue.h"

#include <QtDebug>

namespace MSync {

namespace {

// Share notifications are turned into changes of the shared-folder registry, queued sync events
// and notices to the user. add_meta_event filters each notification and picks a handler by
// subtype; the handlers use sharePath to get the path under which the registry knows the folder.
// Where a handler changes the registry, it does so before queueing work, and a failed change ends
// it, so no event or notice follows a change that was not recorded. The user's own departure,
// whether by leaving or by being removed, runs through loseShare, while another member's departure
// only edits the member list.
const Log::LoggerRef syncManagerMetaLog("MSMW");

// The kinds of the shared-folder notifications.
enum ShareNotice : int {
    // These values leave this code as the plain int kind given to postShareNotice, so renumbering
    // one changes the kind that the notification centre receives.
    MemberAdded = 2,
    // Posted both when a member leaves and when one is removed, and only if this user owns the
    // share.
    MemberLeft = 3,
    OwnShareUnshared = 4,
    InvitedToShare = 5,
    SharedWithYou = 6,
    // The user left the share; the counterpart for a share taken away by someone else is
    // ShareTaken.
    ShareLost = 7,
    // The owner unshared the folder or removed the user from it.
    ShareTaken = 8,
};

// A negative section index counts from the end: "/Sync/Work/Team" gives "Team". A path without a
// slash comes back whole, and one ending in a slash gives an empty name.
QString lastPathSection(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

// A folder shared with the user is named by its owner's path
// ("/<owner>/Mivra/Sync/..."); the registry holds it as the list of shares
// gives it, rewritten into the user's own sync tree. A path of the sync
// area is taken as it is.
QString MSyncManager::sharePath(const MNote::MNotification &note) const
{
    // A working copy, since toOwnSyncRoot rewrites the path in place.
    QString path = note.from();
    // An empty local path is the sign that the service path lies outside the user's own sync tree,
    // so only then is it rewritten. The call needs m_context, which add_meta_event has checked
    // before any handler runs.
    if (m_context->toLocalPath(path).isEmpty())
        Mftp::toOwnSyncRoot(path, userName());
    return path;
}

void MSyncManager::add_meta_event(MNote::MNotification &note)
{
    // Only the latest uuid is remembered, so this stops a notification repeated directly after
    // itself. With A, A, B, A the second A is dropped but the last one is handled again, and the
    // handlers must cope with a change that is already in the registry.
    if (note.uuid().isNull() || note.uuid() == m_lastRemoteUuid)
        return;
    // Recorded before the state checks below, so a notification dropped there still counts as
    // seen, and an immediate repeat of it is dropped too.
    m_lastRemoteUuid = note.uuid();
    // The handlers use the context, the queue and the registry without checking them again; this
    // is their common precondition.
    if (m_authFailed || !m_context || !m_queue || !shares())
        return;
    MLOG_TRACE(syncManagerMetaLog, QStringLiteral("META %1").arg(note.describe()));
    switch (note.subtype()) {
    case MNote::ShareUnshared:
        shareUnshared(note);
        break;
    case MNote::ShareInitiated:
        shareInitiated(note);
        break;
    case MNote::ShareUserLeft:
        shareUserLeft(note);
        break;
    case MNote::ShareInviteAccepted:
        shareInviteAccepted(note);
        break;
    case MNote::ShareUserRemoved:
        shareUserRemoved(note);
        break;
    case MNote::InvitedToShare:
        // An invitation is only shown: the registry stays as it is until the invitation is
        // accepted. The raw path is enough here because just its last section is used.
        postShareNotice(InvitedToShare, lastPathSection(note.from()), note.actor());
        break;
    default:
        MLOG_TRACE(syncManagerMetaLog,
                   QStringLiteral("Unhandled meta event %1").arg(note.describe()));
        break;
    }
}

void MSyncManager::shareUnshared(const MNote::MNotification &note)
{
    ShareRegistry *registry = shares();
    const QString from = sharePath(note);
    if (!registry->isSharedFolder(from)) {
        MLOG_WARN(syncManagerMetaLog,
                  QStringLiteral("Folder could not be unshared as it is not already unshared %1")
                      .arg(from));
        return;
    }
    // Taken by value before the share is cleared, because the owner and the local path are still
    // needed afterwards.
    const SharedFolder share = registry->sharedFolder(from);
    if (!registry->clearShare(share)) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to clear shared folder as owner %1")
                       .arg(share.toString()));
        return;
    }
    // The owner keeps the folder as an ordinary one, so no local work is queued and a notice is
    // enough. For anyone else the code goes on to queue the loss of the folder.
    if (share.isOwnedBy(userName())) {
        if (m_verbose)
            MLOG_TRACE(syncManagerMetaLog,
                       QStringLiteral("Folder was unshared! %2 - %1 - %3==%4")
                           .arg(share.toString(), note.describe(), userName(), from));
        postShareNotice(OwnShareUnshared, lastPathSection(share.localPath()), note.actor());
        return;
    }
    m_queue->addEvent(m_factory->makeShareLossOf(from, note.uuid()));
    postShareNotice(ShareTaken, lastPathSection(share.localPath()), note.actor());
}

void MSyncManager::shareInitiated(const MNote::MNotification &note)
{
    ShareRegistry *registry = shares();
    const QString from = sharePath(note);
    // A share already registered is left untouched, so a repeated notification cannot replace its
    // member list with the empty one built below.
    if (registry->isSharedFolder(from)) {
        if (m_verbose)
            MLOG_TRACE(syncManagerMetaLog,
                       QStringLiteral("Folder share init %1 returned ok").arg(from));
        return;
    }
    // The initiating user takes the owner's place and the member list starts empty; members are
    // added as their acceptances arrive. Nothing is queued or posted, since the sharing itself
    // changes no file.
    const SharedFolder share(note.metaFields().value(QStringLiteral("SHAREID")),
                             m_context->toLocalPath(from),
                             from,
                             note.userField(),
                             QStringList());
    if (!registry->addShare(share))
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to add share after init from other device %1").arg(from));
    else if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog,
                   QStringLiteral("Added shared folder after init from other device %1").arg(from));
}

// The user's own part in the share ended: the registry forgets it, the
// downloads into it stop and its local folder goes, but for the user's
// changes not on the service, which stay in a folder of the user's own.
void MSyncManager::loseShare(const MNote::MNotification &note,
                             const SharedFolder &share,
                             bool noticeFirst)
{
    const QString from = sharePath(note);
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog, QStringLiteral("You left the shared folder %1").arg(from));
    // The share parameter is read after this removal, so callers pass their own copy, not
    // something that lives in the registry.
    if (!shares()->removeShare(from)) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to leave shared folder %1").arg(from));
        return;
    }
    // Told first when the owner removed the user; after the delete is
    // queued when the user left.
    if (noticeFirst)
        postShareNotice(ShareTaken, lastPathSection(share.localPath()), note.actor());
    // This branch only writes a trace line; the work on the folder is left to the event queued
    // next.
    if (m_queue->isDownloading(share.localPath()) && m_verbose)
        MLOG_TRACE(syncManagerMetaLog,
                   QStringLiteral("%1Clearing downloads affected by left share %2")
                       .arg(noticeFirst ? QString() : QStringLiteral("1"), share.localPath()));
    m_queue->addEvent(m_factory->makeShareLossOf(from, note.uuid()));
    if (!noticeFirst)
        postShareNotice(ShareLost, lastPathSection(share.localPath()), note.actor());
}

void MSyncManager::shareUserLeft(const MNote::MNotification &note)
{
    ShareRegistry *registry = shares();
    const QString from = sharePath(note);
    // The agent is the name compared with userName() and stored in member lists, while actor() is
    // used only as the display name in notices. The two must not be swapped.
    const QString actor = note.agent();
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog, QStringLiteral("Got user left %1").arg(note.describe()));
    // If the folder is already gone from the registry and the agent is this user, the notification
    // merely confirms a departure already recorded. For another agent it means the registry is out
    // of step, which is logged and not repaired here.
    if (!registry->isSharedFolder(from)) {
        if (actor == userName())
            MLOG_TRACE(syncManagerMetaLog,
                       QStringLiteral("Leaving shared folder %1 confirmed").arg(from));
        else
            MLOG_ERROR(syncManagerMetaLog,
                       QStringLiteral("Unable to remove member from shared folder as the folder is "
                                      "not shared. Should probably refresh our local shares "
                                      "against the server...."));
        return;
    }
    SharedFolder share = registry->sharedFolder(from);
    if (actor == userName()) {
        loseShare(note, share, false);
        return;
    }
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog, QStringLiteral("User %2 left folder %1").arg(from, actor));
    // This edits the local copy only; the registry changes when updateShare succeeds.
    share.removeMember(actor);
    if (!registry->updateShare(share)) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to update shared folder after removing user"));
        return;
    }
    if (share.isOwnedBy(userName()))
        postShareNotice(MemberLeft, lastPathSection(share.localPath()), note.actor());
}

void MSyncManager::shareInviteAccepted(const MNote::MNotification &note)
{
    ShareRegistry *registry = shares();
    const QString from = sharePath(note);
    const QString actor = note.agent();
    MLOG_TRACE(syncManagerMetaLog, QStringLiteral("Invite accepted: %1").arg(note.describe()));
    // A registered share gains a member. An unregistered one is taken in only if the agent is this
    // user, because that is how a share newly joined, perhaps on another device, first becomes
    // known here.
    if (registry->isSharedFolder(from)) {
        SharedFolder share = registry->sharedFolder(from);
        // False for someone already listed, so a repeated acceptance neither writes the registry
        // nor posts a second notice.
        if (!share.addMember(actor)) {
            MLOG_ERROR(syncManagerMetaLog,
                       QStringLiteral("Unable to add member to shared folder %2. Already a member "
                                      "%1")
                           .arg(actor, from));
            if (m_verbose) {
                for (const QString &member : share.members())
                    MLOG_TRACE(syncManagerMetaLog,
                               QStringLiteral("Listing members %1").arg(member));
            }
            return;
        }
        if (!registry->updateShare(share)) {
            MLOG_ERROR(syncManagerMetaLog,
                       QStringLiteral("Unable to update shared folder %2 after adding member %1")
                           .arg(actor, from));
            return;
        }
        if (m_verbose)
            MLOG_TRACE(syncManagerMetaLog,
                       QStringLiteral("User %2 was added to the shared folder %1")
                           .arg(from, actor));
        // Unlike MemberLeft, this notice is not limited to the owner.
        postShareNotice(MemberAdded, lastPathSection(share.localPath()), note.actor());
        return;
    }
    if (actor != userName()) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to add member to shared folder as the folder is not "
                                  "shared. Should probably refresh our local shares against the "
                                  "server...."));
        return;
    }
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog, QStringLiteral("New share for you %1").arg(from));
    const QHash<QString, QString> fields = note.metaFields();
    // Here owner and members come from the notification's fields. Skipping empty parts turns
    // "a,,b" into two members, and a missing or empty field into an empty list rather than one
    // nameless member.
    const SharedFolder share(fields.value(QStringLiteral("SHAREID")),
                             m_context->toLocalPath(from),
                             from,
                             fields.value(QStringLiteral("owner")),
                             fields.value(QStringLiteral("members"))
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (!registry->addShare(share)) {
        MLOG_ERROR(syncManagerMetaLog, QStringLiteral("Unable to add folder shared with you"));
        return;
    }
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog,
                   QStringLiteral("Queing download of folder %1 shared with you").arg(from));
    // Queued after the share is registered, so the registry already knows the folder when its
    // content is fetched.
    m_queue->addEvent(m_factory->makeRestoreOf(from, note.uuid()));
    postShareNotice(SharedWithYou, lastPathSection(share.localPath()), note.actor());
}

void MSyncManager::shareUserRemoved(const MNote::MNotification &note)
{
    ShareRegistry *registry = shares();
    const QString actor = note.agent();
    // Looked up without asking isSharedFolder first. For this user's own removal, removeShare in
    // loseShare decides whether the share was known; for anyone else the membership check below
    // does.
    SharedFolder share = registry->sharedFolder(sharePath(note));
    if (actor == userName()) {
        loseShare(note, share, true);
        return;
    }
    // Stops a repeated removal, or one for a member the registry never had, before anything is
    // written or the owner is told.
    if (!share.hasMember(actor)) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("You should not have received this event. ...... %1 - %2")
                       .arg(note.describe(), share.toString()));
        return;
    }
    share.removeMember(actor);
    if (m_verbose)
        MLOG_TRACE(syncManagerMetaLog, QStringLiteral("%1 left the shared folder %1").arg(actor));
    if (!registry->updateShare(share)) {
        MLOG_ERROR(syncManagerMetaLog,
                   QStringLiteral("Unable to remove member from shared folder %1 - %1").arg(actor));
        return;
    }
    if (share.isOwnedBy(userName()))
        postShareNotice(MemberLeft, lastPathSection(share.localPath()), note.actor());
}

void MSyncManager::postShareNotice(int kind,
                                   const QString &folder,
                                   const QString &displayName) const
{
    // The notification takes the display name before the folder, the reverse of this method's
    // parameters. Both are strings, so the compiler would not catch a swap.
    notifications::post(std::make_shared<notifications::notification>(
        kind,
        displayName,
        folder,
        [](std::shared_ptr<notifications::notification>) {
            // Running the callback only writes a debug line; it touches neither the registry nor
            // the queue.
            qDebug() << "CALLBACK" << Q_FUNC_INFO;
        }));
}

} // namespace MSync

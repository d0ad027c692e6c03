/*
 * Posts the unshare, leave and create-share actions, each after getting a share token. start()
 * registers with the TokenStore and returns; the store's answer is queued to the task's own
 * thread, where gotToken() gets the user name and sends the form, and the subclass's parseData()
 * reads the reply. m_waitingForToken marks the time between registration and answer, and start(),
 * abort() and the destructor go by it. afterReply() and endWithoutReply() both copy the error into
 * the owner's record.
 */
#include "mftp/tasks/sharetasks.h"

#include "foundation/log/logger.h"
#include "mftp/token/tokenstore.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/xmlinput.h"

#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

const Log::LoggerRef removeLogger("RSR");
const Log::LoggerRef createLogger("CSFT");

} // namespace

ShareRequest::ShareRequest(std::shared_ptr<RequestOutcome> outcome,
                           MNetworkAccessManager *manager,
                           QObject *parent)
    : AccountRequest(ServerPath(QString(), QString(), QString()), manager, parent)
    , m_outcome(std::move(outcome))
{}

ShareRequest::~ShareRequest()
{
    // A task deleted while it waits must not be called, nor keep a later
    // task at the same address from registering.
    if (m_waitingForToken) {
        if (TokenStore *store = TokenStore::instance())
            store->withdraw(this);
    }
}

Error ShareRequest::start()
{
    if (isBusy() || m_waitingForToken)
        return setError(Error::AlreadyStarted);
    TokenStore *store = TokenStore::instance();
    if (!store)
        return Error(Error::UnkownError, QStringLiteral("No share-token store"));
    m_waitingForToken = true;
    QPointer<ShareRequest> self(this);
    store->request(this, [self](MToken token, Error err) {
        // Runs on the store's thread: the answer reaches the task on its own
        // thread, and only while the task exists.
        if (ShareRequest *task = self.data()) {
            // Queued even when the store shares the task's thread, so this answer cannot reach
            // gotToken() from within start().
            QMetaObject::invokeMethod(
                task,
                [self, token, err] {
                    if (self)
                        self->gotToken(token, err);
                },
                Qt::QueuedConnection);
        }
    });
    return Error();
}

void ShareRequest::abort()
{
    // Read before the base call, which may change these states. While the token is awaited there
    // is no network reply whose end could finish the task, so it is ended below; clearing the flag
    // also makes gotToken() ignore an answer already queued.
    const bool waiting = m_waitingForToken && !isAborted() && !isFinished();
    AccountRequest::abort();
    if (waiting) {
        m_waitingForToken = false;
        if (TokenStore *store = TokenStore::instance())
            store->withdraw(this);
        endWithoutReply(Error(Error::Cancelled, QString()));
    }
}

void ShareRequest::gotToken(MToken token, Error err)
{
    if (!m_waitingForToken || isFinished())
        return;
    m_waitingForToken = false;
    // A success without a token is turned into a failure, so that no POST goes out with an empty
    // "authToken".
    if (err.type() == Error::NoError && token.authToken.isEmpty())
        err = Error(Error::UnkownError, QStringLiteral("The token reply holds no token"));
    if (err.type() != Error::NoError) {
        warnNoToken();
        endWithoutReply(err);
        return;
    }
    m_shareToken = token.authToken;
    // action() and formBody() read the owner's record only now, so its input fields must stay
    // unchanged after start().
    const Error sent = withUserName([this](const QString &user) {
        const QString path = QStringLiteral("/rest/webrest/%1/action/%2").arg(user, action());
        return sendAuthorizedPost(makeRequest(path,
                                              {{QStringLiteral("authToken"), m_shareToken}},
                                              false),
                                  formBody());
    });
    // A send that failed at once brings no reply, so the task has to be ended here.
    if (sent.type() != Error::NoError)
        endWithoutReply(sent);
}

void ShareRequest::afterReply()
{
    m_outcome->take(requestError());
}

void ShareRequest::endWithoutReply(const Error &error)
{
    // No action the service never saw may read as a success.
    m_outcome->take(error);
    // Comes after the copy, so that the record is already filled for whatever ending the task sets
    // off.
    AccountRequest::endWithoutReply(error);
}

// The base is built before m_data, so it copies the pointer before the move empties it; both then
// share one record, which must not be null.
ClearShareRequest::ClearShareRequest(std::shared_ptr<RemoveShareRequestData> data,
                                     MNetworkAccessManager *manager,
                                     QObject *parent)
    : ShareRequest(data, manager, parent)
    , m_data(std::move(data))
{}

QString ClearShareRequest::describe() const
{
    return QStringLiteral("RemoveShareRequest");
}

QString ClearShareRequest::action() const
{
    return m_data->action != 0 ? QStringLiteral("unshareFolderShare")
                               : QStringLiteral("leaveFolderShare");
}

QByteArray ClearShareRequest::formBody() const
{
    // Encoded like any form value: a uuid cannot add or override fields.
    return "uuid=" + QUrl::toPercentEncoding(m_data->uuid) + "&deleteMembersFolder=true";
}

void ClearShareRequest::warnNoToken() const
{
    MLOG_WARN(removeLogger, QStringLiteral("Unable to get token for remove share request"));
}

void ClearShareRequest::parseData(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    reader.readNextStartElement();
    const SharedFolderInfo info(reader, QString(), userName());
    // Only an unshare is judged by the reply's content; a leave (action 0) sets no error here.
    if (m_data->action == 1 && !info.isDeleteSuccess())
        setError(Error(Error::UnkownError,
                       QStringLiteral("Shared folder was not unshared as expected")));
}

CreateSharedFolderTask::CreateSharedFolderTask(std::shared_ptr<CreateShareRequestData> data,
                                               MNetworkAccessManager *manager,
                                               QObject *parent)
    : ShareRequest(data, manager, parent)
    , m_data(std::move(data))
{}

QString CreateSharedFolderTask::describe() const
{
    return QStringLiteral("CreateSharedFolderTask");
}

QString CreateSharedFolderTask::action() const
{
    return QStringLiteral("initFolderShare");
}

QByteArray CreateSharedFolderTask::formBody() const
{
    // "/" and ":" are left as they are: "/a b/c:d&e" is sent as "/a%20b/c:d%26e".
    return "path=" + QUrl::toPercentEncoding(m_data->path, "/:");
}

void CreateSharedFolderTask::warnNoToken() const
{
    MLOG_WARN(createLogger, QStringLiteral("Unable to get token for share request"));
}

void CreateSharedFolderTask::parseData(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    // Set only when a reply is parsed, so the owner must look at the outcome before using it.
    m_data->reply = std::make_shared<MShareFolderStartRequest>(reader);
}

} // namespace Mftp

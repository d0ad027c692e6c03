/*
 * Requests three kinds of list from the service by GET and passes the reply body to each task's
 * own m_reader in parseData(). Each start() refuses to run while the task is busy and builds its
 * path in the callback given to withUserName(). ModeListTask goes a step further: in afterReply()
 * it holds what was read against the totals the service announces in its reply headers, so that an
 * incomplete listing ends as an error and not as a short list.
 */
#include "mftp/tasks/listtasks.h"

#include "foundation/log/logger.h"

namespace Mftp {

namespace {

const Log::LoggerRef modeListLogger("MODELIST");

// A missing header gives -1, which keeps it apart from an announced total of 0. Text that is not a
// number gives 0, as toInt() does.
int headerCount(const QHash<QString, QString> &headers, const QString &name)
{
    const auto found = headers.constFind(name);
    if (found == headers.cend())
        return -1;
    return found->toInt();
}

} // namespace

ModeListTask::ModeListTask(const QString &folderPath,
                           const ServerPath &root,
                           MNetworkAccessManager *manager,
                           QObject *parent)
    : AccountRequest(root, manager, parent)
    , m_folderPath(folderPath)
{
    setBodyLimit(TreeReplyBytes);
    // Registered in the constructor so that it is in place before the first bytes reach the
    // reader.
    m_reader.addFolderCallback(&toOwnSyncRoot);
}

QString ModeListTask::describe() const
{
    return QStringLiteral("ModeList");
}

Error ModeListTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    setTimeout(330);
    return withUserName([this](const QString &user) {
        // The reader gets the name before the request is sent, so it has it by the time
        // parseData() feeds it.
        m_reader.setUserName(user);
        const QString path = QLatin1Char('/') + user + serverPath().remoteFolderPath(m_folderPath);
        return sendAuthorizedGet(
            makeRequest(path, {{QStringLiteral("mode"), QStringLiteral("list")}}, true));
    });
}

// Only feeds the reader; whether the listing is complete is judged in afterReply(), against the
// reply headers.
void ModeListTask::parseData(const QByteArray &body)
{
    m_reader.feed(body);
}

void ModeListTask::afterReply()
{
    const int files = headerCount(replyHeaders(), QStringLiteral("path_list_total_files"));
    const int folders = headerCount(replyHeaders(), QStringLiteral("path_list_total_folders"));
    // The totals can be set this late because countsMatch() is asked only after it, when the body
    // has been fed.
    m_reader.setExpected(files, 0, folders);
    if (m_reader.countsMatch()) {
        MLOG_DEBUG(modeListLogger,
                   QStringLiteral("OK @ %1 files & %2 folders").arg(files).arg(folders));
        return;
    }
    if (requestError().type() != Error::NoError)
        return; // an earlier error says more
    const std::shared_ptr<ModeListResult> listed = m_reader.result();
    // With 10 files and 2 folders announced but 7 and 2 read, the text ends "expected: 10 files, 2
    // folders. got: 7 files, 2 folders".
    setError(Error(Error::UnkownError,
                   QStringLiteral(
                       "Invalid data: expected: %1 files, %2 folders. got: %3 files, %4 folders")
                       .arg(files)
                       .arg(folders)
                       .arg(listed->files.size())
                       .arg(listed->folders.size())));
}

IncompleteFilesTask::IncompleteFilesTask(const ServerPath &root,
                                         MNetworkAccessManager *manager,
                                         QObject *parent)
    : AccountRequest(root, manager, parent)
{
    setTimeout(60);
    setBodyLimit(ListReplyBytes);
}

QString IncompleteFilesTask::describe() const
{
    return QStringLiteral("Incomplete check");
}

Error IncompleteFilesTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        // Asks at the remote root, so the request covers no particular folder, unlike
        // ModeListTask, which asks for the one it was given.
        const QString path = QLatin1Char('/') + user + serverPath().remoteRoot();
        return sendAuthorizedGet(
            makeRequest(path, {{QStringLiteral("mode"), QStringLiteral("ic")}}, true));
    });
}

void IncompleteFilesTask::parseData(const QByteArray &body)
{
    m_reader.feed(body);
}

// The base class wants a ServerPath, but this request belongs to no mountpoint: it gets an empty
// one, and start() builds its path without it.
listFolderSharesTask::listFolderSharesTask(MNetworkAccessManager *manager, QObject *parent)
    : AccountRequest(ServerPath(QString(), QString(), QString()), manager, parent)
{
    setTimeout(10);
    setBodyLimit(ListReplyBytes);
}

QString listFolderSharesTask::describe() const
{
    return QStringLiteral("ListFolderShares");
}

Error listFolderSharesTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        m_reader.setUserName(user);
        // Here the user name stands inside a fixed REST path instead of leading it, and the
        // request carries no parameters.
        const QString path = QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(user);
        return sendAuthorizedGet(makeRequest(path, {}, false));
    });
}

void listFolderSharesTask::parseData(const QByteArray &body)
{
    m_reader.feed(body);
}

} // namespace Mftp

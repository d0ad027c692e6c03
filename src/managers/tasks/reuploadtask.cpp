/*
 * Looks checksums up in two local databases, then posts the counts to the maintenance host. start
 * does the whole lookup in one blocking call and goes on to report, which waits for a token; post
 * then sends the figures and the reply's signal ends the task. Each path ends in finish, which
 * passes on the error set earlier, so a failed report neither changes that error nor loses the
 * results. The timer, token request and reply capture this, so dropReport has to clear them before
 * the task goes away.
 */
#include "managers/tasks/reuploadtask.h"

#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "foundation/log/logger.h"
#include "foundation/timeutils.h"
#include "managers/tasks/scandb.h"
#include "managers/tasks/syncdb.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/tasks/maintenancetasks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
const Log::LoggerRef reuploadTaskLog("RUPT");
} // namespace

reuploadtask::reuploadtask(const QString &scanDatabasePath, const QString &syncDatabasePath)
    : abstracetask(ReuploadKind)
{
    databases.push_back(std::make_shared<scandb>(scanDatabasePath));
    databases.push_back(std::make_shared<syncdb>(syncDatabasePath));
}

// The report's callbacks hold a plain pointer to this task, so they are dropped before its members
// are destroyed.
reuploadtask::~reuploadtask()
{
    dropReport();
}

void reuploadtask::cancel()
{
    endWithoutLookup(
        Error(Error::Cancelled, QStringLiteral("Stopped before its checksum list came")));
}

void reuploadtask::endWithoutLookup(const Error &why)
{
    if (m_lookupStarted)
        return;
    // Set although no lookup runs: it stops the worker from handing over a list that comes late,
    // and makes a second call return above.
    m_lookupStarted = true;
    setError(why);
    finish();
}

void reuploadtask::abandonReport()
{
    // Without a lookup there is no report to drop, and the task can still wait for its list.
    if (!m_lookupStarted)
        return;
    dropReport();
    finish();
}

void reuploadtask::dropReport()
{
    m_tokenWait.reset();
    tokenStore.reset(); // drops the waiting token request uncalled
    if (m_reply) {
        // Ours disconnected first: aborting emits finished.
        QObject::disconnect(m_replyFinished);
        m_reply->abort();
        delete m_reply;
    }
    // Goes last, after the reply it created has been aborted and deleted.
    reportAccessManager.reset();
}

void reuploadtask::start(std::vector<QString> list)
{
    MLOG_TRACE(reuploadTaskLog, QStringLiteral("checking %1 checksums").arg(list.size()));
    m_lookupStarted = true;
    checksums = std::move(list);
    if (checksums.size() > MaxChecksums) {
        MLOG_WARN(reuploadTaskLog,
                  QStringLiteral("Looking up the first %1 of %2 checksums")
                      .arg(MaxChecksums)
                      .arg(checksums.size()));
        checksums.resize(MaxChecksums);
    }
    const qint64 startedAt = current_msecs_since_epoch();
    // Nothing to look up means no report either. Returning here also keeps the division below from
    // dividing by zero.
    if (checksums.empty()) {
        finish();
        return;
    }
    // Up to 1200 checksums get the full 50 ms. 6000 get 60000 / 6000 = 10 ms, and more than 60000
    // get 0, which skips the sleep.
    const qint64 pause =
        qMin<qint64>(LookupPauseMsecs, LookupPausesMsecs / qint64(checksums.size()));

    // A database that does not open finds nothing; its lookups log why.
    for (const std::shared_ptr<db> &database : databases) {
        if (!database->open())
            break;
    }
    int found = 0;
    for (const QString &checksum : checksums) {
        for (const std::shared_ptr<db> &database : databases) {
            const QPair<QString, QString> hit = database->lookup_checksum(checksum);
            // An empty source means no hit here, so the next database is tried. After a hit the
            // inner loop ends, which gives at most one result for each entry in the list.
            if (hit.first.isEmpty())
                continue;
            ++found;
            results.push_back(result{checksum, hit.first, hit.second});
            break;
        }
        if (pause > 0)
            sleep_msecs(int(pause));
        // Checked after the lookup, so even a task that is already stopping looks up one checksum.
        // Leaving the loop still leads to the report below.
        if (isCancelled())
            break;
    }
    // Nothing reads them after the lookup; every task adds the same names.
    for (const std::shared_ptr<db> &database : databases)
        database->close();

    // The time covers opening, lookups, pauses and closing.
    report(found, current_msecs_since_epoch() - startedAt);
}

void reuploadtask::report(int found, qint64 elapsedMsecs)
{
    MLOG_DEBUG(reuploadTaskLog,
               QStringLiteral("found %1/%2 checksums in %3ms")
                   .arg(found)
                   .arg(checksums.size())
                   .arg(elapsedMsecs));
    reportAccessManager = std::make_shared<MNetworkAccessManager>();
    tokenStore = mauth::get_store();
    // With no store the task ends without a report, and the results still reach the worker.
    if (!tokenStore) {
        MLOG_TRACE(reuploadTaskLog,
                   QStringLiteral("Unable to get token for task report: %1")
                       .arg(mauth::error::code_text(1)));
        finish();
        return;
    }

    QJsonObject stats;
    stats.insert(QStringLiteral("found"), found);
    stats.insert(QStringLiteral("looked_for"), static_cast<int>(checksums.size()));
    stats.insert(QStringLiteral("duration_ms"), elapsedMsecs);
    const QByteArray body = "stats=" + QJsonDocument(stats).toJson(QJsonDocument::Indented);

    // The store never answers while the manager has no token at all.
    m_tokenWait = std::make_unique<QTimer>();
    m_tokenWait->setSingleShot(true);
    QObject::connect(m_tokenWait.get(), &QTimer::timeout, [this] {
        tokenStore.reset(); // drops the waiting request
        MLOG_TRACE(reuploadTaskLog,
                   QStringLiteral("Unable to get token for task report: %1")
                       .arg(QStringLiteral("no token within %1 ms").arg(TokenWaitMsecs)));
        finish();
    });
    m_tokenWait->start(TokenWaitMsecs);

    // The timer has to exist before this call, because the callback uses m_tokenWait and would
    // otherwise depend on the answer coming later.
    tokenStore->get([this, body](std::shared_ptr<mauth::token> token,
                                 std::shared_ptr<mauth::error> tokenError) {
        m_tokenWait->stop();
        // A missing error object counts as a failure too. The text logged is the error's own if it
        // reports one, else the token's expiry, else "no token".
        if (!tokenError || !tokenError->ok() || !token || !token->valid()) {
            const QString why = tokenError && !tokenError->ok() ? tokenError->text()
                                : token                         ? token->expiry_text()
                                                                : QStringLiteral("no token");
            MLOG_TRACE(reuploadTaskLog,
                       QStringLiteral("Unable to get token for task report: %1").arg(why));
            finish();
            return;
        }
        // The token writes its header into a scratch request; only the header's value is passed on
        // to the real request.
        QNetworkRequest authorized;
        token->authorize(authorized);
        post(tokenStore->username(), authorized.rawHeader("Authorization"), body);
    });
}

void reuploadtask::post(const QString &user,
                        const QByteArray &authorization,
                        const QByteArray &body)
{
    const QString host = Mftp::maintenance_host();
    if (host.isEmpty()) {
        MLOG_TRACE(reuploadTaskLog, QStringLiteral("No maintenance host for the task report"));
        finish();
        return;
    }
    // The user name is encoded, so that no name can change the path.
    const QUrl url(host + QStringLiteral("/opin/tasks/")
                   + QString::fromLatin1(QUrl::toPercentEncoding(user))
                   + QStringLiteral("/UPLOAD_CHECKSUMS/storeTaskStats"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // On a timeout Qt aborts the reply, which emits finished, so the task ends even if the host
    // never answers.
    request.setTransferTimeout(ReportTimeoutMsecs);

    QNetworkReply *reply = reportAccessManager->post(request, body);
    m_reply = reply;
    MLOG_TRACE(reuploadTaskLog, QStringLiteral("posting reupload stats: %1").arg(url.toString()));
    // The reply is the context: the connection goes with it.
    m_replyFinished = QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        MLOG_TRACE(reuploadTaskLog,
                   QStringLiteral("posted reupload stats: %1 %2")
                       .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                       .arg(reply->url().toString()));
        // Deleted later because this code runs inside the reply's own signal.
        reply->deleteLater();
        finish();
    });
}

void reuploadtask::finish()
{
    // Taken out first: the task calls it once.
    std::function<void(Error)> done = std::move(onDone);
    // A moved-from std::function has no defined content, so it is cleared explicitly; a second
    // finish then finds nothing to call.
    onDone = nullptr;
    if (done)
        done(error);
}

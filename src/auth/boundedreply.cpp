/*
 * Collects the body of a network reply under two limits, its size and the time without progress,
 * and hands the result to one callback. Breaking either limit aborts the reply, and that leads to
 * the same finished handler as a normal end. The handlers share one Progress object, which lives
 * as long as their connections.
 */
#include "auth/boundedreply.h"

#include "foundation/log/logger.h"
#include "mftp/request/requestcore.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace mauth {

namespace {

const Log::LoggerRef boundedReplyLog("MAUTHNT");

// Once tooLarge is set, it stays set and nothing more is read.
struct Progress
{
    QByteArray body;
    bool tooLarge = false;
};

// Takes what arrived, up to one byte past the cap; true when it passed it.
bool take(QNetworkReply *reply, Progress &progress)
{
    if (!progress.tooLarge && reply->isOpen()) {
        // Reads at most one byte beyond the cap: with the body exactly at MaxReplyBytes it asks
        // for 1 byte, and getting it proves the reply too large.
        progress.body += reply->read(MaxReplyBytes + 1 - progress.body.size());
        progress.tooLarge = progress.body.size() > MaxReplyBytes;
    }
    return progress.tooLarge;
}

} // namespace

void watch_reply(QNetworkReply *reply, QObject *context, reply_done done, int idleMs)
{
    auto progress = std::make_shared<Progress>();
    // Children of the reply: they go with it.
    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    // Zero or a negative value selects the general request limit, which is multiplied by 1000 to
    // give milliseconds.
    idle->setInterval(idleMs > 0 ? idleMs : Mftp::request_idle_limit() * 1000);
    const auto moved = [idle] {
        idle->start();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, moved);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, moved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, moved);
    QObject::connect(reply, &QIODevice::readyRead, idle, [reply, idle, progress] {
        idle->start();
        // Leaves at once after the cap was passed, so the warning and the abort happen once.
        if (progress->tooLarge || !take(reply, *progress))
            return;
        MLOG_WARN(boundedReplyLog,
                  QStringLiteral("Reply larger than %1 bytes, aborted: %2")
                      .arg(MaxReplyBytes)
                      .arg(Mftp::urlForLog(reply->url())));
        reply->abort();
    });
    QObject::connect(idle, &QTimer::timeout, reply, [reply, idle] {
        MLOG_WARN(boundedReplyLog,
                  QStringLiteral("No progress for %1 ms, aborted: %2")
                      .arg(idle->interval())
                      .arg(Mftp::urlForLog(reply->url())));
        reply->abort();
    });
    QObject::connect(reply,
                     &QNetworkReply::finished,
                     context,
                     [reply, idle, progress, done = std::move(done)] {
                         idle->stop();
                         // Picks up bytes that arrived after the last readyRead; these can still
                         // push the body past the cap.
                         take(reply, *progress);
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         // An oversized body is passed on as empty, not cut short. The status is 0
                         // when no HTTP answer came.
                         done(status, progress->tooLarge ? QByteArray() : progress->body, reply);
                     });
    // Started without waiting for a first signal, so a server that never answers is timed out too.
    idle->start();
}

// Keeps a body on one line of plain ASCII. The backslash is escaped as well, so an escape cannot
// be confused with body text: a line feed becomes \x0a and a backslash \x5c.
QString body_for_log(const QByteArray &body)
{
    QString text;
    const int shown = qMin(body.size(), MaxLoggedBodyBytes);
    for (int i = 0; i < shown; ++i) {
        const uchar byte = static_cast<uchar>(body.at(i));
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text += QLatin1Char(char(byte));
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    // Gives the full size, not the number of bytes left out.
    if (shown < body.size())
        text += QStringLiteral("... (%1 bytes)").arg(body.size());
    return text;
}

} // namespace mauth

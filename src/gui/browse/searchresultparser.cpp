/*
 * Fetches one page of search results on a thread made for it and reports the outcome in one
 * signal. run() moves the object there, startParsing obtains a token, sendRequest issues the
 * request, and finished() parses the body or picks the failure text. Reports pass through
 * complete(), where m_ended lets a single one out; a cancelled search sets that flag without
 * reporting. end() then schedules the deletion, which in turn stops the thread.
 */
#include "gui/browse/searchresultparser.h"

#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "download/browse/mwfile.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/clientidentity.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/request/networkrequest.h"
#include "mftp/request/requestcore.h"
#include "mftp/xml/xmlinput.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

searchResultParser::searchResultParser(QObject *parent)
    : QObject(parent)
{}

searchResultParser::~searchResultParser()
{
    // A reply may still be running here, and its signals must not reach a parser whose members are
    // being destroyed.
    if (m_reply)
        m_reply->disconnect(this);
    qDeleteAll(m_results);
}

// Searching "a+b c" with first 0 and max 100 gives the query
// search=a%2Bb%20c&first=0&max=100&asc=true. A slash in the user name becomes %2F and stays within
// one path segment. serverUrl goes in as it is and should not end in a slash, since one is added.
QUrl searchResultParser::searchUrl(const QString &serverUrl,
                                   const QString &user,
                                   const QString &search,
                                   int first,
                                   int max)
{
    // Built by hand: the URL query rules would leave "+" as it is, which the
    // service reads as a blank.
    const QByteArray address = serverUrl.toUtf8() + '/' + QUrl::toPercentEncoding(user)
                               + "?search=" + QUrl::toPercentEncoding(search)
                               + "&first=" + QByteArray::number(first)
                               + "&max=" + QByteArray::number(max) + "&asc=true";
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

void searchResultParser::run()
{
    // completedSearch is delivered across threads, and a queued signal needs its argument types
    // registered.
    qRegisterMetaType<QList<MWFile *>>();
    // The thread object stays with the calling thread while the parser moves. quit() is connected
    // directly because a queued call would wait for the caller's event loop.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("search"));
    // The parser deletes itself after its end; its thread follows it.
    connect(this, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    // From here on the parser belongs to the new thread. startParsing runs in that thread's event
    // loop, so the timer, manager and store it makes live there.
    moveToThread(thread);
    QMetaObject::invokeMethod(this, &searchResultParser::startParsing, Qt::QueuedConnection);
}

void searchResultParser::startParsing()
{
    if (m_started)
        return;
    m_started = true;
    // One limit for the token wait and for the reply: restarted by every
    // bit of progress.
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    // The limit is in seconds: 60 would become 60000 ms, and timeoutText divides it back to 60.
    m_idle->setInterval(Mftp::request_idle_limit() * 1000);
    connect(m_idle, &QTimer::timeout, this, &searchResultParser::idleTimeout);
    m_idle->start();
    m_manager = std::make_unique<MNetworkAccessManager>();
    // Made here, so that the token callback runs on this thread.
    m_store = mauth::get_store();
    if (!m_store) {
        complete(false, tr("Not signed in"));
        end();
        return;
    }
    m_store->get(
        [this](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> failure) {
            // The store is ours: the callback never outlives the parser.
            if (!failure || !failure->ok() || !token) {
                // Success takes both a token and an error object whose ok() is true; a missing
                // error object counts as not signed in.
                complete(false, failure ? failure->text() : tr("Not signed in"));
                end();
                return;
            }
            sendRequest(*token);
        });
}

void searchResultParser::sendRequest(const mauth::token &token)
{
    QNetworkRequest request(searchUrl(MWSettings::instance()->serverUrl(),
                                      MWSettings::instance()->uname(),
                                      m_searchString,
                                      m_first,
                                      m_max));
    token.authorize(request);
    client_identity().apply_legacy_headers(request);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { m_idle->start(); });
    // The body is read whole: a reply larger than a whole body may be fails.
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
        m_idle->start();
        if (received > Mftp::NetworkRequest::MaxWholeBodyBytes && m_reply && !m_tooLarge) {
            // Set before abort(), which can run finished() before it returns; finished() reads the
            // flag and clears m_reply.
            m_tooLarge = true;
            m_reply->abort(); // finished() reports it
        }
    });
    connect(m_reply, &QNetworkReply::errorOccurred, this, &searchResultParser::error);
    connect(m_reply, &QNetworkReply::finished, this, &searchResultParser::finished);
    m_idle->start();
}

void searchResultParser::idleTimeout()
{
    qDebug() << "search: no progress for" << m_idle->interval() << "ms, aborted";
    m_timedOut = true;
    if (m_reply) {
        m_reply->abort(); // finished() reports it
        return;
    }
    m_store.reset(); // drops the token request
    complete(false, timeoutText());
    end();
}

QString searchResultParser::timeoutText() const
{
    return tr("No answer from the service for %1 seconds").arg(m_idle->interval() / 1000);
}

// Must run on the parser's thread, where the reply and the timer live. During the token wait it
// sets m_ended itself and bypasses complete(), so the owner learns of the end from the parser's
// destruction.
void searchResultParser::stoprightnow()
{
    if (m_reply) {
        m_reply->abort(); // finished() ends it, without a report
        return;
    }
    if (m_started && !m_ended) {
        m_store.reset();
        m_ended = true;
        end();
    }
}

void searchResultParser::error(QNetworkReply::NetworkError)
{
    if (m_reply)
        qDebug() << "searchresultparsing networkerror" << m_reply->errorString();
}

void searchResultParser::finished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Cleared at once, so that a repeated finished() or a late cancel finds no reply to act on.
    m_reply = nullptr;
    m_idle->stop();
    if (reply->error() != QNetworkReply::NoError) {
        // An abort for size, for a timeout or by a cancel gives the same OperationCanceledError,
        // so the flags are tested before the error code.
        if (m_tooLarge)
            complete(false,
                     Mftp::replyTooLargeText(
                         reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                         Mftp::NetworkRequest::MaxWholeBodyBytes,
                         reply->url()));
        else if (m_timedOut)
            complete(false, timeoutText());
        else if (reply->error() != QNetworkReply::OperationCanceledError)
            complete(false, reply->errorString());
        else
            m_ended = true; // cancelled: no report
    } else {
        const QByteArray body = reply->readAll();
        qDebug() << "searchGetting::finished" << Mftp::urlForLog(reply->url());
        Mftp::setReplyBody(m_xml, body);
        parseXml();
        // Hits read before a fault are shown; a reply that gave none is a
        // failure, never an empty result.
        if (m_xml.hasError() && m_results.isEmpty())
            complete(false, tr("The search reply could not be read: %1").arg(m_xml.errorString()));
        else
            complete(true, m_searchString);
        m_xml.clear();
    }
    // Deleted later because the reply is still emitting the signal that led here.
    reply->deleteLater();
    end();
}

void searchResultParser::parseXml()
{
    for (const MWFile &file : MWFile::readAllListed(m_xml))
        m_results.append(new MWFile(file));
    if (m_xml.hasError())
        qDebug() << "search: malformed reply after" << m_results.size()
                 << "results:" << m_xml.errorString();
}

void searchResultParser::complete(bool ok, const QString &message)
{
    if (m_ended)
        return;
    m_ended = true;
    const QList<MWFile *> files = m_results;
    m_results.clear(); // the receivers own them now
    emit completedSearch(files, ok, message);
}

void searchResultParser::end()
{
    // Deletion waits for the event loop, and a timeout before then would run idleTimeout on a
    // search that has ended.
    if (m_idle)
        m_idle->stop();
    deleteLater();
}

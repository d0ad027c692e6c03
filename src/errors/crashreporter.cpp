// The upload of a crash report: copies, the c.db rows, the checksum, session
// data and upload stages, their ends and the abort.
#include "errors/crashreporter.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "mftp/clientidentity.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/upload/checksummer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamWriter>

#include <unistd.h>

namespace Crashreporter {

namespace {

const Log::LoggerRef crashReporterLog("CR");

// Runs during static initialisation, so upload() can be invoked through a queued connection under
// the type name its signature spells.
const bool s_registered = [] {
    qRegisterMetaType<Crashreporter::FullReport>("Crashreporter::FullReport");
    Error::registerMetaType();
    return true;
}();

// Each key becomes an element name inside "data", so keys must be valid XML names; the writer
// escapes the values. The bytes are built whole in memory because their MD5 and length go into
// headers ahead of the body.
QByteArray session_xml(const SessionData &session)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("data"));
    for (auto it = session.values.cbegin(); it != session.values.cend(); ++it)
        writer.writeTextElement(it.key(), it.value());
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// startChecksum() registers a job under this path and abort() cancels by it, so both must get it
// here: the copy when one was made, else the file itself.
QString read_path(const ReportFile &file)
{
    return file.copyPath.isEmpty() ? file.path : file.copyPath;
}

} // namespace

// The session key (local time to the second) and the detection time are taken once, so the uploads
// of one reporter share a key and the files it finds share a time.
Reporter::Reporter(MNetworkAccessManager *manager,
                   const QString &pathElement,
                   const QString &dataDirectory,
                   const QByteArray &userAgent,
                   QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_dataDirectory(dataDirectory)
    , m_userAgent(userAgent)
    , m_apiKey(MWSettings::instance()->crashLoggerApiKey().toLatin1())
    , m_sessionKey(
          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1())
    , m_detectionTime(quint32(QDateTime::currentSecsSinceEpoch()))
    , m_pathElement(pathElement)
    , m_host(WhiteLabel::instance()->webHost())
    , m_database(dataDirectory)
{
    // Only a reporter that can upload needs the checksum thread; the
    // start-up's short-lived searches have no network access manager.
    if (m_manager)
        makeChecksummer();
}

void Reporter::makeChecksummer()
{
    m_checksummer = new Mftp::Checksummer;
    m_checksummer->setParent(this);
}

Reporter::~Reporter()
{
    // No reply may reach a destroyed reporter; the copies go with their folder.
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        // Disconnected before the abort, which makes the reply finish at once. The body file of an
        // upload in flight is a child of its reply and goes with it; the ready and checksumming
        // items below still own theirs.
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    for (UploadItem &item : m_ready)
        release(item);
    for (UploadItem &item : m_checksumming)
        release(item);
    if (m_databaseOpened)
        m_database.close();
}

Mftp::Checksummer *Reporter::checksummer() const
{
    return m_checksummer;
}

// Takes effect for addresses built afterwards; a request already posted keeps its old one.
void Reporter::setTarget(int port, const QString &pathElement, const QString &host)
{
    m_port = port;
    m_pathElement = pathElement;
    m_host = host;
}

QString Reporter::uploadUrl(const QString &kind, const QString &fileName) const
{
    // Each part is encoded: a user or file name cannot change the path.
    const auto part = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    // Logs and databases carry paths and account data: never plain http,
    // whatever the port, but where the request layer allows it.
    const QString host = (m_port == 80 || m_port == 443)
                             ? m_host
                             : m_host + QLatin1Char(':') + QString::number(m_port);
    // The three parts must go into one arg() call, which replaces all markers in a single pass. A
    // file name "a/b.log" is encoded as "a%2Fb.log", and with chained calls its "%2" would be
    // taken for the next marker.
    return host_address(host)
           + QStringLiteral("/diagnostics/upload/%1/%2/%3")
                 .arg(part(m_pathElement), part(kind), part(fileName));
}

// Only a running upload refuses a new report; after an end the reporter can be used again, with
// ids and copy numbers counting on. A c.db that fails to open is logged and the files are sent all
// the same. An empty report whose session data is marked sent ends within this call, though
// finished() still arrives later.
void Reporter::upload(const FullReport &report)
{
    if (m_state == State::Running) {
        MLOG_WARN(crashReporterLog, QStringLiteral("An upload runs already"));
        return;
    }
    m_state = State::Running;
    m_aborted = false;
    m_firstFailure = Error();
    m_session = report.session;
    m_removeCrashDumps = report.removeCrashDumps;
    m_pending.clear();
    // Missing when the reporter was built without a network access manager, or when end() dropped
    // it after an earlier upload.
    if (!m_checksummer)
        makeChecksummer();
    if (!report.files.isEmpty()) {
        const Error opened = m_database.open();
        m_databaseOpened = true;
        if (opened.type() != Error::NoError)
            MLOG_WARN(crashReporterLog,
                      QStringLiteral("Unable to open cache %1").arg(opened.toString()));
    }
    for (ReportFile file : report.files) {
        file.copyPath = copyForUpload(file);
        if (!file.copyPath.isEmpty())
            file.size = QFileInfo(file.copyPath).size();
        // Zero attempts means a new file, or one that c.db lists but that was never posted;
        // recordOffered() tells these apart. A file with attempts behind it has its row already.
        if (file.attempts == 0)
            recordOffered(file);
        m_pending.append(file);
    }
    push_uploads();
}

// "a.log" is copied in any case, "a.log.2" and "a.db" only when forced, a crash dump never. A copy
// that fails also gives an empty path, so the original is sent instead.
QString Reporter::copyForUpload(const ReportFile &file)
{
    const bool copied = (file.kind == ReportFile::LogFile || file.kind == ReportFile::Database)
                        && (m_forced || file.path.endsWith(QLatin1String(".log")));
    if (!copied)
        return QString();
    // A folder of this report in the private temporary directory (0700):
    // no other user can read the copies or plant a link among them.
    if (!m_copyDir) {
        // Made at the first copy and shared by the later ones. end() resets the pointer, which
        // removes the folder with whatever copies are left in it.
        m_copyDir =
            std::make_unique<QTemporaryDir>(temp_dir() + QStringLiteral("/crashreport-XXXXXX"));
    }
    // Numbered: two files of one name (a database in "db" and one in the
    // data folder) never share a copy.
    const QString target = m_copyDir->path() + QLatin1Char('/') + QString::number(++m_copies)
                           + QLatin1Char('-') + QFileInfo(file.path).fileName();
    if (!m_copyDir->isValid() || !copy_file(file.path, target)) {
        qDebug() << "Error copying " << file.path << target;
        return QString();
    }
    return target;
}

// Errors of c.db are logged and go no further: a report is worth sending even when its record
// cannot be kept.
void Reporter::recordOffered(const ReportFile &file)
{
    if (m_database.contains(file)) {
        const Error error = m_database.update(file);
        if (error.type() != Error::NoError)
            MLOG_WARN(crashReporterLog,
                      QStringLiteral("Unable to update file %1").arg(error.toString()));
        return;
    }
    const Error error = m_database.insert(file);
    if (error.type() != Error::NoError)
        MLOG_WARN(crashReporterLog,
                  QStringLiteral("Unable to insert file %1").arg(error.toString()));
}

// The engine of the pipeline, run by upload() and again after each checksum and each reply. A file
// moves from m_pending through m_checksumming and m_ready to m_inFlight, or is dropped on the way.
// Each step tests m_aborted anew, because a slot connected to started() may call abort().
void Reporter::push_uploads()
{
    // A started checksum fills m_checksumming and ends the loop, so one job runs at a time; a file
    // that cannot be opened leaves it empty and the next is tried.
    while (!m_aborted && m_checksumming.isEmpty() && !m_pending.isEmpty())
        startChecksum();
    // Placed before the file uploads so that the session data is posted first. Its reply is not
    // awaited, but it takes a slot: with MaxInFlight at 3, two files can go out beside it.
    if (!m_aborted && !m_session.sent)
        sendSession();
    while (!m_aborted && m_inFlight.size() < MaxInFlight && !m_ready.isEmpty())
        sendReady(m_ready.takeFirst());
    push_finished();
}

// A file that cannot be opened is dropped with a debug message; it sets no failure and its
// attempts stay as they were.
void Reporter::startChecksum()
{
    UploadItem item;
    item.file = m_pending.takeFirst();
    const QString path = read_path(item.file);
    // Opened once, a link or anything but a regular file refused: the bytes
    // checksummed are the bytes sent.
    const int fd = open_file_below(QString(), path);
    OpenFileFacts facts;
    if (fd < 0 || !open_file_facts(fd, &facts)) {
        qDebug() << "Unable to open file " << path << QFileInfo::exists(path);
        if (fd >= 0)
            ::close(fd);
        release(item);
        return;
    }
    item.device = new QFile;
    // From here the QFile owns the descriptor and closes it when deleted; on the error path above
    // it is closed by hand.
    item.device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    item.file.size = facts.size;
    item.id = m_nextId++;
    // The entry is made only after add() returns, so the result has to arrive later, not from
    // within add(): checksum_finished() ignores a job it cannot find. The job number is the key
    // here, while item.id is the number that the signals carry.
    const int job = m_checksummer->add(path, fd, [this](const Mftp::ChecksumResult &result) {
        checksum_finished(result.id, result);
    });
    m_checksumming.insert(job, item);
}

void Reporter::checksum_finished(int job, const Mftp::ChecksumResult &result)
{
    const auto found = m_checksumming.find(job);
    if (found == m_checksumming.end())
        return; // dropped by an abort
    UploadItem item = found.value();
    m_checksumming.erase(found);
    item.file.checksum = result.checksum;
    if (result.error.type() == Error::NoError) {
        m_ready.append(item);
    } else {
        MLOG_WARN(crashReporterLog,
                  QStringLiteral("Error checksumming %1 - %2")
                      .arg(result.error.toString(), read_path(item.file)));
        // The row is saved with its attempts unchanged and m_firstFailure is left alone, so a
        // checksum error alone does not make the report fail.
        const Error saved = m_database.update(item.file);
        if (saved.type() != Error::NoError)
            MLOG_WARN(crashReporterLog,
                      QStringLiteral("Unable to save file %1").arg(saved.toString()));
        release(item);
    }
    push_uploads();
}

void Reporter::sendSession()
{
    // Set before anything can fail: push_uploads() comes by here after every event and would
    // otherwise try again each time.
    m_session.sent = true;
    if (m_session.error.type() != Error::NoError) {
        qDebug() << "Sessiondata error..." << m_session.error.toString();
        return;
    }
    const QByteArray body = session_xml(m_session);
    const QByteArray checksum = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    const QString url = uploadUrl(QStringLiteral("info"), QStringLiteral("sessiondata.xml"));
    QNetworkReply *reply = post(url, checksum, body.size(), nullptr, body);
    if (!reply)
        return;
    UploadItem item;
    item.session = true;
    item.id = m_nextId++;
    item.file.size = body.size();
    item.reply = reply;
    // Entered before started() is emitted, so that a slot calling abort() finds this reply in the
    // table.
    m_inFlight.insert(reply, item);
    watchReply(reply, item.id);
    emit started(item.id, body.size(), QStringLiteral("session_data"));
    MLOG_TRACE(crashReporterLog, QStringLiteral("Started : %1").arg(url));
}

// The address takes the name from the original path, not from the copy, whose name has a number in
// front. Without a reply the item still owns its file and must be released here.
void Reporter::sendReady(UploadItem item)
{
    const QString url =
        uploadUrl(kindName(item.file.kind), item.file.path.section(QLatin1Char('/'), -1));
    QNetworkReply *reply =
        post(url, item.file.checksum.toLatin1(), item.file.size, item.device, QByteArray());
    if (!reply) {
        release(item);
        return;
    }
    item.device->setParent(reply); // read until the reply ends, deleted with it
    // Counted when posted, but written to c.db only once the reply has ended.
    item.file.attempts += 1;
    item.reply = reply;
    m_inFlight.insert(reply, item);
    watchReply(reply, item.id);
    emit started(item.id, item.file.size, item.file.path);
    MLOG_TRACE(crashReporterLog, QStringLiteral("Started : %1").arg(url));
}

// Returns null only without a manager, and then records the failure unless an earlier one is kept.
// size must be the exact length of the body, since it is announced as Content-Length. The body is
// streamed from the file if there is one, else taken from bodyBytes.
QNetworkReply *Reporter::post(const QString &url,
                              const QByteArray &checksum,
                              qint64 size,
                              QFile *body,
                              const QByteArray &bodyBytes)
{
    if (!m_manager) {
        if (m_firstFailure.type() == Error::NoError)
            m_firstFailure = Error(Error::UnkownError, QStringLiteral("No network access manager"));
        return nullptr;
    }
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("x-mivra-crashlogger-apikey", m_apiKey);
    request.setRawHeader("x-mivra-crashlogger-session-key", m_sessionKey);
    request.setRawHeader("x-mivra-crashlogger-checksum", checksum);
    request.setRawHeader("x-mivra-crashlogger-size", QByteArray::number(size));
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Length", QByteArray::number(size));
    request.setRawHeader("User-agent", m_userAgent);
    return body ? m_manager->post(request, body) : m_manager->post(request, bodyBytes);
}

// Both connections have the reporter as their context, which is why the destructor's
// disconnect(this) cuts them.
void Reporter::watchReply(QNetworkReply *reply, int id)
{
    connect(reply, &QNetworkReply::uploadProgress, this, [this, id](qint64 sent, qint64 total) {
        emit progress(id, sent, total);
    });
    // Queued: an abort's synchronous finished() never changes the table
    // while abort() walks it.
    connect(
        reply,
        &QNetworkReply::finished,
        this,
        [this, reply] { net_finished(reply); },
        Qt::QueuedConnection);
}

void Reporter::net_finished(QNetworkReply *reply)
{
    const auto found = m_inFlight.find(reply);
    if (found == m_inFlight.end())
        return;
    UploadItem item = found.value();
    m_inFlight.erase(found);
    // Zero when no HTTP answer came, for instance after a refused connection; the failure text
    // below then uses the reply's error string instead.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply broken off after its status line (an abort among them) is no
    // proof that the file arrived.
    const bool received = status == 200 && reply->error() == QNetworkReply::NoError;
    const QString url = reply->url().toString();
    if (m_aborted)
        MLOG_TRACE(crashReporterLog, QStringLiteral("Aborted %1").arg(url));
    else
        MLOG_TRACE(crashReporterLog, QStringLiteral("Done %1 %2").arg(status).arg(url));
    if (!item.session) {
        item.device->close(); // deleted with the reply
        // Cleared so that release() removes the copy without deleting a file that belongs to the
        // reply.
        item.device = nullptr;
        // With the one counted in sendReady(), each failure adds two: attempts go 0, 2, 4, 6.
        // findReports() accepts rows up to MaxAttempts (5), so the third failure rules the file
        // out. An aborted upload adds only one.
        if (received)
            item.file.known = true;
        else if (!m_aborted)
            item.file.attempts += 1; // a failed upload counts twice
        // With m_removeCrashDumps set the dump goes even if its upload failed; after an abort it
        // goes in any case.
        if (item.file.kind == ReportFile::CrashDump && (m_aborted || m_removeCrashDumps))
            deleteCrashDump(item.file, QStringLiteral("Unable to delete crash after done %1"));
        release(item);
        const Error saved = m_database.update(item.file);
        if (saved.type() != Error::NoError) {
            MLOG_WARN(crashReporterLog,
                      QStringLiteral("Unable to update file %1 - %2")
                          .arg(item.file.describe(), saved.toString()));
        }
    }
    if (!m_aborted && !received && m_firstFailure.type() == Error::NoError) {
        // A report that was not received is no success.
        m_firstFailure =
            Error(Error::UnkownError,
                  QStringLiteral("Upload failed (%1): %2")
                      .arg(status ? QString::number(status) : reply->errorString(), url));
    }
    reply->deleteLater();
    // Sent when the item has left the table and its row is saved. If a slot aborts here and
    // nothing is in flight, the state is already Ended and push_uploads() does nothing more.
    emit completed(item.id);
    push_uploads();
}

// The report is over only when all four stages are empty. Requiring Running keeps a late call from
// ending it twice.
void Reporter::push_finished()
{
    if (m_state != State::Running || !m_pending.isEmpty() || !m_checksumming.isEmpty()
        || !m_ready.isEmpty() || !m_inFlight.isEmpty())
        return;
    if (m_aborted) {
        MLOG_TRACE(crashReporterLog, QStringLiteral("Aborted uploads"));
        end(Error(Error::Cancelled, QStringLiteral("Aborted")));
    } else {
        MLOG_TRACE(crashReporterLog, QStringLiteral("Completed uploads"));
        end(m_firstFailure);
    }
}

void Reporter::abort()
{
    if (m_state == State::Ended)
        return;
    if (m_state == State::Idle) {
        end(Error(Error::Cancelled, QString()));
        return;
    }
    if (m_aborted)
        return; // its uploads are ending already
    // Set before the replies are aborted, so that net_finished() counts them neither as failures
    // nor as failed attempts.
    m_aborted = true;
    // Everything not in flight is dropped; its crash dumps go.
    QList<ReportFile> dropped = m_pending;
    // Pending files are not open yet, so nothing needs closing; their copies go with the folder in
    // end().
    m_pending.clear();
    for (UploadItem &item : m_ready) {
        dropped.append(item.file);
        release(item);
    }
    m_ready.clear();
    for (UploadItem &item : m_checksumming) {
        // Cancelled before release() deletes the open file. A result that still arrives finds no
        // entry and is ignored.
        m_checksummer->cancel(read_path(item.file));
        dropped.append(item.file);
        release(item);
    }
    m_checksumming.clear();
    // Dumps in flight are left to net_finished(), so a path listed twice in the report is not
    // deleted while one of its uploads is still ending.
    QSet<QString> inFlight;
    const QList<QNetworkReply *> replies = m_inFlight.keys();
    for (QNetworkReply *reply : replies) {
        MLOG_TRACE(crashReporterLog, QStringLiteral("Aborting %1").arg(reply->url().toString()));
        inFlight.insert(m_inFlight.value(reply).file.path);
        reply->abort(); // ends in net_finished, which deletes a crash dump
    }
    for (const ReportFile &file : qAsConst(dropped)) {
        if (file.kind == ReportFile::CrashDump && !inFlight.contains(file.path))
            deleteCrashDump(file, QStringLiteral("Unable to clear crashdump %1"));
    }
    // With replies still ending, the last net_finished() reaches end() through push_finished()
    // instead.
    if (m_inFlight.isEmpty())
        end(Error(Error::Cancelled, QString()));
}

// Removes only the copy, never the original. An item without an open file is fine, as deleting
// null does nothing.
void Reporter::release(UploadItem &item)
{
    delete item.device;
    item.device = nullptr;
    if (!item.file.copyPath.isEmpty())
        QFile::remove(item.file.copyPath);
}

// A dump that is already gone is no error and gives no warning.
void Reporter::deleteCrashDump(const ReportFile &file, const QString &warning)
{
    if (QFile::exists(file.path) && !QFile::remove(file.path))
        MLOG_WARN(crashReporterLog, warning.arg(file.path));
}

void Reporter::end(const Error &error)
{
    m_state = State::Ended;
    // The worker's thread stops once its last result is handled.
    if (m_checksummer) {
        // Deleted later, not at once, because end() can be reached from inside the checksummer's
        // own result handler.
        m_checksummer->deleteLater();
        m_checksummer = nullptr;
    }
    m_copyDir.reset();
    // Queued so that upload() or abort() returns before listeners hear of the end; if the reporter
    // is destroyed first, the call is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, error] { emit finished(error); },
        Qt::QueuedConnection);
}

} // namespace Crashreporter

#include "errors/crashreporter.h"

#include "foundation/appdata.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "mftp/net/mnetworkaccessmanager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamWriter>

namespace Crashreporter {

namespace {

const Log::LoggerRef logger("CR");

const bool s_registered = [] {
    qRegisterMetaType<Crashreporter::FullReport>("Crashreporter::FullReport");
    qRegisterMetaType<Error>("Error");
    return true;
}();

// The lower-case hexadecimal MD5 of a file, empty when it cannot be read.
QByteArray file_md5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

void add_files(QVector<ReportFile> &files,
               const QString &dir,
               const QStringList &patterns,
               int kind,
               bool (*accept)(const QString &name))
{
    const QFileInfoList found =
        QDir(dir).entryInfoList(patterns, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : found) {
        if (info.isSymLink() || (accept && !accept(info.fileName())))
            continue; // a link could make us send any file of the user
        files.append({kind, info.absoluteFilePath(), info.size()});
    }
}

SessionData build_session()
{
    SessionData session;
    const QByteArray checksum = file_md5(QCoreApplication::applicationFilePath());
    if (checksum.isEmpty()) {
        session.error = Error(Error::UnkownError, QStringLiteral("Could not open file"));
        return session;
    }
    session.values.insert(QStringLiteral("version_when_detected"),
                          QCoreApplication::applicationVersion());
    session.values.insert(QStringLiteral("checksum"), QString::fromLatin1(checksum));
    session.values.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    session.error = Error();
    session.sent = false;
    return session;
}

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

} // namespace

bool FullReport::hasCrash() const
{
    for (const ReportFile &file : files) {
        if (file.kind == ReportFile::CrashDump)
            return true;
    }
    return false;
}

QString kindName(int kind)
{
    switch (kind) {
    case ReportFile::CrashDump:
        return QStringLiteral("crash");
    case ReportFile::LogFile:
    case 8:
    case 15:
        return QStringLiteral("logfile");
    case ReportFile::Database:
        return QStringLiteral("database");
    default:
        return QString();
    }
}

Reporter::Reporter(MNetworkAccessManager *manager,
                   const QString &username,
                   const QString &cacheDir,
                   const QByteArray &userAgent,
                   QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_username(username)
    , m_cacheDir(cacheDir)
    , m_userAgent(userAgent)
    , m_sessionKey(QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1())
    , m_pathElement(username)
{}

Reporter::~Reporter()
{
    // No signal from a reply may reach a half-destroyed reporter.
    for (InFlight &upload : m_inFlight) {
        if (upload.reply) {
            upload.reply->disconnect(this);
            upload.reply->abort();
            upload.reply->deleteLater();
        }
        if (!upload.copyPath.isEmpty())
            QFile::remove(upload.copyPath);
    }
}

FullReport Reporter::findReports(int kindMask) const
{
    FullReport report;
    const QString dataDir = app_data_dir();
    const QString logDir = dataDir + QStringLiteral("/log");
    if (kindMask & ReportFile::CrashDump) {
        add_files(report.files,
                  logDir,
                  {QStringLiteral("minidump_*.dmp")},
                  ReportFile::CrashDump,
                  nullptr);
    }
    if (kindMask & ReportFile::Database) {
        for (const QString &dir : {dataDir + QStringLiteral("/db"), dataDir}) {
            if (!QFileInfo(dir).isDir()) {
                qDebug() << "database file location does not exist" << dir;
                continue;
            }
            add_files(report.files,
                      dir,
                      {QStringLiteral("*.db")},
                      ReportFile::Database,
                      [](const QString &name) { return !name.endsWith(QLatin1String("c.db")); });
        }
    }
    if (kindMask & ReportFile::LogFile) {
        add_files(report.files,
                  logDir,
                  {QStringLiteral("*.log"), QStringLiteral("*.log.[1-9]")},
                  ReportFile::LogFile,
                  nullptr);
    }
    // The session data (the program's checksum among it) is built when a
    // report is sent, not on every search: start-up searches too.
    return report;
}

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
    if (m_port == 80) {
        return QStringLiteral("http://%1/diagnostics/upload/%2/%3/%4")
            .arg(m_host, part(m_pathElement), part(kind), part(fileName));
    }
    if (m_port == 443) {
        return QStringLiteral("https://%1/diagnostics/upload/%2/%3/%4")
            .arg(m_host, part(m_pathElement), part(kind), part(fileName));
    }
    return QStringLiteral("http://%1:%2/diagnostics/upload/%3/%4/%5")
        .arg(m_host, QString::number(m_port), part(m_pathElement), part(kind), part(fileName));
}

void Reporter::upload(const FullReport &report)
{
    if (m_running) {
        MLOG_WARN(logger, QStringLiteral("An upload runs already"));
        return;
    }
    m_running = true;
    m_aborted = false;
    m_ended = false;
    m_firstError = Error();
    m_queue.clear();
    m_crashDumps.clear();
    for (const ReportFile &file : report.files) {
        m_queue.append(file);
        if (file.kind == ReportFile::CrashDump)
            m_crashDumps.append(file);
    }
    m_session =
        report.session.error.type() == Error::Invalidated ? build_session() : report.session;
    pushUploads();
}

void Reporter::pushUploads()
{
    if (m_aborted)
        return;
    if (!m_session.sent)
        sendSession();
    while (m_inFlight.size() < MaxInFlight && !m_queue.isEmpty())
        sendFile(m_queue.takeFirst());
    if (m_inFlight.isEmpty() && m_queue.isEmpty())
        endPipeline(m_firstError);
}

void Reporter::sendSession()
{
    m_session.sent = true;
    if (m_session.error.type() != Error::NoError) {
        qDebug() << "Sessiondata error..." << m_session.error.message();
        return;
    }
    const QByteArray body = session_xml(m_session);
    const QByteArray checksum = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    InFlight upload;
    upload.id = m_nextId++;
    const QString url = uploadUrl(QStringLiteral("info"), QStringLiteral("sessiondata.xml"));
    upload.reply = post(url, checksum, body.size(), nullptr, body);
    if (!upload.reply)
        return;
    m_inFlight.append(upload);
    emit started(upload.id, body.size(), QStringLiteral("session_data"));
    MLOG_TRACE(logger, QStringLiteral("Started : %1").arg(url));
}

bool Reporter::sendFile(const ReportFile &file)
{
    InFlight upload;
    upload.copyPath = copyForUpload(file);
    const QString readPath = upload.copyPath.isEmpty() ? file.path : upload.copyPath;
    const QByteArray checksum = file_md5(readPath);
    auto *body = new QFile(readPath);
    if (checksum.isEmpty() || !body->open(QIODevice::ReadOnly)) {
        qDebug() << "Unable to open file " << readPath << QFileInfo::exists(readPath);
        delete body;
        if (!upload.copyPath.isEmpty())
            QFile::remove(upload.copyPath);
        return false;
    }
    upload.id = m_nextId++;
    const QString url = uploadUrl(kindName(file.kind), QFileInfo(file.path).fileName());
    upload.reply = post(url, checksum, body->size(), body, QByteArray());
    if (!upload.reply) {
        delete body;
        return false;
    }
    body->setParent(upload.reply); // deleted with the reply
    m_inFlight.append(upload);
    emit started(upload.id, body->size(), file.path);
    MLOG_TRACE(logger, QStringLiteral("Started : %1").arg(url));
    return true;
}

QNetworkReply *Reporter::post(const QString &url,
                              const QByteArray &checksum,
                              qint64 size,
                              QIODevice *body,
                              const QByteArray &bodyBytes)
{
    if (!m_manager) {
        if (m_firstError.type() == Error::NoError)
            m_firstError = Error(Error::UnkownError, QStringLiteral("No network access manager"));
        return nullptr;
    }
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    if (!m_apiKey.isEmpty())
        request.setRawHeader("x-mivra-crashlogger-apikey", m_apiKey);
    request.setRawHeader("x-mivra-crashlogger-session-key", m_sessionKey);
    request.setRawHeader("x-mivra-crashlogger-checksum", checksum);
    request.setRawHeader("x-mivra-crashlogger-size", QByteArray::number(size));
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Length", QByteArray::number(size));
    request.setRawHeader("User-agent", m_userAgent);
    QNetworkReply *reply =
        body ? m_manager->post(request, body) : m_manager->post(request, bodyBytes);
    const int id = m_nextId - 1;
    connect(reply, &QNetworkReply::uploadProgress, this, [this, id](qint64 sent, qint64 total) {
        emit progress(id, sent, total);
    });
    // Queued: the upload is in the table before its end is handled.
    connect(
        reply,
        &QNetworkReply::finished,
        this,
        [this, reply] { uploadEnded(reply); },
        Qt::QueuedConnection);
    return reply;
}

void Reporter::uploadEnded(QNetworkReply *reply)
{
    int index = -1;
    for (int i = 0; i < m_inFlight.size(); ++i) {
        if (m_inFlight.at(i).reply == reply)
            index = i;
    }
    reply->deleteLater();
    if (index < 0)
        return;
    const InFlight upload = m_inFlight.takeAt(index);
    if (!upload.copyPath.isEmpty())
        QFile::remove(upload.copyPath);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString url = reply->url().toString();
    if (m_aborted) {
        MLOG_TRACE(logger, QStringLiteral("Aborted %1").arg(url));
    } else {
        MLOG_TRACE(logger, QStringLiteral("Done %1 %2").arg(status).arg(url));
        if (status != 200 && m_firstError.type() == Error::NoError) {
            m_firstError =
                Error(Error::UnkownError,
                      QStringLiteral("Upload failed (%1): %2")
                          .arg(status ? QString::number(status) : reply->errorString(), url));
        }
    }
    emit completed(upload.id);
    pushUploads();
}

void Reporter::endPipeline(const Error &error)
{
    if (!m_running)
        return;
    m_running = false;
    m_ended = true;
    emit finished(error);
}

void Reporter::abort()
{
    // A report that has ended (sent, failed or aborted) has had its one
    // finished(); its dumps were dealt with then.
    if (m_aborted || m_ended)
        return;
    m_aborted = true;
    m_queue.clear();
    QList<QPointer<QNetworkReply>> replies;
    for (const InFlight &upload : qAsConst(m_inFlight))
        replies.append(upload.reply);
    for (const QPointer<QNetworkReply> &reply : qAsConst(replies)) {
        if (reply)
            reply->abort(); // ends in uploadEnded, which sends no finished
    }
    removeCrashDumps();
    // The one finished() of an aborted report, also when no upload ran.
    m_running = true;
    QMetaObject::invokeMethod(
        this,
        [this] { endPipeline(Error(Error::Cancelled, QStringLiteral("Cancelled"))); },
        Qt::QueuedConnection);
}

void Reporter::removeCrashDumps()
{
    QVector<ReportFile> dumps = m_crashDumps;
    if (dumps.isEmpty())
        dumps = findReports(ReportFile::CrashDump).files;
    for (const ReportFile &dump : qAsConst(dumps)) {
        if (!QFile::remove(dump.path))
            MLOG_WARN(logger, QStringLiteral("Failed to remove crash %1").arg(dump.path));
    }
    m_crashDumps.clear();
}

QString Reporter::copyForUpload(const ReportFile &file) const
{
    const bool copied = (file.kind == ReportFile::LogFile || file.kind == ReportFile::Database)
                        && (m_forced || file.path.endsWith(QLatin1String(".log")));
    if (!copied)
        return QString();
    // A private folder: a shared one would let others read or swap the copy.
    const QString target = temp_dir() + QStringLiteral("/crashreport-")
                           + QString::number(QRandomGenerator::global()->generate64(), 36)
                           + QLatin1Char('-') + QFileInfo(file.path).fileName();
    QFile::remove(target);
    if (!QFile::copy(file.path, target)) {
        qDebug() << "Error copying " << file.path << target;
        return QString();
    }
    return target;
}

} // namespace Crashreporter

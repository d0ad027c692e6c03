#pragma once

#include "errors/crashdatabase.h"
#include "errors/crashreport.h"
#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class MNetworkAccessManager;
class QFile;
class QNetworkReply;
class QTemporaryDir;

namespace Mftp {
class Checksummer;
struct ChecksumResult;
} // namespace Mftp

namespace Crashreporter {

// One upload of the pipeline: a file of the report, or the session data.
struct UploadItem
{
    bool session = false;
    int id = 0;      // unique within the reporter
    ReportFile file; // for the session data an empty entry with the XML's size
    // The open file sent as the body, read from the checksum to the upload
    // (so that what is sent is what was checksummed); owned by the item,
    // then by its reply.
    QFile *device = nullptr;
    QNetworkReply *reply = nullptr;
};

// The crash reporter: finds crash dumps, logs and databases, keeps in c.db
// (CrashDatabase) which of them were offered and sent, and uploads a report
// to the diagnostics endpoint of the maintenance host: the session data
// first, then each file with its MD5, at most MaxInFlight at a time, bodies
// streamed from disk. Logs and, when forced, databases are sent from copies
// in a private folder made for the report, removed as their uploads end.
//
// Lives on the thread that creates it, where findReports, upload and abort
// are called and its signals are sent; the network access manager must live
// there too. The checksums run on a thread of their own, one file at a time.
// An upload ends with exactly one finished(): NoError when every upload was
// answered with 200, the first failure otherwise, Cancelled after abort().
class Reporter : public QObject
{
    Q_OBJECT

public:
    // Uploads (files and the session data) at once.
    static constexpr int MaxInFlight = 3;
    // A file whose upload was tried more often is not offered again.
    static constexpr int MaxAttempts = 5;

    // dataDirectory is the application-data directory: crash dumps and logs
    // are looked for in its "log" folder, databases in its "db" folder and
    // in it, and c.db lives there. The path element names the account in
    // the upload addresses. The crash-logger key is read from the settings.
    Reporter(MNetworkAccessManager *manager,
             const QString &pathElement,
             const QString &dataDirectory,
             const QByteArray &userAgent,
             QObject *parent = nullptr);
    ~Reporter() override;

    // The files of the kinds in kindMask (ReportFile::Kind bits; 15 for every
    // kind) that c.db does not rule out, and the session data. Opens c.db
    // only when a file was found; a c.db failure gives a report that carries
    // the error and no files.
    FullReport findReports(int kindMask);

    // When set, databases are copied before they are sent too (logs always
    // are), so that a file the program keeps writing is sent as it was.
    void setForced(bool forced) { m_forced = forced; }
    bool isForced() const { return m_forced; }
    // The upload target. Every address is https: ports 80 and 443 give
    // "https://<host>/...", any other port "https://<host>:<port>/..."
    // (plain http only where the request layer allows it: 127.0.0.1 in the
    // development edition).
    void setTarget(int port, const QString &pathElement, const QString &host);
    // Replaces the "x-mivra-crashlogger-apikey" value read from the settings.
    void setApiKey(const QByteArray &key) { m_apiKey = key; }
    // The address of one upload; each part is percent-encoded.
    QString uploadUrl(const QString &kind, const QString &fileName) const;
    // The detection time of every file this reporter finds.
    quint32 detectionTime() const { return m_detectionTime; }
    // The checksum service, with its own thread: made with a reporter that
    // has a network access manager (else by upload()), gone once the upload
    // has finished. For tests.
    Mftp::Checksummer *checksummer() const;

public slots:
    // Starts sending the report's files (and its session data unless marked
    // sent); returns at once. Refused while an upload runs.
    void upload(const Crashreporter::FullReport &report);
    // Stops the pipeline: nothing new starts, the uploads in flight are
    // aborted and the report's crash dumps deleted; finished(Cancelled) once
    // ("Aborted" after uploads in flight, an empty message when none was).
    // Nothing once the upload has finished.
    void abort();

signals:
    // path: the file's path, "session_data" for the session data.
    void started(int id, qint64 size, QString path);
    void progress(int id, qint64 completed, qint64 total);
    // The upload's reply has finished, whatever its status.
    void completed(int id);
    void finished(Error err);

private:
    enum class State { Idle, Running, Ended };

    // The three stages (checksum, session data, uploads), then the end.
    void push_uploads();
    void push_finished();
    void checksum_finished(int job, const Mftp::ChecksumResult &result);
    void net_finished(QNetworkReply *reply);

    void makeChecksummer();
    void startChecksum();
    void sendSession();
    void sendReady(UploadItem item);
    QNetworkReply *post(const QString &url,
                        const QByteArray &checksum,
                        qint64 size,
                        QFile *body,
                        const QByteArray &bodyBytes);
    void watchReply(QNetworkReply *reply, int id);
    // Copies a log or database into the report's private folder; the
    // copy's path, empty when the file itself is to be sent.
    QString copyForUpload(const ReportFile &file);
    void recordOffered(const ReportFile &file);
    // Closes an item's file and removes its copy.
    void release(UploadItem &item);
    void deleteCrashDump(const ReportFile &file, const QString &warning);
    void end(const Error &error);

    MNetworkAccessManager *m_manager;
    QString m_dataDirectory;
    QByteArray m_userAgent;
    QByteArray m_apiKey;
    QByteArray m_sessionKey;
    quint32 m_detectionTime;
    int m_port = 443;
    QString m_pathElement;
    QString m_host;
    bool m_forced = false;
    CrashDatabase m_database;
    bool m_databaseOpened = false;

    State m_state = State::Idle;
    bool m_aborted = false;
    bool m_removeCrashDumps = false;
    int m_nextId = 1;
    int m_copies = 0;
    Error m_firstFailure;
    SessionData m_session;
    QList<ReportFile> m_pending;
    QHash<int, UploadItem> m_checksumming; // by checksum job
    QList<UploadItem> m_ready;
    QHash<QNetworkReply *, UploadItem> m_inFlight;
    QPointer<Mftp::Checksummer> m_checksummer;
    std::unique_ptr<QTemporaryDir> m_copyDir;
};

} // namespace Crashreporter

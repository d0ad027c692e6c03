#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class MNetworkAccessManager;
class QNetworkReply;

// The crash reporter: finds crash dumps, logs and databases and uploads the
// ones the user agrees to send to the diagnostics endpoint of the
// maintenance host, each with its MD5, after a small file of session data.
namespace Crashreporter {

// One file of a report.
struct ReportFile
{
    enum Kind {
        CrashDump = 1,
        LogFile = 2,
        Database = 4,
    };

    int kind = CrashDump;
    QString path;
    qint64 size = 0;
};

// What the session-data file tells: the version, the program's own checksum
// and the search path.
struct SessionData
{
    Error error{Error::Invalidated, QString()};
    QHash<QString, QString> values;
    bool sent = true; // nothing (more) to send
};

// The files of one report; travels by value in queued signals.
struct FullReport
{
    Error error;
    QVector<ReportFile> files;
    SessionData session;

    bool hasCrash() const;
};

// The name of a kind in the upload address: "crash", "logfile", "database".
QString kindName(int kind);

// Lives on the thread that creates it, where its uploads run (the requests
// are asynchronous) and its signals are sent; the network access manager
// must live there too. findReports may be called on a const collector.
class Reporter : public QObject
{
    Q_OBJECT

public:
    // Uploads at most this many files at once.
    static constexpr int MaxInFlight = 3;

    // cacheDir holds the reporter's own files; crash dumps and logs are
    // looked for in the "log" folder of the application-data directory,
    // databases in its "db" folder and in the directory itself.
    Reporter(MNetworkAccessManager *manager,
             const QString &username,
             const QString &cacheDir,
             const QByteArray &userAgent,
             QObject *parent = nullptr);
    ~Reporter() override;

    // The files of the kinds in kindMask (ReportFile::Kind bits; 15 for every
    // kind). The session data is left to upload().
    FullReport findReports(int kindMask) const;

    // When set, logs and databases are copied before they are sent, so that
    // a file the program keeps writing is sent as it was.
    void setForced(bool forced) { m_forced = forced; }
    bool isForced() const { return m_forced; }
    // Port 80 and 443 give plain http and https addresses; any other port
    // gives http with that port.
    void setTarget(int port, const QString &pathElement, const QString &host);
    // The "x-mivra-crashlogger-apikey" value; not sent while empty.
    void setApiKey(const QByteArray &key) { m_apiKey = key; }
    // The address of one upload.
    QString uploadUrl(const QString &kind, const QString &fileName) const;

public slots:
    // Sends the session data (built now unless the report holds it) and the
    // report's files; finished(Error) once
    // every upload has ended (the first failure's error, or none).
    void upload(const Crashreporter::FullReport &report);
    // Drops the queued files, aborts the uploads in flight, removes the
    // report's crash dumps and ends with finished(Cancelled), once. Nothing
    // once the report has ended.
    void abort();

signals:
    void started(int id, qint64 size, QString path);
    void progress(int id, qint64 completed, qint64 total);
    void completed(int id);
    void finished(Error err);

private:
    struct InFlight
    {
        int id = 0;
        QString copyPath; // removed when the upload ends
        QPointer<QNetworkReply> reply;
    };

    void pushUploads();
    void sendSession();
    bool sendFile(const ReportFile &file);
    QNetworkReply *post(const QString &url,
                        const QByteArray &checksum,
                        qint64 size,
                        QIODevice *body,
                        const QByteArray &bodyBytes);
    void uploadEnded(QNetworkReply *reply);
    void endPipeline(const Error &error);
    QString copyForUpload(const ReportFile &file) const;
    void removeCrashDumps();

    MNetworkAccessManager *m_manager;
    QString m_username;
    QString m_cacheDir;
    QByteArray m_userAgent;
    QByteArray m_apiKey;
    QByteArray m_sessionKey;
    int m_port = 443;
    QString m_pathElement;
    QString m_host;
    bool m_forced = false;

    QList<ReportFile> m_queue;
    QVector<ReportFile> m_crashDumps;
    SessionData m_session;
    QList<InFlight> m_inFlight;
    Error m_firstError;
    int m_nextId = 1;
    bool m_running = false;
    bool m_aborted = false;
    bool m_ended = false; // finished() sent for the last upload()
};

} // namespace Crashreporter

Q_DECLARE_METATYPE(Crashreporter::FullReport)

#pragma once

// What the download worker and manager tests share: the test service as the
// download server, files put there with their MD5, the worker's signals
// recorded on the test thread, and a look into "dl.db" from the outside.

#include "download/downloadmanagerworker.h"
#include "mftp/servicefixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace DownloadBed {

inline QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator{seed};
    for (int i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

inline QString md5Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file on the service: its remote path and content.
struct Remote
{
    QString path; // "/u/dev/<name>"
    QByteArray content;

    Mftp::FileMetaData meta(const QString &localPath, int revision = 7) const
    {
        Mftp::FileMetaData meta;
        meta.localPath = localPath;
        meta.size = content.size();
        meta.md5 = md5Of(content);
        meta.modified = 1600000000;
        meta.created = 1500000000;
        meta.revision = revision;
        meta.remotepath = path;
        return meta;
    }
    // The path the service sees, for faults.
    QString servicePath() const { return QStringLiteral("/mfs") + path; }
};

inline Remote putRemote(TestSupport::TestService &service, const QString &name, int size)
{
    Remote remote{QStringLiteral("/u/dev/") + name, randomBytes(size, qHash(name))};
    if (!service.putFile(QStringLiteral("u/dev/") + name, remote.content))
        qFatal("cannot store %s", qPrintable(name));
    return remote;
}

// count files "<prefix><i>.bin" of size + i bytes on the service, each held
// after its headers until the test releases the stalls (the whole file
// follows then).
inline QList<Remote> putHeld(TestSupport::TestService &service,
                             const QString &prefix,
                             int count,
                             int size)
{
    QList<Remote> remotes;
    for (int i = 0; i < count; ++i) {
        remotes.append(putRemote(service, prefix + QStringLiteral("%1.bin").arg(i), size + i));
        service.setFault(remotes.last().servicePath(),
                         TestSupport::Fault::stallAfterHeaders(remotes.last().content)
                             .withHeader("Content-Type", "application/octet-stream"));
    }
    return remotes;
}

// A request as the manager hands it to the worker.
inline DownloadRequestPtr request(int queue, int callerid, const Mftp::FileMetaData &meta)
{
    return DownloadRequest::make(queue, callerid, meta);
}

// The rows of "dl.db" in a state (0: all), read through a connection of the
// test's own.
inline int rowsInState(const QString &databaseDir, int state = 0)
{
    int rows = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bedlook"));
        db.setDatabaseName(databaseDir + QStringLiteral("/dl.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            const bool ran =
                state == 0
                    ? query.exec(QStringLiteral("SELECT count(*) FROM requests"))
                    : query.exec(QStringLiteral("SELECT count(*) FROM requests WHERE state = %1")
                                     .arg(state));
            if (ran && query.next())
                rows = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bedlook"));
    return rows;
}

// Every signal a worker (or a manager) sends, kept on the test thread.
class Recorder : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        Mftp::FileMetaData file;
        Error error;
    };

    template<typename Source>
    void listen(Source *source)
    {
        connect(source, &Source::added, this, [this](DownloadModelItem::Data item) {
            added.append(item);
        });
        connect(source, &Source::update, this, [this](DownloadModelItem::Data item) {
            updated.append(item);
        });
        connect(source, &Source::removed, this, [this](int id) { removed.append(id); });
        connect(source,
                qOverload<Count, Count>(&Source::progress),
                this,
                [this](Count done, Count total) {
                    overall.append({done, total});
                });
        connect(source, &Source::all_downloads_completed, this, [this](Count done, Count errors) {
            completedAll.append({done, errors});
        });
    }

    void listenWorker(DownloadmanagerWorker *worker)
    {
        listen(worker);
        connect(worker,
                &DownloadmanagerWorker::downloaded,
                this,
                [this](Mftp::FileMetaData file, Error error) {
                    outcomes.append({file, error});
                });
        connect(worker, &DownloadmanagerWorker::availiability, this, [this](bool available) {
            availability.append(available);
            if (!available)
                outcomesAtUnavailable.append(outcomes.size());
        });
        connect(worker, &DownloadmanagerWorker::failure, this, [this](Error error) {
            failures.append(error);
        });
    }

    // The outcome reported for the caller's id in the queue; null if none.
    const Outcome *outcomeOf(int queue, int callerid) const
    {
        for (const Outcome &outcome : outcomes) {
            if (outcome.file.queue == queue && outcome.file.id == callerid)
                return &outcome;
        }
        return nullptr;
    }
    int outcomesOf(int queue, int callerid) const
    {
        int count = 0;
        for (const Outcome &outcome : outcomes)
            count += outcome.file.queue == queue && outcome.file.id == callerid ? 1 : 0;
        return count;
    }
    int errorsOfType(int type) const
    {
        int count = 0;
        for (const Outcome &outcome : outcomes)
            count += outcome.error.type() == type ? 1 : 0;
        return count;
    }

    QList<Outcome> outcomes;
    QList<DownloadModelItem::Data> added;
    QList<DownloadModelItem::Data> updated;
    QList<int> removed;
    QList<CountPair> overall;      // (completed, total)
    QList<CountPair> completedAll; // (downloaded, errors)
    QList<bool> availability;
    QList<int> outcomesAtUnavailable; // outcomes reported when each false came
    QList<Error> failures;
};

} // namespace DownloadBed

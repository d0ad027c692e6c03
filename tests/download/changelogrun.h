/*
 * Runs one MDownloadParser on its own thread and collects its signals in lists that belong to the
 * test's thread. The constructor configures and connects the parser, then moves it and queues the
 * start; from then on it is reached through queued calls only. The recorded signals are delivered
 * while the test's event loop runs, which the wait methods see to. The destructor needs the
 * worker's loop alive until the parser is gone, and only then ends the thread.
 */
#pragma once

#include "download/mdownloadparser.h"
#include "mftp/clientidentity.h"

#include <QNetworkRequest>
#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>

// One changelog parser as the download wizard runs it: configured, moved to
// a worker thread of its own and started with a queued startLoading. What it
// signals is recorded on the test's thread. The parser deletes itself after
// a stop; the run stops one still alive (cancelling) when it ends.
class ChangeLogRun
{
public:
    ChangeLogRun(const QString &userName,
                 const QString &serverUrl,
                 const QString &dataDirectory,
                 const QStringList &folders,
                 const QList<SyncManagerMessage::SyncFile> &files = {},
                 const QStringList &deletedRoots = {})
    {
        parser = new MDownload::MDownloadParser(userName, serverUrl, dataDirectory);
        parser->setRequestDecorator(
            [](QNetworkRequest &request) { client_identity().apply_legacy_headers(request); });
        parser->setDeletedRoots(deletedRoots);
        for (const QString &folder : folders)
            parser->addChangeLogRequest(folder);
        parser->addFiles(files);
        using Parser = MDownload::MDownloadParser;
        // `context` lives on the test's thread, so Qt queues the call there and the lists need no
        // lock.
        QObject::connect(parser,
                         &Parser::startedQueue,
                         &context,
                         [this](DownloadJobDescription job) { started.append(job); });
        QObject::connect(parser,
                         &Parser::loadFailed,
                         &context,
                         [this](QString folder, Error error) {
                             failed.append(folder + QLatin1Char(' ')
                                           + QString::number(error.type()));
                         });
        QObject::connect(parser,
                         &Parser::parseWarning,
                         &context,
                         [this](MDownload::EncounteredError w) { warnings.append(w); });
        // Has no context object, so it runs directly on the thread that deletes the parser; `gone`
        // is atomic for that reason.
        QObject::connect(parser, &QObject::destroyed, [this] { gone = true; });
        thread.setObjectName(QStringLiteral("ChangeLogRun"));
        thread.start();
        // Comes after all direct calls: an object can only be pushed away from the thread it lives
        // on.
        parser->moveToThread(&thread);
        QMetaObject::invokeMethod(parser, "startLoading", Qt::QueuedConnection);
    }

    ~ChangeLogRun()
    {
        if (!gone) {
            stop(false);
            waitGone();
        }
        // Destroying a QThread that still runs aborts the program, hence the wait().
        thread.quit();
        thread.wait();
    }

    void stop(bool commit)
    {
        // Runs on the parser's thread. The parser must still exist, so check `gone` first.
        QMetaObject::invokeMethod(parser, [p = parser, commit] { p->stoprightnow(commit); });
    }
    bool waitGone()
    {
        // Gives false after 60 s; processes events meanwhile.
        return QTest::qWaitFor([this] { return gone.load(); }, 60000);
    }
    bool waitStarted()
    {
        return QTest::qWaitFor([this] { return !started.isEmpty(); }, 120000);
    }
    bool waitFailed()
    {
        return QTest::qWaitFor([this] { return !failed.isEmpty(); }, 120000);
    }

    QObject context;
    QThread thread;
    // Dangling once `gone` is true.
    MDownload::MDownloadParser *parser = nullptr;
    QList<DownloadJobDescription> started;
    QStringList failed; // "<folder> <error type>"
    QList<MDownload::EncounteredError> warnings;
    std::atomic<bool> gone{false};
};

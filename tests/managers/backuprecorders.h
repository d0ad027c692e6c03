/*
 * Gives tests of BackupManager recorders in place of the real managers, workers and state. A test
 * passes the result of RecordingFactories::factories() to BackupManager, which then builds the
 * recorders through those callbacks. Calls that reach a recorder become text lines in one shared
 * Journal, so their order across managers can be checked, while message types taken from the bus
 * go to the inbox of the recorder that took them. In the other direction, a test finds a recorder
 * through RecordingFactories and uses send() or its signals to act as that manager. Recorders hold
 * a plain pointer to the journal, so the RecordingFactories object must outlive them.
 */
#pragma once

#include "lib/shell-ext/shell-ext-net/pathstate.h"
#include "managers/abstractmanager.h"
#include "managers/abstractmanagerworker.h"
#include "managers/backupmanager.h"
#include "managers/backupservices.h"
#include "managers/message.h"
#include "managers/messagecontent.h"
#include "managers/messages/syncmanagermessage.h"
#include "managers/messages/taskmanagermessage.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <memory>

// Stand-ins for the managers that BackupManager gets from its factories:
// they record, in one journal, what BackupManager asks of them, and which
// message types reach them over the bus.

// The retry predicate's type as the upload-error manager names it.
struct UploadErrorManager
{
    using force_retry_func = UploadRetryPredicate;
};

// An ordered list of text lines behind a mutex, so one thread can add while another reads.
class Journal
{
public:
    void add(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(line);
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        // The caller gets a copy, which stays unchanged while other threads go on adding.
        return m_lines;
    }
    // The lines that start with the prefix, in order.
    QStringList starting(const QString &prefix) const
    {
        QStringList out;
        // Works on the copy from lines(), which takes the lock itself; locking here as well would
        // deadlock, as QMutex is not recursive. The match is on plain text: "stop" also finds
        // "stopManagers 1", while "stop " finds just the stop() calls.
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

class RecordingContent : public MessageContent
{
public:
    // There is no data behind this; it lets send() publish a message whose content reports a
    // payload.
    bool hasPayload() const override { return true; }
};

// Keeps the message types it took from the bus.
class TypeLog
{
public:
    void add(int type)
    {
        QMutexLocker lock(&m_mutex);
        m_types.append(type);
    }
    QList<int> types() const
    {
        QMutexLocker lock(&m_mutex);
        return m_types;
    }

private:
    mutable QMutex m_mutex;
    QList<int> m_types;
};

class RecordingWorker : public AbstractManagerWorker
{
    Q_OBJECT

public:
    RecordingWorker(Journal *journal, QString databasePath, bool hidden)
        : m_journal(journal)
        , path(std::move(databasePath))
        , includeHidden(hidden)
    {}

    Journal *m_journal;
    const QString path;
    bool includeHidden;

public slots:
    void setIncludeHidden(bool include)
    {
        // The flag changes under the base class's data mutex. The journal's own mutex is taken
        // inside it, which cannot deadlock because Journal calls nothing outside itself.
        QMutexLocker lock(&dataMutex());
        includeHidden = include;
        m_journal->add(QStringLiteral("includeHidden %1").arg(include));
    }
    void tick() { m_journal->add(QStringLiteral("scan tick")); }

protected:
    // The short sleep keeps a loop that repeats this step from using a whole processor core.
    void workStep() override { QThread::msleep(1); }
    // No work is ever pending, so a graceful stop has nothing to wait for.
    bool gracefulStopDone() override { return true; }
};

// One class plays several managers, told apart by name; its signals and slots are the sum of what
// those managers need.
class RecordingManager : public AbstractManager
{
    Q_OBJECT

public:
    RecordingManager(Journal *journal,
                     const QString &managerName,
                     int messageType,
                     QStringList madeWith = {},
                     AbstractManagerWorker *worker = nullptr)
        : AbstractManager(worker)
        , name(managerName)
        , type(messageType)
        , arguments(std::move(madeWith))
        , m_journal(journal)
    {}

    const QString name;
    const int type;
    const QStringList arguments;
    TypeLog inbox;

    void start() override
    {
        // Written before the base class starts, so this line comes ahead of whatever the start
        // itself causes. stop() keeps the same order.
        m_journal->add(QStringLiteral("start ") + name);
        AbstractManager::start();
    }
    void stop(bool immediate) override
    {
        m_journal->add(QStringLiteral("stop %1 %2").arg(name, immediate ? "now" : "graceful"));
        AbstractManager::stop(immediate);
    }
    void send() { publish(std::make_unique<Message>(type, std::make_unique<RecordingContent>())); }

signals:
    void stoppedManagers();
    // Nothing in this class emits this signal or path_query; a test emits them to play the
    // manager's part.
    void download_completed(SyncManagerMessage::SyncFile file, Error error);
    void path_query(QString path);

public slots:
    void setDeviceName(QString device)
    {
        m_journal->add(QStringLiteral("setDeviceName ") + device);
    }
    void setSyncRoot(QString path) { m_journal->add(QStringLiteral("setSyncRoot ") + path); }
    void stopManagers(bool last)
    {
        m_journal->add(QStringLiteral("stopManagers %1").arg(last));
        // With deferStop set, the request is journalled but not answered, and the test has to emit
        // stoppedManagers itself. Otherwise the answer comes before this call returns.
        if (deferStop)
            return;
        emit stoppedManagers();
    }
    void abort_sync_downloads() { m_journal->add(QStringLiteral("abort_sync_downloads")); }
    void retry_requested(UploadErrorManager::force_retry_func retry)
    {
        QStringList accepted;
        // A predicate cannot be compared or printed, so it is tried on the values 0 to 59 and the
        // accepted ones are listed. One that accepts 3 and 12 gives "retry 3,12"; one that accepts
        // none leaves "retry " with its trailing space.
        for (int errorType = 0; errorType < 60; ++errorType) {
            if (retry(errorType))
                accepted.append(QString::number(errorType));
        }
        m_journal->add(QStringLiteral("retry ") + accepted.join(','));
    }
    void set_sync_mountpoint(QString path) { m_journal->add(QStringLiteral("sync root ") + path); }
    void path_queried(QString path, shellext::net::PathState state)
    {
        m_journal->add(QStringLiteral("path %1 %2").arg(path).arg(int(state)));
    }
    void download_please(SyncManagerMessage::SyncFile file)
    {
        m_journal->add(QStringLiteral("download ") + file.remotepath);
    }

public:
    bool deferStop = false;

protected:
    void processInbox() override
    {
        // Empties the queue: take() gives null once no message is left.
        while (const Message *message = take()) {
            inbox.add(message->type());
            // Null for other kinds of content, whose type alone is kept.
            if (const auto *task = message->contentAs<TaskManagerMessage>()) {
                QStringList files;
                for (const auto &file : task->files)
                    files.append(file.first + QLatin1Char('=') + file.second);
                // Files ab=/x and cd=/y under action 2 give "2 ab=/x,cd=/y". Without files the
                // text would be "2 ", which trimming turns into "2".
                taskMessages.add(
                    QStringLiteral("%1 %2").arg(task->action).arg(files.join(',')).trimmed());
            }
        }
    }

private:
    Journal *m_journal;

public:
    // The task manager's messages: "<action> <checksum>=<path>,...".
    Journal taskMessages;
};

class RecordingExceptionManager : public AbstractExceptionManager
{
    Q_OBJECT

public:
    explicit RecordingExceptionManager(Journal *journal)
        : m_journal(journal)
    {}

    TypeLog inbox;

    void clearQueued() override { m_journal->add(QStringLiteral("clearQueued")); }
    void setLockState(int state, const Error &cause) override
    {
        m_journal->add(QStringLiteral("lock %1 %2").arg(state).arg(cause.type()));
    }
    void send()
    {
        publish(std::make_unique<Message>(Message::ExceptionManager,
                                          std::make_unique<RecordingContent>()));
    }

public slots:
    void accountLocked() override { m_journal->add(QStringLiteral("accountLocked")); }
    void deviceDeleted() override { m_journal->add(QStringLiteral("deviceDeleted")); }

protected:
    void processInbox() override
    {
        while (const Message *message = take())
            inbox.add(message->type());
    }

private:
    Journal *m_journal;
};

// Answers from fields the test sets. The two lock fields are independent, so a test that wants
// both answers to agree sets both. There is no mutex here, unlike in Journal.
class RecordingState : public BackupState
{
    Q_OBJECT

public:
    bool writeLocked = false;
    Error lock;
    QList<Mivra::TrayMessage> notices;

    bool isWriteLocked() const override { return writeLocked; }
    Error lockError() const override { return lock; }
    void showTrayMessage(const Mivra::TrayMessage &message) override { notices.append(message); }
};

// The factories, each recording what it made; created objects are owned by
// BackupManager.
struct RecordingFactories
{
    Journal journal;
    QMutex mutex;
    // Plain pointers, which dangle once BackupManager has deleted the objects.
    QList<RecordingManager *> made;
    RecordingExceptionManager *em = nullptr;
    RecordingWorker *scanWorker = nullptr;

    RecordingManager *find(const QString &name)
    {
        QMutexLocker lock(&mutex);
        // The first match wins, so if a factory ran twice this gives the older object, whereas em
        // and scanWorker hold the newest. Null means that no manager of that name has been made
        // yet.
        for (RecordingManager *m : made) {
            if (m->name == name)
                return m;
        }
        return nullptr;
    }

    // The callbacks keep a pointer to this object, so it must stay alive for as long as they may
    // be called.
    BackupFactories factories()
    {
        BackupFactories f;
        auto make = [this](const QString &name,
                           int type,
                           QStringList args,
                           AbstractManagerWorker *worker = nullptr) {
            auto *m = new RecordingManager(&journal, name, type, std::move(args), worker);
            QMutexLocker lock(&mutex);
            made.append(m);
            // Added after the pointer is stored, so a test that has seen "made mm" in the journal
            // can rely on find("mm").
            journal.add(QStringLiteral("made ") + name);
            return m;
        };
        f.exceptionManager = [this] {
            em = new RecordingExceptionManager(&journal);
            journal.add(QStringLiteral("made em"));
            return em;
        };
        f.scanWorker = [this](const QString &path, bool hidden) {
            // Adds no "made" line; the worker shows up in the journal through its own slots.
            scanWorker = new RecordingWorker(&journal, path, hidden);
            return scanWorker;
        };
        f.mountpointManager =
            [make](const QString &path, const QString &device, const QString &user) {
                return make(QStringLiteral("mm"), Message::MountpointMessage, {path, device, user});
            };
        f.scanManager = [make](AbstractManagerWorker *worker) {
            return make(QStringLiteral("sm"), Message::ScanManager, {}, worker);
        };
        f.uploadErrorManager = [make] {
            return make(QStringLiteral("uem"), Message::UploadError, {});
        };
        f.downloadManager = [make](int threads,
                                   qint64 rate,
                                   const QString &dir,
                                   const BackupFactories::Credentials &c) {
            // Numbers are kept as text: 4 threads at rate 1000 give "4", "1000", the folder and
            // the first part of the credentials. The second part is left out.
            return make(QStringLiteral("dlm"),
                        Message::Downloader,
                        {QString::number(threads), QString::number(rate), dir, c.first});
        };
        f.jobManager = [make](const QString &dir) {
            return make(QStringLiteral("jm"), Message::JobManager, {dir});
        };
        f.shellManager = [make](const QString &device, const QString &user) {
            return make(QStringLiteral("shm"), Message::ShellManager, {device, user});
        };
        return f;
    }
};

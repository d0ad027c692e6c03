#pragma once

#include "backup/mountpoint/mountpointdatabase.h"
#include "backup/mountpoint/mountpointmanager.h"
#include "backup/mountpoint/mountpointworker.h"
#include "managers/message.h"
#include "managers/messages/mountpointmessage.h"
#include "managers/messages/networkmanagermessage.h"
#include "managers/messages/scanmanagermessage.h"
#include "managers/publishsubscribe.h"
#include "mftp/servicefixture.h"
#include "mftp/stub.h"

#include <QDir>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// The backup-folder manager and its worker on a backup thread of their own,
// as the program runs them, with stand-ins for the scanner and the network
// manager on the bus, the test service as the server, and recorders on the
// test's thread for what the manager publishes and signals.
namespace FolderFixture {

// Runs functions on the backup thread and waits for them.
class BackupThread
{
public:
    BackupThread()
    {
        m_thread.setObjectName(QStringLiteral("backup"));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~BackupThread()
    {
        run([this] { m_context.moveToThread(QCoreApplication::instance()->thread()); });
        m_thread.quit();
        m_thread.wait();
    }
    template<typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(&m_context, std::move(f), Qt::BlockingQueuedConnection);
    }
    // Lets everything the backup thread has queued so far run.
    void settle()
    {
        run([] {});
    }

private:
    QThread m_thread;
    QObject m_context;
};

// The scanner or the network manager as far as the backup-folder manager
// sees it: each start or stop of a folder is reported (a moment later, as
// the real managers do) unless the test holds the reports; the network
// manager also answers the creation and deletion on the server with the
// error the test set. Lives on the backup thread; the flags may be set from
// the test's thread.
class FakePeer : public PublishSubscribe
{
public:
    explicit FakePeer(int type)
        : m_type(type)
    {}

    std::atomic<bool> reportStarts{true};
    std::atomic<bool> reportStops{true};
    std::atomic<bool> answerCreates{true};
    std::atomic<int> createError{Error::NoError};
    std::atomic<int> deleteError{Error::NoError};

    // On the backup thread: the report of a folder's start or stop now.
    void report(int id, bool started)
    {
        if (m_type == Message::ScanManager) {
            send(std::make_unique<ScanManagerMessage>(id,
                                                      started ? ScanManagerMessage::Available
                                                              : ScanManagerMessage::Unavailable));
            return;
        }
        auto content =
            std::make_unique<NetworkManagerMessage>(started ? NetworkManagerMessage::Available
                                                            : NetworkManagerMessage::Unavailable,
                                                    Error());
        content->mountpointId = id;
        send(std::move(content));
    }
    // On the backup thread: the server's answer to the folder's creation or
    // deletion.
    void answer(const Mountpoint &folder, int action, int errorType)
    {
        const Error outcome =
            errorType == Error::NoError
                ? Error()
                : Error(Error::ErrorType(errorType), QStringLiteral("refused by the service"));
        auto content = std::make_unique<NetworkManagerMessage>(action, outcome);
        content->mountpointId = folder.id;
        content->mountpoint = folder;
        send(std::move(content));
    }
    void send(std::unique_ptr<MessageContent> content)
    {
        publish(std::make_unique<Message>(m_type, std::move(content)));
    }

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            const auto *content = message->contentAs<MountpointMessage>();
            if (!content)
                continue;
            QList<Mountpoint> folders = content->mountpoints;
            if (content->action != MountpointMessage::StartMountpoints)
                folders = {content->mountpoint};
            for (const Mountpoint &folder : qAsConst(folders))
                later(content->action, folder);
        }
    }

private:
    void later(int action, const Mountpoint &folder)
    {
        const bool network = m_type == Message::NetworkManager;
        const int id = folder.id;
        switch (action) {
        case MountpointMessage::StartMountpoint:
        case MountpointMessage::StartMountpoints:
            if (reportStarts)
                QTimer::singleShot(0, this, [this, id] { report(id, true); });
            break;
        case MountpointMessage::StopMountpoint:
            if (reportStops)
                QTimer::singleShot(0, this, [this, id] { report(id, false); });
            break;
        case MountpointMessage::AddRemote:
            if (network && answerCreates) {
                const int type = createError;
                QTimer::singleShot(0, this, [this, folder, type] {
                    answer(folder, NetworkManagerMessage::MountpointCreated, type);
                });
            }
            break;
        case MountpointMessage::DeleteRemote:
            if (network) {
                const int type = deleteError;
                QTimer::singleShot(0, this, [this, folder, type] {
                    answer(folder, NetworkManagerMessage::MountpointRemoved, type);
                });
            }
            break;
        default:
            break;
        }
    }

    int m_type;
};

// What the manager published, as short texts on the test's thread: the
// action and the folder's name ("1 Photos", "4 A shutdown"), the names of a
// start list ("5 A,B"), the id and patterns of excludes ("9 3 /x/a"), or the
// id ("12 -1").
class BusRecorder : public PublishSubscribe
{
public:
    QStringList seen;

    int count(const QString &text) const { return seen.count(text); }

protected:
    void processInbox() override
    {
        while (const Message *message = take()) {
            const auto *content = message->contentAs<MountpointMessage>();
            if (!content)
                continue;
            QString text = QString::number(content->action);
            switch (content->action) {
            case MountpointMessage::StartMountpoints: {
                QStringList names;
                for (const Mountpoint &folder : content->mountpoints)
                    names << folder.name;
                text += ' ' + names.join(',');
                break;
            }
            case MountpointMessage::AddRemote:
            case MountpointMessage::DeleteRemote:
            case MountpointMessage::StartMountpoint:
            case MountpointMessage::StopMountpoint:
            case MountpointMessage::ScanMountpoint:
                text += ' ' + content->mountpoint.name;
                break;
            case MountpointMessage::AddExcludes:
            case MountpointMessage::RemoveExcludes:
                text +=
                    ' ' + QString::number(content->mountpointId) + ' ' + content->paths.join(',');
                break;
            default:
                text += ' ' + QString::number(content->mountpointId);
                break;
            }
            seen << text;
        }
    }
};

// The manager's signals as short texts on the test's thread:
// "added <name> <error type> <error text>", "deleted ...", "error ...",
// and the last record each folder was shown with (updated).
class SignalRecorder : public QObject
{
public:
    QStringList seen;
    QHash<QString, Mountpoint> shown; // by name
    struct NameRequest
    {
        QString path;
        QString defaultName;
        QString reason;
        std::function<void(QString, QString)> answer;
    };
    QList<NameRequest> nameRequests;

    void watch(MountpointManager *manager)
    {
        const auto text = [](const char *what, const Mountpoint &mp, const Error &err) {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(QLatin1String(what), mp.name)
                .arg(err.type())
                .arg(err.message());
        };
        connect(manager, &MountpointManager::added, this, [this, text](Mountpoint mp, Error err) {
            seen << text("added", mp, err);
            if (err.type() == Error::NoError)
                shown.insert(mp.name, mp);
        });
        connect(manager, &MountpointManager::deleted, this, [this, text](Mountpoint mp, Error err) {
            seen << text("deleted", mp, err);
        });
        connect(manager, &MountpointManager::error, this, [this, text](Mountpoint mp, Error err) {
            seen << text("error", mp, err);
        });
        connect(manager, &MountpointManager::updated, this, [this](Mountpoint mp) {
            shown.insert(mp.name, mp);
        });
        connect(manager,
                &MountpointManager::new_name_please,
                this,
                [this](QString path,
                       QString defaultName,
                       QString reason,
                       std::function<void(QString, QString)> fn) {
                    nameRequests.append({path, defaultName, reason, fn});
                });
        connect(manager,
                &MountpointManager::addedExcludes,
                this,
                [this](int id, QStringList paths, bool immediate) {
                    seen << QStringLiteral("addedExcludes %1 %2 %3")
                                .arg(id)
                                .arg(paths.join(','))
                                .arg(immediate);
                });
        connect(manager,
                &MountpointManager::removedExcludes,
                this,
                [this](int id, QStringList paths, bool immediate) {
                    seen << QStringLiteral("removedExcludes %1 %2 %3")
                                .arg(id)
                                .arg(paths.join(','))
                                .arg(immediate);
                });
    }
    QString status(const QString &name) const
    {
        return shown.contains(name) ? Mountpoint::statusName(shown.value(name).status)
                                    : QStringLiteral("(not shown)");
    }
};

// One folder stored before the manager starts; its name is also the name of
// its root below the test's "roots" folder ("-" in front: the root is not
// made). A name with "/" is a root below another.
struct Seed
{
    QString name;
    Mountpoint::StatusName status = Mountpoint::AllGood;
    bool suspended = false;
    int type = Mountpoint::Ordinary;
};

// Stores the folders in the open database, each with its root below the
// roots folder and device as its device; their ids by name into ids.
inline void seedFolders(MountpointDatabase &db,
                        const QString &roots,
                        const QString &device,
                        const QList<Seed> &folders,
                        QHash<QString, int> *ids)
{
    for (const Seed &seed : folders) {
        const bool made = !seed.name.startsWith('-');
        const QString name = made ? seed.name : seed.name.mid(1);
        const QString root = roots + '/' + name;
        if (made)
            QVERIFY(QDir().mkpath(root));
        Mountpoint mp(name.section('/', -1), root, seed.type);
        mp.status = seed.status;
        mp.device = device;
        QCOMPARE(db.insert(mp).type(), int(Error::NoError));
        mp.suspended = seed.suspended;
        QCOMPARE(db.update(mp).type(), int(Error::NoError));
        ids->insert(mp.name, mp.id);
    }
}

// Stores the exclude patterns in the open database, for all folders.
inline void seedExcludes(MountpointDatabase &db, const QStringList &patterns)
{
    if (patterns.isEmpty())
        return;
    MExcluder::MExcludes excludes;
    for (const QString &pattern : patterns)
        excludes.insert(-1, pattern);
    QCOMPARE(db.saveExcludes(excludes).type(), int(Error::NoError));
}

// A row of "mm.db" as the test reads it back: "<name> <path below the
// roots> <status name>".
inline QStringList storedFolders(const QString &dbPath, const QString &roots)
{
    MountpointDatabase db(dbPath, QStringLiteral("readback"));
    if (db.open().type() != Error::NoError)
        return {QStringLiteral("(cannot open)")};
    QStringList rows;
    for (const Mountpoint &folder : db.loadMountpoints()) {
        QString path = folder.path;
        if (path.startsWith(roots))
            path = path.mid(roots.size());
        rows << QStringLiteral("%1 %2 %3")
                    .arg(folder.name, path, Mountpoint::statusName(folder.status));
    }
    db.close();
    return rows;
}

// The whole set-up: a temporary application-data folder, the backup
// thread, the manager with its peers, the recorders. The test service and
// the request worker are the test's (start them in initTestCase).
class Harness
{
public:
    explicit Harness(const QString &deviceName = QStringLiteral("PC"),
                     const QString &userName = QStringLiteral("user"))
        : m_device(deviceName)
        , m_user(userName)
    {
        dbPath = dir.path() + QStringLiteral("/org/mivra/db/mm.db");
        QDir().mkpath(dir.path() + QStringLiteral("/org/mivra/db"));
        QDir().mkpath(roots());
    }
    ~Harness() { destroy(); }

    QTemporaryDir dir;
    QString dbPath;
    BackupThread backup;
    MountpointManager *manager = nullptr; // lives on the backup thread
    FakePeer *scanner = nullptr;
    FakePeer *network = nullptr;
    BusRecorder bus;
    SignalRecorder signals_;
    QHash<QString, int> ids; // seeded folder name -> id

    QString roots() const { return dir.path() + QStringLiteral("/roots"); }
    QString root(const QString &name) const { return roots() + '/' + name; }

    void seed(const QList<Seed> &folders, const QStringList &excludePatterns = {})
    {
        MountpointDatabase db(dbPath, QStringLiteral("seed"));
        QCOMPARE(db.open().type(), int(Error::NoError));
        seedFolders(db, roots(), m_device, folders, &ids);
        seedExcludes(db, excludePatterns);
        db.close();
    }

    // Builds the manager on the backup thread, without starting it.
    void create()
    {
        backup.run([this] {
            manager = new MountpointManager(dbPath, m_device, m_user, new MountpointWorker());
            scanner = new FakePeer(Message::ScanManager);
            network = new FakePeer(Message::NetworkManager);
            manager->addSubscriber(scanner);
            manager->addSubscriber(network);
            scanner->addSubscriber(manager);
            network->addSubscriber(manager);
        });
        manager->addSubscriber(&bus);
        signals_.watch(manager);
    }
    // Starts it and waits until every folder it started is reported.
    void start()
    {
        backup.run([this] { manager->start(); });
        waitIdle();
    }
    void create_and_start()
    {
        create();
        start();
    }
    // Until no start or stop waits for its reports.
    void waitIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(call([this] { return !manager->tracker().hasPending(); }), 10000);
        QCoreApplication::processEvents();
    }
    void restart()
    {
        backup.run([this] { manager->stop(true); });
        start();
    }
    void destroy()
    {
        if (!manager)
            return;
        backup.run([this] {
            manager->stop(true);
            qDeleteAll(m_others);
            m_others.clear();
            delete manager;
            delete scanner;
            delete network;
        });
        manager = nullptr;
    }

    // Runs f on the backup thread and hands its result back.
    template<typename F>
    auto call(F f) -> decltype(f())
    {
        decltype(f()) result{};
        backup.run([&] { result = f(); });
        return result;
    }
    // The manager's slots, called as the user interface calls them.
    void add(const QString &path, const QString &name = QString())
    {
        backup.run([=] { manager->add(path, name); });
    }
    // Starts the manager and adds the folder below the roots; the network
    // manager leaves its creation on the service unanswered.
    void addUnanswered(const QString &name)
    {
        create_and_start();
        network->answerCreates = false;
        QVERIFY(QDir().mkpath(root(name)));
        add(root(name));
        QTRY_COMPARE(bus.count("1 " + name), 1);
        QTRY_VERIFY(signals_.shown.contains(name));
        ids.insert(name, signals_.shown.value(name).id);
    }
    void del(const QString &name)
    {
        Mountpoint m(name, root(name), Mountpoint::Ordinary);
        m.id = ids.value(name, -1);
        backup.run([=] { manager->del(m); });
    }

    QStringList stored() const { return storedFolders(dbPath, roots() + '/'); }

    // The live record's status, read on the backup thread.
    QString status(const QString &name)
    {
        const int id = ids.value(name, -1);
        return call([&] { return Mountpoint::statusName(manager->folder(id).status); });
    }
    Mountpoint folder(const QString &name)
    {
        const int id = ids.value(name, -1);
        return call([&] { return manager->folder(id); });
    }
    // Publishes the content as the manager of that bus type does, from the
    // backup thread.
    void publishAs(int type, std::function<std::unique_ptr<MessageContent>()> make)
    {
        backup.run([&] {
            if (!m_others.contains(type)) {
                auto *peer = new FakePeer(type);
                peer->addSubscriber(manager);
                m_others.insert(type, peer);
            }
            m_others.value(type)->send(make());
        });
    }

private:
    QHash<int, FakePeer *> m_others; // on the backup thread
    QString m_device;
    QString m_user;
};

// The request layer against the test service; its stubs need the worker.
inline bool startService(ServiceFixture &fixture)
{
    Mountpoint::registerMetaTypes();
    if (!fixture.start())
        return false;
    Mftp::start_worker();
    return true;
}

// The device listing as the service answers it, with these backup folders.
inline QByteArray deviceXml(const QStringList &folders)
{
    QByteArray xml = "<device><name>PC</name><type>WORKSTATION</type>";
    for (const QString &name : folders)
        xml += "<mountPoint><name>" + name.toUtf8() + "</name><path>/user/PC/" + name.toUtf8()
               + "</path></mountPoint>";
    return xml + "</device>";
}

// The service's answer to the listing of device "PC" of "user": these
// backup folders, or the error status.
inline void serveListing(ServiceFixture &fixture, const QStringList &folders, int status = 200)
{
    const QByteArray body = deviceXml(folders);
    fixture.service.setHandler("GET",
                               QStringLiteral("/mfs/user/PC"),
                               [body, status](const TestSupport::RecordedRequest &) {
                                   if (status != 200)
                                       return TestSupport::Reply::error(status, 500, "broken");
                                   return TestSupport::Reply::ok(body);
                               });
}

} // namespace FolderFixture

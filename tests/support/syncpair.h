#pragma once

#include "app/programrun.h"
#include "support/identityprovider.h"
#include "support/pushfeed.h"
#include "support/pushserver.h"
#include "support/serviceprocess.h"
#include "support/testservice.h"
#include "support/uploadstore.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

namespace TestSupport {

// Two copies of the program against one test service, for the sync tests:
// the service with its upload store, its push server and the feed that tells
// every change, and two homes of their own, each pointed at them (the
// development edition's port, push port and authority). A test starts the
// program in each home, lets both work, and waits until both sync folders
// and the service's tree hold the same files.
//
// The service runs in the test's process (start), or as the standalone
// service, a process of its own that a test can pause or kill
// (startStandalone); then the members that reach the in-process service
// (service, uploads, push, feed) are not to be used.
//
// Lives on the test's thread, which runs the event loop while it waits.
class SyncPair
{
public:
    // A tree by path relative to its root: files with their MD5, folders with
    // an empty value. Paths are the names' bytes, as the file system has them.
    using Snapshot = QMap<QByteArray, QByteArray>;

    SyncPair();
    ~SyncPair();

    bool start();
    // The standalone service (program: its executable) on a folder of its
    // own, with the account of the unattended set-up.
    bool startStandalone(const QString &program);

    TestService &service() { return m_service; }
    UploadStore &uploads() { return m_uploads; }
    PushServer &push() { return m_push; }
    PushFeed &feed() { return *m_feed; }
    // The standalone service; null after start.
    ServiceProcess *standalone() { return m_standalone.get(); }

    // Makes both homes devices of one account, which the service lists with
    // the devices it creates, through the unattended set-up (the program
    // must not run), and learns their sync folders and the sync area they
    // share. False, with the reason in *why, when a set-up fails or the two
    // do not share one sync area of that account.
    bool setUpClients(QString *why);
    // After setUpClients: home index's sync folder, a path in it, and the
    // service's folder both keep in step.
    QString folder(int index) const { return m_folders.at(size_t(index)); }
    QString local(int index, const QString &relative) const
    {
        return folder(index) + QLatin1Char('/') + relative;
    }
    QString remoteRoot() const { return m_remote; }
    ProgramTest::Home &home(int index) { return *m_homes.at(size_t(index)); }
    // Runs the program in home index (0 or 1) with these arguments; the run
    // ends (killed if need be) when the pair goes or the next run starts.
    ProgramTest::Run &run(int index, const QStringList &arguments = {});
    // The run of home index started last; null before the first.
    ProgramTest::Run *currentRun(int index) { return m_runs.at(size_t(index)).get(); }
    // Runs the program in home index and waits, up to waitMs, for the log's
    // next "sync started".
    bool startSync(int index, int waitMs);
    // Ends the current run of home index as a log-out does (SIGTERM) and
    // waits for it; false when there is none or it does not end.
    bool stopRun(int index);

    // The files and folders below a local folder; what the program keeps for
    // itself in a sync folder (its state file, share dotfiles, downloads in
    // progress) is left out.
    static Snapshot localSnapshot(const QString &folder);
    // The same of the service's tree below a remote folder.
    Snapshot remoteSnapshot(const QString &remoteRoot);
    // The first difference between two snapshots, in words; empty when equal.
    static QString difference(const Snapshot &one, const Snapshot &other);

    // Waits (at most timeoutMs, running the event loop) until both local
    // folders and the remote folder hold the same tree; false with the last
    // difference in *why otherwise.
    bool waitUntilEqual(const QString &localOne,
                        const QString &localOther,
                        const QString &remoteRoot,
                        int timeoutMs,
                        QString *why = nullptr);
    // The same, and then the same tree still there settleMs later: the trees
    // can agree for a moment while a copy still holds work of its own (a
    // conflict met late, a save's event held). All within timeoutMs.
    bool waitUntilSettled(const QString &localOne,
                          const QString &localOther,
                          const QString &remoteRoot,
                          int timeoutMs,
                          int settleMs,
                          QString *why = nullptr);

private:
    TestService m_service;
    UploadStore m_uploads;
    PushServer m_push;
    std::unique_ptr<PushFeed> m_feed;
    std::unique_ptr<IdentityProvider> m_provider; // of the in-process service
    std::unique_ptr<ServiceProcess> m_standalone;
    std::array<QString, 2> m_folders;
    QString m_remote;
    std::array<std::unique_ptr<ProgramTest::Home>, 2> m_homes;
    std::array<std::unique_ptr<ProgramTest::Run>, 2> m_runs;
};

} // namespace TestSupport

#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class MNetworkAccessManager;
class QTimer;
class QtSingleApplication;

namespace Mftp {
class stub;
}
namespace mauth {
class store;
}

// The configuration an installer hands the unattended set-up: Base64 of a
// JSON object {"email", "token", "device-name", "default-folders"}.
struct autosetupconfig
{
    QString email;
    QString token; // the service token: a secret, never logged
    QString devicename;
    QStringList defaultfolders; // raw entries, empty ones left out

    static autosetupconfig fromJson(const QJsonObject &object);
    // The device name, or this computer's name when none was given.
    QString deviceNameInUse() const;
    // The local folders of the recognised entries ("documents", "pictures",
    // "desktop"; letter case counts), in order.
    QStringList folderPaths() const;
    // The entries outside that table, which the set-up refuses.
    QStringList unknownFolders() const;
    // The configuration as indented JSON for the log: the token blanked.
    QByteArray toLogJson() const;
};

// The unattended set-up from the command line ("--autosetup" and a
// configuration): without the main application object and without the
// set-up wizard, it starts from empty settings (a deployment's "security/"
// keys kept) and a fresh application-data folder, signs in with the
// configuration's token, looks the account up, registers the device, adds
// the first backup folders, sets the sync folder up, marks the set-up
// completed and ends the event loop with an exit code that tells the
// installer how far it got:
//   0 done, 1 no token, 2 sync set-up, 3 sync-state file, 4 device,
//   5 account lookup, 6 sign-in configuration, 7 backup set-up,
//   8 configuration unreadable, not a JSON object or naming a default
//   folder outside the table, 9 application-data folder.
// A configuration that cannot be used changes nothing on disk. The
// configuration is the argument itself, "-" (standard input) or "@FILE" (a
// file of the user's own with mode 0600; auth/autosetupinput.h); the
// argument is blanked in the process's command line at start. Every step has
// a time limit (StepLimitMs); a step that passes it, and SIGTERM or SIGINT
// (terminate()), end the set-up with that step's failure code.
//
// Lives on the main thread, which runs its event loop; its log is the
// install log "mivrainstalllog.log" in the program's private temporary
// folder. The backup and sync set-ups are reached through the installed
// SetupHooks.
class autosetup : public QObject
{
    Q_OBJECT

public:
    autosetup();
    ~autosetup() override;

    // True while an unattended set-up runs elsewhere: its marker "is_running"
    // exists in the folder "mivraautosetup" of the program's private
    // temporary folder. A marker found is deleted (it stops one start).
    static bool is_running();
    // The path of that marker.
    static QString marker_path();
    // The install log.
    static QString log_path();

    // The time a step may take (2 minutes; a development build takes
    // "MIVRA_DEV_AUTOSETUP_STEP_MS" from its environment).
    static int stepLimitMs();

    // Starts the set-up from the application's arguments (the third is the
    // configuration), after blanking that argument in `argv`; 0 when it runs
    // and needs the event loop, else the exit code of the process.
    int start(QtSingleApplication &application, char *argv[]);
    int start(const QStringList &arguments);

public slots:
    void startcreatetoken();
    void setupaccount();
    void startsetupbackup();
    void startaddbackupfolders();
    void startsetupsync();

    void done();
    void fail(const QString &text, int code);
    // A termination request (SIGTERM, SIGINT): ends with the running step's
    // failure code.
    void terminate();

private:
    // Marks the start of a step whose failure code is `code` and restarts
    // the step's time limit; false once the set-up is ending (a late answer
    // of an earlier step starts nothing).
    bool beginStep(int code);
    void quitSoon(int code);

    std::shared_ptr<MNetworkAccessManager> m_manager;
    std::shared_ptr<Mftp::stub> m_stub;
    std::shared_ptr<mauth::store> m_store;
    std::shared_ptr<autosetupconfig> m_config;
    bool m_ending = false;
    int m_stepCode = 6; // the running step's failure code
    QTimer *m_stepLimit = nullptr;
};

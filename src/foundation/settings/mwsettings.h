#pragma once

#include "foundation/rsacrypt.h"
#include "foundation/settings/settingstypes.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

class QMutex;
class QSettings;

// The one process-wide settings store: every persistent user and device
// setting, one typed getter and one setter per key, change signals, and a few
// derived values (client id, server address, temporary directory, start with
// the system, the two hidden switches).
//
// Values live in the native-format QSettings file of the application's
// organisation and application names (the registry root
// HKEY_CURRENT_USER\Software\<organisation>\<application> of the Windows
// design, see foundation/platform/registry.h). Every write is flushed at once.
//
// Any thread may call it. One non-recursive mutex, the settings mutex, guards
// every access to the file and the cached password; setters release it
// before they emit, so a slot connected directly to a change signal may call
// any getter. The object is created by the first instance() call, from any
// thread, and is never destroyed, so it outlives every thread that uses it.
//
// The stored passwords are the Base64 text of one RSA block (RsaCrypt); the
// key pair comes from the settings "security/publickey",
// "security/privatekey" and "security/passphrase", whose defaults are the
// key pair built into the program. With those defaults anyone who can read
// the file can decrypt them: what protects them is the file's mode (0600, in
// a folder of mode 0700), kept whatever the umask.
class MWSettings : public QObject
{
    Q_OBJECT

public:
    static MWSettings *instance();
    // The file that holds the settings (the reset deletes it).
    QString storeFileName() const;

    // Start-up mode (memory only).
    StartupMode startupMode() const;
    // Emits startupModeChanged, also when the mode is unchanged.
    void setStartupMode(StartupMode mode);

    // Derived values.
    // 28 characters derived from the machine id, stable across runs; empty
    // (and logged) when the machine id cannot be read or the keys are unusable.
    QString clientId() const;
    // The edition's file-system API host; the stored "network/host" is not read.
    QString host() const;
    // Protocol "://" host [":" port] path prefix; the port appears only when it
    // is not the protocol's default.
    QString serverUrl() const;
    // True when the autostart entry starts a program in this application's
    // directory.
    bool isRunAtStartUp() const;
    // The two hidden switches, set outside the program under the organisation
    // key.
    bool updatesAllowed() const;
    bool setupWizardSwitch() const;
    // Marks the set-up incomplete when it is completed but the user name has
    // fewer than 4 characters; always true.
    bool validateSetup();

    // Keys under "network/".
    int maxDownloads() const;
    int maxUploads() const;
    qint64 downloadRate() const;
    qint64 uploadRate() const;
    int useProxy() const;
    bool useProxyAuth() const;
    QString proxyHost() const;
    int proxyPort() const;
    QString proxyUname() const;
    QString proxyPass() const;
    bool useDownloadwizardToolTip() const;

    // Keys under "locale/".
    QString devName() const;
    QString language() const;
    // The stored user name in lower case.
    QString uname() const;
    // The account password in clear text, cached after the first read.
    QString passwd() const;
    QString sid() const;

    // Keys under "setup/", "sync/", "patch/", "update/", "location/", "win/".
    bool isSetupCompleted() const;
    bool isSyncSetup() const;
    void setSyncSetup(bool setup);
    bool isSyncEnabled() const;
    void setSyncEnabled(bool enabled);
    bool isSyncSetupCompleted() const;
    // Emits syncSetupCompleted when completed is true.
    void setSyncSetupCompleted(bool completed);
    QString syncLocalLocation() const;
    void setSyncLocalLocation(const QString &location);
    // The mount folders below the sync folder the user was told are away,
    // each with the count of files told ("sync/awaytold").
    QVariantMap syncAwayTold() const;
    void setSyncAwayTold(const QVariantMap &told);
    QString syncDbPath() const;
    void setSyncDbPath(const QString &path);
    bool isPatchApplied() const;
    void setPatchApplied(bool applied);
    bool isPatchAppliedAgain() const;
    void setPatchAppliedAgain(bool applied);
    QString updateChannel() const;
    // The application-data location: 1 roaming, 2 local, 0 for anything else.
    // Decided once per process from the presence of a "db" folder in the
    // local profile folder, written to "location/appdir" and cached; takes no
    // lock. Later writes do not change the cached value.
    int appDirLocationHint() const;
    bool useDesktopScaling() const;
    void setUseDesktopScaling(bool use);

    // Keys at the root.
    bool notifyOnCompletedTransfer() const;
    bool useBytes() const;
    bool sleepManagerEnabled() const;
    bool includeHidden() const;
    bool isPaused() const;
    QString logLevel() const;
    QString lastDownloadLocation() const;

    // Tokens that older versions kept in the settings ("jth/" + name); the
    // authentication store now keeps each in a file of the data folder's "db"
    // and moves such a value there once.
    QByteArray token(const QString &name) const;
    // Stores and flushes at once.
    void setToken(const QString &name, const QByteArray &value);
    void removeToken(const QString &name);
    // Removes every stored token: the settings' values and the token files
    // (files named by a 40-digit hexadecimal name, and their temporary
    // siblings) in the data folder's "db". Holds the token-file mutex
    // throughout, so no write of the token store lands half-way through.
    void clearTokens();
    // Guards the token files in the data folder's "db": the token store's
    // reads and writes (auth/setupstorage.h) and clearTokens take it. It may
    // be held while the settings mutex is taken, never the other way round.
    static QMutex &tokenFileMutex();
    // Removes every key of the application's settings except those of the
    // named groups (for example "security", a deployment's keys).
    void clearAllExcept(const QStringList &keptGroups);
    // Removes the stored password and forgets the cached one.
    void clearPasswd();

    // The key pair for stored secrets, with the built-in pair as default.
    RsaCrypt::Keys rsaKeys() const;
    // The key the links requests present ("security/linksapikey"), with the
    // built-in key as default. A secret: never logged or shown.
    QString linksApiKey() const;
    // The OpenID client secret of the service's own customers
    // ("security/custclientsecret") and the key of the identity-realm lookup
    // ("security/realmapikey"), each with the built-in value as default.
    // Secrets: never logged or shown.
    QString custClientSecret() const;
    QString realmApiKey() const;
    // The customer-lookup key of the sign-in ("security/customerapikey"),
    // the built-in value as default. Never logged.
    QString customerApiKey() const;
    // The key the transfer statistics batches present ("security/statsapikey"),
    // the built-in value as default. Never logged.
    QString statsApiKey() const;
    // The key the crash-report uploads present ("security/crashloggerapikey"),
    // the built-in value as default. Never logged.
    QString crashLoggerApiKey() const;

signals:
    void startupModeChanged(StartupMode mode);
    void maxDownloadsChanged(int newmax);
    void maxUploadsChanged(int newmax);
    void useScheduledBackupStateChanged(bool state);
    // Carries the account password in clear text: receivers must never log
    // or show the password.
    void userInfoChanged(const QString &username, const QString &password);
    void includeHiddenChanged(bool state);
    void settingsChanged(MWSettings *settings);
    void languageChanged(const QString &language);
    void ratesChanged(MWSettings *settings);
    void uploadRateChanged(qint64 rate);
    void proxyChanged();
    void disableMivra(bool enabled);
    void pausedChanged(bool paused);
    void setupComplete();
    void syncSetupCompleted();
    void syncFolderLocationChanged(const QString &location);
    void capacityChanged(qint64 use, qint64 cap);
    void downloadRateChanged(qint64 rate);
    void shouldLogChanged(bool should);

public slots:
    // Writes "location/appdir" without the mutex and without a signal.
    void setAppDirLocationHint(AppDataLocationType hint);
    void setNotifyOnCompletedTransfer(bool notify);
    void setShouldHashOnDownload(bool should);
    void setLastDownloadLocation(const QString &path);
    void setShouldShowDownloadDialog(bool state);
    void sethasUnderstoodConcurrentTransfers(bool ohyeah);
    void setUseKiloBits(bool bytes);
    void setUseCustomUlRate(bool rate);
    void setUseCustomDlRate(bool rate);
    void setDownloadRate(qint64 rate);
    void setUploadRate(qint64 rate);
    void setBandwidthPercent(int percent);
    void setBandwidthDownloadPercent(int percent);
    void setUseDownloadwizardToolTip(bool yes);
    void setNetworkScanInterval(int value);
    void setupCompleted();
    void setupIncomplete();
    void foldersCompleted();
    void minimizedToTray();
    void restoredFromTray();
    void setHasClosed(int times);
    void setLanguage(const QString &language);
    void setUname(const QString &uname);
    // A password that cannot be encrypted (too long for one block, unusable
    // key) leaves the stored and cached password unchanged, is logged, and
    // emits nothing.
    void setPasswd(const QString &passwd);
    void setDevName(const QString &devName);
    void setExcludeUpdate(const QString &version);
    void setAdvancedNetworking(bool enabled);
    void setProtocol(const QString &protocol);
    void setIgnoreSSL(bool ignore);
    void setHost(const QString &host);
    void setPort(int port);
    void setCtxp(const QString &ctxp);
    void setVersionDownloaded(bool downloaded);
    void setToVersion(const QString &version);
    void setHasUpdated(bool has);
    void setIncludeHidden(bool state);
    void setPaused(bool paused);
    void setUseProxy(int enabled);
    void setProxyHost(const QString &hostname);
    void setProxyPort(int port);
    void setDisabled(bool enabled);
    void setUseProxyAuth(bool enabled);
    void setProxyUname(const QString &unam);
    // Like setPasswd: a password that cannot be encrypted keeps the old one.
    void setProxyPass(const QString &pass);
    void setEnabled(bool enabled);
    // (has, used)
    void setCapacity(QPair<qreal, qreal> capacity);
    void setSID(const QString &sid);
    void setMaxDownloads(int newmax);
    void setMaxUploads(int newmax);
    void setHasPurgedCacheForVersion(const QString &version);
    // Writes "runatstartup" and writes or removes the autostart entry.
    void setRunAtStartUp(bool value);
    // "ScheduledBackup/useScheduledBackup", false when unset.
    bool useScheduledBackup() const;
    void setUseScheduledBackup(bool value);
    void setHasConfirmedAlwaysScanIncomplete(int value);
    void setHasConfirmedAlwaysScanMissingMp(int value);
    void setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int value);
    void setHasConfirmedAlwaysScanMissedXTimesNoDuration(int value);
    // Memory only, no lock; emits shouldLogChanged only on a change.
    void setShouldlog(bool should);
    // Both keys in one locked step; emits userInfoChanged (u, p) only. A
    // password that cannot be encrypted changes neither key.
    void setCredentials(const QString &u, const QString &p);

private:
    MWSettings();

    static QMutex &mutex();
    friend QString temp_dir();

    // The store's file; opened per operation, with the mutex held. The first
    // call in a process makes the file 0600 and its folder 0700 (creating
    // them when missing): they hold the passwords and tokens.
    std::unique_ptr<QSettings> open() const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);

    // With the mutex held.
    RsaCrypt::Keys rawRsaKeys(const QSettings &store) const;
    QString rawPasswd(const QSettings &store) const;
    // Base64 of the encrypted text, empty when it cannot be encrypted.
    QString encryptSecret(const QSettings &store, const QString &clear) const;
    QString decryptSecret(const QSettings &store, const QString &stored) const;

    QString m_organization;
    QString m_application;
    StartupMode m_startupMode = StartupMode::Connecting; // guarded by the settings mutex
    mutable bool m_passwordCached = false;               // guarded by the settings mutex
    mutable QString m_password;                          // guarded by the settings mutex
    mutable bool m_storeMadePrivate = false; // tried already; guarded by the settings mutex
    std::atomic<bool> m_shouldLog{false};
};

// The client id of a machine number: the number in decimal, padded on the
// right with "s" to 30 characters, without its first and last character.
QString client_id_from_serial(quint32 serial);

// The program's private temporary directory: $XDG_RUNTIME_DIR/<temp dir name>
// or else $XDG_CACHE_HOME/<temp dir name>/tmp, created with mode 0700 and
// checked to belong to this user. Never empty and never a shared folder.
QString temp_dir();

// The default sync folder: the home directory and the edition's sync folder
// name.
QString default_sync_folder();
// The default sync database: the application-data directory + "/db/dlsq.db".
QString default_sync_db_path();

// The typed accessors of every plain key of the settings store: key names,
// value types and defaults are a stored format, read back by later runs
// (misspelt names included). Setters write under the settings mutex (in
// value/setValue) and emit after it is released.

#include "foundation/settings/builtinkeys.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

namespace {

// A stored count of parallel transfers; one below one (a settings file
// edited by hand: "many" reads as 0) would let no transfer run at all, and
// reads as the default.
int transferCount(const QVariant &stored, int fallback)
{
    // QVariant::toInt() gives 0 for text that is no number and for an invalid variant, so this
    // single comparison catches unreadable, zero and negative counts alike. With a fallback of 6,
    // a stored 8 gives 8, while 0 and -3 both give 6. There is no upper limit.
    const int count = stored.toInt();
    return count >= 1 ? count : fallback;
}

} // namespace

// Keys under "network/".

int MWSettings::maxDownloads() const
{
    // The 6 stands twice for two different cases: the inner one answers when the key is absent,
    // the outer one when the stored count is below one. Change both together, or the two cases get
    // different defaults.
    return transferCount(value(QStringLiteral("network/maxdownloadthreads"), 6), 6);
}

// The number is stored and announced as given; the floor of one is applied by maxDownloads() on
// reading. The old value is not compared, so the signal also goes out when nothing changed, and a
// directly connected slot that calls this setter unconditionally would recurse.
void MWSettings::setMaxDownloads(int newmax)
{
    setValue(QStringLiteral("network/maxdownloadthreads"), newmax);
    emit maxDownloadsChanged(newmax);
}

int MWSettings::maxUploads() const
{
    return transferCount(value(QStringLiteral("network/maxuploadthreads"), 2), 2);
}

void MWSettings::setMaxUploads(int newmax)
{
    setValue(QStringLiteral("network/maxuploadthreads"), newmax);
    emit maxUploadsChanged(newmax);
}

qint64 MWSettings::downloadRate() const
{
    // Both the default and the conversion are 64-bit, so a rate above 2147483647 survives the
    // round trip; an int conversion could not carry it.
    return value(QStringLiteral("network/downloadrate"), qint64(0)).toLongLong();
}

void MWSettings::setDownloadRate(qint64 rate)
{
    setValue(QStringLiteral("network/downloadrate"), rate);
    emit downloadRateChanged(rate);
}

qint64 MWSettings::uploadRate() const
{
    return value(QStringLiteral("network/uploadrate"), qint64(0)).toLongLong();
}

void MWSettings::setUploadRate(qint64 rate)
{
    setValue(QStringLiteral("network/uploadrate"), rate);
    emit ratesChanged(this);
    emit uploadRateChanged(rate);
}

int MWSettings::useProxy() const
{
    return value(QStringLiteral("network/useproxy"), 0).toInt();
}

// Of the proxy setters only this one emits proxyChanged(); those for host, port, user name and
// authentication write silently. Call it after them, so that a listener that rereads the settings
// on the signal finds the complete new set.
void MWSettings::setUseProxy(int enabled)
{
    setValue(QStringLiteral("network/useproxy"), enabled);
    emit proxyChanged();
}

bool MWSettings::useProxyAuth() const
{
    return value(QStringLiteral("network/useproxyauth"), false).toBool();
}

void MWSettings::setUseProxyAuth(bool enabled)
{
    setValue(QStringLiteral("network/useproxyauth"), enabled);
}

QString MWSettings::proxyHost() const
{
    // Without a default an absent key yields an invalid variant, which toString() turns into an
    // empty string. An unset host and a host stored as empty therefore look the same to the
    // caller.
    return value(QStringLiteral("network/proxyhost")).toString();
}

void MWSettings::setProxyHost(const QString &hostname)
{
    setValue(QStringLiteral("network/proxyhost"), hostname);
}

int MWSettings::proxyPort() const
{
    return value(QStringLiteral("network/proxyport"), 0).toInt();
}

void MWSettings::setProxyPort(int port)
{
    setValue(QStringLiteral("network/proxyport"), port);
}

QString MWSettings::proxyUname() const
{
    return value(QStringLiteral("network/proxyuname")).toString();
}

void MWSettings::setProxyUname(const QString &unam)
{
    setValue(QStringLiteral("network/proxyuname"), unam);
}

bool MWSettings::useDownloadwizardToolTip() const
{
    return value(QStringLiteral("network/showdownloadertooltip"), false).toBool();
}

void MWSettings::setUseDownloadwizardToolTip(bool yes)
{
    setValue(QStringLiteral("network/showdownloadertooltip"), yes);
}

// settingsChanged() passes only the settings object, neither the key nor the value, so a listener
// has to reread whatever it depends on. That works because the write is finished before the signal
// is emitted.
void MWSettings::setCtxp(const QString &ctxp)
{
    setValue(QStringLiteral("network/ctxp"), ctxp);
    emit settingsChanged(this);
}

void MWSettings::setPort(int port)
{
    setValue(QStringLiteral("network/port"), port);
    emit settingsChanged(this);
}

void MWSettings::setProtocol(const QString &protocol)
{
    setValue(QStringLiteral("network/protocol"), protocol);
    emit settingsChanged(this);
}

void MWSettings::setHost(const QString &host)
{
    setValue(QStringLiteral("network/host"), host);
    emit settingsChanged(this);
}

void MWSettings::setIgnoreSSL(bool ignore)
{
    setValue(QStringLiteral("network/ignoreSSL"), ignore);
    emit settingsChanged(this);
}

void MWSettings::setAdvancedNetworking(bool enabled)
{
    setValue(QStringLiteral("network/advancedNetworking"), enabled);
    emit settingsChanged(this);
}

void MWSettings::setDisabled(bool enabled)
{
    setValue(QStringLiteral("network/disabled"), enabled);
    emit settingsChanged(this);
}

// The percentage is written without a range check, so keeping it within bounds is up to the caller
// or to whoever reads the key.
void MWSettings::setBandwidthPercent(int percent)
{
    setValue(QStringLiteral("network/bandwitdh"), percent);
    emit settingsChanged(this);
}

void MWSettings::setBandwidthDownloadPercent(int percent)
{
    setValue(QStringLiteral("network/bandwitdhDownload"), percent);
    emit settingsChanged(this);
}

// Despite the parameter's name this is an on/off switch, not a rate; the rate itself lives under
// "network/downloadrate" and is not touched here. The same split holds for setUseCustomUlRate()
// and "network/uploadrate".
void MWSettings::setUseCustomDlRate(bool rate)
{
    setValue(QStringLiteral("network/customrate/d"), rate);
    emit settingsChanged(this);
}

void MWSettings::setUseCustomUlRate(bool rate)
{
    setValue(QStringLiteral("network/customrate/u"), rate);
    emit settingsChanged(this);
}

// Inside this body the parameter hides the member function value(), so reading a setting here
// would need this->value(). No signal is sent, so a changed interval is noticed only when the key
// is next read.
void MWSettings::setNetworkScanInterval(int value)
{
    setValue(QStringLiteral("network/networkscaninterval"), value);
}

void MWSettings::sethasUnderstoodConcurrentTransfers(bool ohyeah)
{
    setValue(QStringLiteral("network/multipletransfersusemoreresourcesok"), ohyeah);
}

void MWSettings::setShouldHashOnDownload(bool should)
{
    setValue(QStringLiteral("network/download/shouldHash"), should);
    emit settingsChanged(this);
}

// Keys under "locale/".

QString MWSettings::devName() const
{
    return value(QStringLiteral("locale/devname")).toString();
}

void MWSettings::setDevName(const QString &devName)
{
    setValue(QStringLiteral("locale/devname"), devName);
    emit settingsChanged(this);
}

QString MWSettings::language() const
{
    const QVariant stored = value(QStringLiteral("locale/language"));
    // The system locale decides only when nothing is stored: a name such as "de_DE" is cut to
    // "de". The test is isValid(), not isEmpty(), so a stored empty string is returned as it is.
    // The fallback is not written back, so it follows the system until a language is set.
    return stored.isValid() ? stored.toString() : QLocale::system().name().left(2);
}

void MWSettings::setLanguage(const QString &language)
{
    setValue(QStringLiteral("locale/language"), language);
    emit languageChanged(language);
}

QString MWSettings::uname() const
{
    // Lower case is applied on reading, which also covers names that were stored in mixed case.
    // Compare against the result only with lower-case text.
    return value(QStringLiteral("locale/uname")).toString().toLower();
}

void MWSettings::setUname(const QString &uname)
{
    setValue(QStringLiteral("locale/uname"), uname);
    // The signal carries the name as it was passed in, whereas uname() returns it in lower case:
    // after setUname("ABC") listeners receive "ABC" and a reader gets "abc". passwd() is evaluated
    // only after setValue() has returned, outside the mutex held for the write.
    emit userInfoChanged(uname, passwd());
    emit settingsChanged(this);
}

QString MWSettings::sid() const
{
    return value(QStringLiteral("locale/sid")).toString();
}

void MWSettings::setSID(const QString &sid)
{
    setValue(QStringLiteral("locale/sid"), sid);
    emit settingsChanged(this);
}

// Keys under "setup/", "sync/", "patch/", "update/", "win/", "folders/",
// "closedgui/", "imagecache/" and "capacity/".

bool MWSettings::isSetupCompleted() const
{
    return value(QStringLiteral("setup/completed"), false).toBool();
}

// The flag is stored before either signal, so a slot on setupComplete() already sees
// isSetupCompleted() return true. setupIncomplete() takes the flag back and sends only the general
// signal.
void MWSettings::setupCompleted()
{
    setValue(QStringLiteral("setup/completed"), true);
    emit settingsChanged(this);
    emit setupComplete();
}

void MWSettings::setupIncomplete()
{
    setValue(QStringLiteral("setup/completed"), false);
    emit settingsChanged(this);
}

void MWSettings::minimizedToTray()
{
    setValue(QStringLiteral("setup/minimized"), true);
    emit settingsChanged(this);
}

void MWSettings::restoredFromTray()
{
    setValue(QStringLiteral("setup/minimized"), false);
    emit settingsChanged(this);
}

bool MWSettings::isSyncSetup() const
{
    return value(QStringLiteral("sync/setup"), false).toBool();
}

void MWSettings::setSyncSetup(bool setup)
{
    setValue(QStringLiteral("sync/setup"), setup);
}

bool MWSettings::isSyncEnabled() const
{
    return value(QStringLiteral("sync/enabled"), false).toBool();
}

void MWSettings::setSyncEnabled(bool enabled)
{
    setValue(QStringLiteral("sync/enabled"), enabled);
}

bool MWSettings::isSyncSetupCompleted() const
{
    // "sync/setup/completed" is a separate entry from "sync/setup", although one name is a prefix
    // of the other. Setting or clearing either flag leaves the other as it was, so a full reset
    // has to write both.
    return value(QStringLiteral("sync/setup/completed"), false).toBool();
}

void MWSettings::setSyncSetupCompleted(bool completed)
{
    setValue(QStringLiteral("sync/setup/completed"), completed);
    // Only the change to completed is announced. Clearing the flag is silent, so code that must
    // react to a reset cannot rely on this signal.
    if (completed)
        emit syncSetupCompleted();
}

QString MWSettings::syncLocalLocation() const
{
    const QVariant stored = value(QStringLiteral("sync/local/location"));
    // The default folder is worked out only when no location is stored, and it is not saved. Until
    // setSyncLocalLocation() is called, each read computes it afresh.
    return stored.isValid() ? stored.toString() : default_sync_folder();
}

void MWSettings::setSyncLocalLocation(const QString &location)
{
    setValue(QStringLiteral("sync/local/location"), location);
    emit syncFolderLocationChanged(location);
}

QVariantMap MWSettings::syncAwayTold() const
{
    return value(QStringLiteral("sync/awaytold")).toMap();
}

// The map is stored as one value and replaces the previous one entirely. To add an entry, read
// syncAwayTold(), insert into the copy and pass the whole map back; an absent key reads as an
// empty map.
void MWSettings::setSyncAwayTold(const QVariantMap &told)
{
    setValue(QStringLiteral("sync/awaytold"), told);
}

QString MWSettings::syncDbPath() const
{
    // The default asks for the application-data directory, which reads the
    // location hint: computed after the mutex is released.
    const QVariant stored = value(QStringLiteral("sync/dbpath"));
    return stored.isValid() ? stored.toString() : default_sync_db_path();
}

void MWSettings::setSyncDbPath(const QString &path)
{
    setValue(QStringLiteral("sync/dbpath"), path);
}

bool MWSettings::isPatchApplied() const
{
    return value(QStringLiteral("patch/applied"), false).toBool();
}

void MWSettings::setPatchApplied(bool applied)
{
    setValue(QStringLiteral("patch/applied"), applied);
}

bool MWSettings::isPatchAppliedAgain() const
{
    return value(QStringLiteral("patch/applied_again"), false).toBool();
}

void MWSettings::setPatchAppliedAgain(bool applied)
{
    setValue(QStringLiteral("patch/applied_again"), applied);
}

QString MWSettings::updateChannel() const
{
    return value(QStringLiteral("update/channel"), QStringLiteral("2018")).toString();
}

bool MWSettings::useDesktopScaling() const
{
    return value(QStringLiteral("win/use_desktop_scaling"), true).toBool();
}

void MWSettings::setUseDesktopScaling(bool use)
{
    setValue(QStringLiteral("win/use_desktop_scaling"), use);
}

// This accessor can only set the flag, so calling it repeatedly has no further effect on the
// store, though the signal is sent each time.
void MWSettings::foldersCompleted()
{
    setValue(QStringLiteral("folders/completed"), true);
    emit settingsChanged(this);
}

// The total is stored, not added to: the caller does the counting and passes the new number.
void MWSettings::setHasClosed(int times)
{
    setValue(QStringLiteral("closedgui/times"), times);
    emit settingsChanged(this);
}

void MWSettings::setHasPurgedCacheForVersion(const QString &version)
{
    setValue(QStringLiteral("imagecache/version"), version);
}

// The pair holds the total first and the used amount second. Both are written in one locked
// section, so that no other holder of the mutex can read a new total beside an old used amount.
void MWSettings::setCapacity(QPair<qreal, qreal> capacity)
{
    {
        QMutexLocker locker(&mutex());
        // The store is written directly because MWSettings::setValue() takes the mutex itself, and
        // it is already held here. The inner block ends before the signals, so directly connected
        // slots can call the accessors.
        const auto store = open();
        store->setValue(QStringLiteral("capacity/has"), capacity.first);
        store->setValue(QStringLiteral("capacity/used"), capacity.second);
    }
    emit settingsChanged(this);
    // The signal's arguments are in the opposite order to the pair, used before total, and lose
    // their fractions. A capacity of (100.0, 25.5) is stored with its fraction but announced as
    // (25, 100).
    emit capacityChanged(static_cast<qint64>(capacity.second), static_cast<qint64>(capacity.first));
}

// Keys under "security/": secrets the program used to carry as constants,
// whose built-in values stay the defaults. Never logged or shown.

QString MWSettings::custClientSecret() const
{
    const QString stored = value(QStringLiteral("security/custclientsecret")).toString();
    // An empty stored value counts as unset here, unlike in language() or syncDbPath(), where only
    // an absent key does. Storing an empty string thus brings the built-in value back; the other
    // keys of this group follow the same rule.
    return stored.isEmpty() ? QStringLiteral("5e0b7d21-96fa-4c38-a0d4-7f1e93b26c58") : stored;
}

QString MWSettings::realmApiKey() const
{
    const QString stored = value(QStringLiteral("security/realmapikey")).toString();
    return stored.isEmpty() ? QStringLiteral("VRESNALT") : stored;
}

QString MWSettings::customerApiKey() const
{
    const QString stored = value(QStringLiteral("security/customerapikey")).toString();
    return stored.isEmpty() ? builtin_customer_api_key() : stored;
}

// A free function, so the default can be had without a settings object. It ignores the store: code
// that must honour a stored override has to call customerApiKey().
QString builtin_customer_api_key()
{
    return QStringLiteral("K7QM2XW9RT4HB8NC3VJ6PL5DZ1FG0YSA2E7U");
}

QString MWSettings::statsApiKey() const
{
    const QString stored = value(QStringLiteral("security/statsapikey")).toString();
    return stored.isEmpty() ? QStringLiteral("T4sR8kW2nQ7vL1mZ6xHc") : stored;
}

QString MWSettings::crashLoggerApiKey() const
{
    const QString stored = value(QStringLiteral("security/crashloggerapikey")).toString();
    return stored.isEmpty() ? QStringLiteral("Hq7Zr2LmX9wBn4TdK6vYc3PsJ8fGa1Ue") : stored;
}

// Keys under "ScheduledBackup/".

bool MWSettings::useScheduledBackup() const
{
    return value(QStringLiteral("ScheduledBackup/useScheduledBackup"), false).toBool();
}

void MWSettings::setUseScheduledBackup(bool value)
{
    setValue(QStringLiteral("ScheduledBackup/useScheduledBackup"), value);
    emit useScheduledBackupStateChanged(value);
}

// The value is kept as an int, not a bool, so states beyond 0 and 1 survive storage. The three
// setters below do the same, and none of them emits a signal.
void MWSettings::setHasConfirmedAlwaysScanIncomplete(int value)
{
    setValue(QStringLiteral("ScheduledBackup/ScanWhenIncompleteSchedule"), value);
}

void MWSettings::setHasConfirmedAlwaysScanMissedXTimesNoDuration(int value)
{
    setValue(QStringLiteral("ScheduledBackup/ScanWhenMissedXTimes"), value);
}

void MWSettings::setHasConfirmedAlwaysScanMissingMp(int value)
{
    setValue(QStringLiteral("ScheduledBackup/ScanMissingFolderReappeared"), value);
}

void MWSettings::setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int value)
{
    setValue(QStringLiteral("ScheduledBackup/ScanNewFolderWhileScheduled"), value);
}

// Keys at the root.

bool MWSettings::notifyOnCompletedTransfer() const
{
    return value(QStringLiteral("notifyOnCompletedTransfer"), true).toBool();
}

void MWSettings::setNotifyOnCompletedTransfer(bool notify)
{
    setValue(QStringLiteral("notifyOnCompletedTransfer"), notify);
}

bool MWSettings::useBytes() const
{
    return value(QStringLiteral("useBytes"), true).toBool();
}

// The argument is stored under "useBytes" without being inverted: true makes useBytes() return
// true, so a caller wanting bits passes false.
void MWSettings::setUseKiloBits(bool bytes)
{
    setValue(QStringLiteral("useBytes"), bytes);
    emit settingsChanged(this);
}

bool MWSettings::sleepManagerEnabled() const
{
    return value(QStringLiteral("sleepManagerEnabled"), true).toBool();
}

bool MWSettings::includeHidden() const
{
    return value(QStringLiteral("includeHidden"), false).toBool();
}

void MWSettings::setIncludeHidden(bool state)
{
    setValue(QStringLiteral("includeHidden"), state);
    emit includeHiddenChanged(state);
}

bool MWSettings::isPaused() const
{
    return value(QStringLiteral("ispaused"), false).toBool();
}

// The flag and the time of the pause are written under one lock, so that no other holder of the
// mutex sees the pause without its time. Resuming leaves "whenpaused" in place; it is meaningful
// only together with a true "ispaused". Pausing again while paused overwrites the time with the
// current one, in whole seconds since the epoch.
void MWSettings::setPaused(bool paused)
{
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        store->setValue(QStringLiteral("ispaused"), paused);
        if (paused)
            store->setValue(QStringLiteral("whenpaused"), QDateTime::currentSecsSinceEpoch());
    }
    emit pausedChanged(paused);
}

QString MWSettings::logLevel() const
{
    return value(QStringLiteral("loglevel"), QStringLiteral("DEBUG")).toString();
}

QString MWSettings::lastDownloadLocation() const
{
    return value(QStringLiteral("lastDownloadLocation"), QDir::homePath()).toString();
}

void MWSettings::setLastDownloadLocation(const QString &path)
{
    setValue(QStringLiteral("lastDownloadLocation"), path);
    emit settingsChanged(this);
}

void MWSettings::setEnabled(bool enabled)
{
    setValue(QStringLiteral("enabled"), enabled);
    emit disableMivra(enabled);
    emit settingsChanged(this);
}

// Only one version is remembered: each call replaces the one excluded before.
void MWSettings::setExcludeUpdate(const QString &version)
{
    setValue(QStringLiteral("excludeUpdate"), version);
    emit settingsChanged(this);
}

void MWSettings::setHasUpdated(bool has)
{
    setValue(QStringLiteral("hasUpdated"), has);
    emit settingsChanged(this);
}

void MWSettings::setToVersion(const QString &version)
{
    setValue(QStringLiteral("toVersion"), version);
    emit settingsChanged(this);
}

void MWSettings::setVersionDownloaded(bool downloaded)
{
    setValue(QStringLiteral("newVersionDownloaded"), downloaded);
    emit settingsChanged(this);
}

void MWSettings::setShouldShowDownloadDialog(bool state)
{
    setValue(QStringLiteral("shouldShowDownloadDialog"), state);
    emit settingsChanged(this);
}

// Every key of the settings catalogue: its default, its stored name and
// type, the getter's reading of it, and the signals a write emits (twice,
// since a write of an unchanged value emits again).

#include "foundation/appdata.h"
#include "foundation/platform/registry.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "signalrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTest>

#include <functional>

namespace {

using Getter = std::function<QVariant(MWSettings *)>;
using Setter = std::function<void(MWSettings *)>;

// Stands for the Base64 text of one encrypted block in the stored column.
const QString Encrypted = QStringLiteral("<encrypted>");

// One entry of the table that key() works through. The default is compared on an emptied store,
// then the setter runs twice, then the stored values and the read-back are compared. A row without
// a getter skips both readings, and a row without a setter ends after the default.
struct Row
{
    // Names the test row as well. It is not always a key of the file: "setup/completed
    // (incomplete)" and "locale/uname+passwd" are only labels, and the keys that are looked up
    // stand in "stored".
    QString key;
    Getter getter; // null: nothing reads the key
    // Compared only when there is a getter, so the rows without one leave it as {}.
    QVariant defaultValue;
    // Null for a value that is only read here: update/channel, sleepManagerEnabled and loglevel.
    Setter setter;
    QList<QPair<QString, QVariant>> stored; // key and value in the file after the write
    QVariant readBack;                      // what the getter returns after the write
    QStringList emitted;                    // signals of one write, in order
};

// Wraps a const member getter so that getters of different return types fit one table. T is
// deduced from the getter, so the variant holds the type the getter returns, and the rows give
// their expected values in a matching type, such as qint64(0) for the rates.
template<typename T>
Getter get(T (MWSettings::*getter)() const)
{
    return [getter](MWSettings *s) {
        return QVariant::fromValue((s->*getter)());
    };
}

// Builds the whole table at once. Defaults that depend on the machine (home folder, system locale,
// application data folder) are worked out here and not when a row runs, so whatever they depend on
// must be set up before this call.
QVector<Row> catalogue()
{
    // Signals are compared as text, the name followed by its arguments in brackets, as in
    // "maxDownloadsChanged(9)". Most rows that expect the general change signal share this string.
    const QString changed = QStringLiteral("settingsChanged(this)");
    const QString home = QDir::homePath();
    QVector<Row> rows;
    // Shorthand for a value that is the same in the setter's argument, in the file and in the
    // getter's result. A row where these differ (encrypted, put in lower case, several keys, or a
    // label in place of the key) has to be appended in full.
    auto plain = [&rows](const QString &key,
                         Getter getter,
                         const QVariant &def,
                         Setter setter,
                         const QVariant &written,
                         const QStringList &emitted) {
        // "written" is used twice, as the stored value and as the read-back. For a row without a
        // getter the second use has no effect.
        rows.append({key, getter, def, setter, {{key, written}}, written, emitted});
    };

    // network/
    plain(QStringLiteral("network/ctxp"),
          nullptr,
          {},
          [](MWSettings *s) { s->setCtxp(QStringLiteral("/x")); },
          QStringLiteral("/x"),
          {changed});
    plain(QStringLiteral("network/port"),
          nullptr,
          {},
          [](MWSettings *s) { s->setPort(8443); },
          8443,
          {changed});
    plain(QStringLiteral("network/protocol"),
          nullptr,
          {},
          [](MWSettings *s) { s->setProtocol(QStringLiteral("http")); },
          QStringLiteral("http"),
          {changed});
    plain(QStringLiteral("network/host"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHost(QStringLiteral("h.example")); },
          QStringLiteral("h.example"),
          {changed});
    // The default of 6 is also what the getter falls back to for an unusable stored count;
    // unconvertibleValues() checks that with the same number, so the two must change together.
    plain(QStringLiteral("network/maxdownloadthreads"),
          get(&MWSettings::maxDownloads),
          6,
          [](MWSettings *s) { s->setMaxDownloads(9); },
          9,
          {QStringLiteral("maxDownloadsChanged(9)")});
    plain(QStringLiteral("network/maxuploadthreads"),
          get(&MWSettings::maxUploads),
          2,
          [](MWSettings *s) { s->setMaxUploads(4); },
          4,
          {QStringLiteral("maxUploadsChanged(4)")});
    // The value is above the 32-bit range on purpose: cut to 32 bits, 5000000000 would come back
    // as 705032704, and the signal text, the file and the getter would all show it.
    plain(QStringLiteral("network/downloadrate"),
          get(&MWSettings::downloadRate),
          qint64(0),
          [](MWSettings *s) { s->setDownloadRate(5000000000LL); },
          qint64(5000000000LL),
          {QStringLiteral("downloadRateChanged(5000000000)")});
    // Unlike the download rate, this setter emits two signals, and the general one comes first.
    // The lists are compared in order, so swapping the two emits fails the row.
    plain(QStringLiteral("network/uploadrate"),
          get(&MWSettings::uploadRate),
          qint64(0),
          [](MWSettings *s) { s->setUploadRate(6000000000LL); },
          qint64(6000000000LL),
          {QStringLiteral("ratesChanged(this)"), QStringLiteral("uploadRateChanged(6000000000)")});
    // A number and not a flag: the 2 must survive the way to the file and back, which it would not
    // if any step treated the value as a bool.
    plain(QStringLiteral("network/useproxy"),
          get(&MWSettings::useProxy),
          0,
          [](MWSettings *s) { s->setUseProxy(2); },
          2,
          {QStringLiteral("proxyChanged()")});
    // An empty signal list is an expectation too: the row fails if the setter starts to emit one
    // of the recorded signals.
    plain(QStringLiteral("network/useproxyauth"),
          get(&MWSettings::useProxyAuth),
          false,
          [](MWSettings *s) { s->setUseProxyAuth(true); },
          true,
          {});
    plain(QStringLiteral("network/proxyhost"),
          get(&MWSettings::proxyHost),
          QString(),
          [](MWSettings *s) { s->setProxyHost(QStringLiteral("proxy.lan")); },
          QStringLiteral("proxy.lan"),
          {});
    plain(QStringLiteral("network/proxyport"),
          get(&MWSettings::proxyPort),
          0,
          [](MWSettings *s) { s->setProxyPort(3128); },
          3128,
          {});
    plain(QStringLiteral("network/proxyuname"),
          get(&MWSettings::proxyUname),
          QString(),
          [](MWSettings *s) { s->setProxyUname(QStringLiteral("Bob")); },
          QStringLiteral("Bob"),
          {});
    // Appended in full because the file and the getter differ: the file has to hold the encrypted
    // text, while the getter gives back the plain password.
    rows.append({QStringLiteral("network/proxypasswd"),
                 get(&MWSettings::proxyPass),
                 QString(),
                 [](MWSettings *s) { s->setProxyPass(QStringLiteral("pr0xy")); },
                 {{QStringLiteral("network/proxypasswd"), Encrypted}},
                 QStringLiteral("pr0xy"),
                 {}});
    plain(QStringLiteral("network/showdownloadertooltip"),
          get(&MWSettings::useDownloadwizardToolTip),
          false,
          [](MWSettings *s) { s->setUseDownloadwizardToolTip(true); },
          true,
          {});
    plain(QStringLiteral("network/ignoreSSL"),
          nullptr,
          {},
          [](MWSettings *s) { s->setIgnoreSSL(true); },
          true,
          {changed});
    plain(QStringLiteral("network/advancedNetworking"),
          nullptr,
          {},
          [](MWSettings *s) { s->setAdvancedNetworking(true); },
          true,
          {changed});
    plain(QStringLiteral("network/disabled"),
          nullptr,
          {},
          [](MWSettings *s) { s->setDisabled(true); },
          true,
          {changed});
    // The spelling of this key and the next is part of the stored format. If a setter wrote under
    // another spelling, file.contains() in key() would fail for the row.
    plain(QStringLiteral("network/bandwitdh"),
          nullptr,
          {},
          [](MWSettings *s) { s->setBandwidthPercent(70); },
          70,
          {changed});
    plain(QStringLiteral("network/bandwitdhDownload"),
          nullptr,
          {},
          [](MWSettings *s) { s->setBandwidthDownloadPercent(30); },
          30,
          {changed});
    plain(QStringLiteral("network/customrate/d"),
          nullptr,
          {},
          [](MWSettings *s) { s->setUseCustomDlRate(true); },
          true,
          {changed});
    plain(QStringLiteral("network/customrate/u"),
          nullptr,
          {},
          [](MWSettings *s) { s->setUseCustomUlRate(true); },
          true,
          {changed});
    plain(QStringLiteral("network/networkscaninterval"),
          nullptr,
          {},
          [](MWSettings *s) { s->setNetworkScanInterval(15); },
          15,
          {});
    plain(QStringLiteral("network/multipletransfersusemoreresourcesok"),
          nullptr,
          {},
          [](MWSettings *s) { s->sethasUnderstoodConcurrentTransfers(true); },
          true,
          {});
    plain(QStringLiteral("network/download/shouldHash"),
          nullptr,
          {},
          [](MWSettings *s) { s->setShouldHashOnDownload(true); },
          true,
          {changed});

    // locale/
    plain(QStringLiteral("locale/devname"),
          get(&MWSettings::devName),
          QString(),
          [](MWSettings *s) { s->setDevName(QStringLiteral("Desk")); },
          QStringLiteral("Desk"),
          {changed});
    // The default is the first two characters of the system locale's name, so "de_DE" gives "de".
    // On a machine whose locale already starts with "nb" the default and the written value are
    // equal, which does no harm because the signal is expected for an unchanged value too.
    plain(QStringLiteral("locale/language"),
          get(&MWSettings::language),
          QLocale::system().name().left(2),
          [](MWSettings *s) { s->setLanguage(QStringLiteral("nb")); },
          QStringLiteral("nb"),
          {QStringLiteral("languageChanged(nb)")});
    // The user name is stored as given and read in lower case; the signal
    // carries it unchanged with the current (empty) password.
    rows.append({QStringLiteral("locale/uname"),
                 get(&MWSettings::uname),
                 QString(),
                 [](MWSettings *s) { s->setUname(QStringLiteral("MiXed@Case")); },
                 {{QStringLiteral("locale/uname"), QStringLiteral("MiXed@Case")}},
                 QStringLiteral("mixed@case"),
                 {QStringLiteral("userInfoChanged(MiXed@Case,)"), changed}});
    // The signal carries the plain password after an empty user name. The name is empty because
    // init() removed whatever an earlier row had stored; without that, "Ann" or "MiXed@Case" could
    // turn up before the comma.
    rows.append({QStringLiteral("locale/passwd"),
                 get(&MWSettings::passwd),
                 QString(),
                 [](MWSettings *s) { s->setPasswd(QStringLiteral("s3cret")); },
                 {{QStringLiteral("locale/passwd"), Encrypted}},
                 QStringLiteral("s3cret"),
                 {QStringLiteral("userInfoChanged(,s3cret)"), changed}});
    // Writes name and password in one call and so emits userInfoChanged once, with both new
    // values, and no settingsChanged, where setUname() and setPasswd() emit both signals. The
    // getter covers the password only; the name is checked through its stored value.
    rows.append(
        {QStringLiteral("locale/uname+passwd"),
         get(&MWSettings::passwd),
         QString(),
         [](MWSettings *s) { s->setCredentials(QStringLiteral("Ann"), QStringLiteral("pw")); },
         {{QStringLiteral("locale/uname"), QStringLiteral("Ann")},
          {QStringLiteral("locale/passwd"), Encrypted}},
         QStringLiteral("pw"),
         {QStringLiteral("userInfoChanged(Ann,pw)")}});
    plain(QStringLiteral("locale/sid"),
          get(&MWSettings::sid),
          QString(),
          [](MWSettings *s) { s->setSID(QStringLiteral("sid-1")); },
          QStringLiteral("sid-1"),
          {changed});

    // setup/, sync/, patch/, update/, location/, win/, folders/, closedgui/,
    // imagecache/, capacity/
    plain(QStringLiteral("setup/completed"),
          get(&MWSettings::isSetupCompleted),
          false,
          [](MWSettings *s) { s->setupCompleted(); },
          true,
          {changed, QStringLiteral("setupComplete()")});
    // The false must be written out and not merely implied by a missing key: the getter would
    // return false either way, but key() also requires the key to be present in the file. No
    // setupComplete() may follow here.
    rows.append({QStringLiteral("setup/completed (incomplete)"),
                 get(&MWSettings::isSetupCompleted),
                 false,
                 [](MWSettings *s) { s->setupIncomplete(); },
                 {{QStringLiteral("setup/completed"), false}},
                 false,
                 {changed}});
    plain(QStringLiteral("setup/minimized"),
          nullptr,
          {},
          [](MWSettings *s) { s->minimizedToTray(); },
          true,
          {changed});
    // Shares its key with the row above: minimizing stores true, restoring stores false. With no
    // getter, the file is the only place where the two calls can be told apart.
    rows.append({QStringLiteral("setup/minimized (restored)"),
                 nullptr,
                 {},
                 [](MWSettings *s) { s->restoredFromTray(); },
                 {{QStringLiteral("setup/minimized"), false}},
                 {},
                 {changed}});
    plain(QStringLiteral("sync/setup"),
          get(&MWSettings::isSyncSetup),
          false,
          [](MWSettings *s) { s->setSyncSetup(true); },
          true,
          {});
    plain(QStringLiteral("sync/enabled"),
          get(&MWSettings::isSyncEnabled),
          false,
          [](MWSettings *s) { s->setSyncEnabled(true); },
          true,
          {});
    plain(QStringLiteral("sync/setup/completed"),
          get(&MWSettings::isSyncSetupCompleted),
          false,
          [](MWSettings *s) { s->setSyncSetupCompleted(true); },
          true,
          {QStringLiteral("syncSetupCompleted()")});
    // The signal has no argument, so it can only mean "completed". Storing false must therefore
    // stay silent, while storing true emits it.
    rows.append({QStringLiteral("sync/setup/completed (false)"),
                 get(&MWSettings::isSyncSetupCompleted),
                 false,
                 [](MWSettings *s) { s->setSyncSetupCompleted(false); },
                 {{QStringLiteral("sync/setup/completed"), false}},
                 false,
                 {}});
    // The default is a fixed folder name below the home folder. "home" was read when the table was
    // built, so HOME must not change between that moment and this row.
    plain(QStringLiteral("sync/local/location"),
          get(&MWSettings::syncLocalLocation),
          home + QStringLiteral("/Quelmo Cloud"),
          [](MWSettings *s) { s->setSyncLocalLocation(QStringLiteral("/data/sync")); },
          QStringLiteral("/data/sync"),
          {QStringLiteral("syncFolderLocationChanged(/data/sync)")});
    // The key has a space and a letter outside ASCII, so the stored form of the map must carry
    // both. The setter below captures the map by value, because this local is gone when
    // catalogue() returns and the setters run only later.
    const QVariantMap told{{QStringLiteral("/data/sync/Fotos \u00f6"), qint64(7)}};
    plain(QStringLiteral("sync/awaytold"),
          get(&MWSettings::syncAwayTold),
          QVariantMap(),
          [told](MWSettings *s) { s->setSyncAwayTold(told); },
          told,
          {});
    plain(QStringLiteral("sync/dbpath"),
          get(&MWSettings::syncDbPath),
          roaming_app_data_path() + QStringLiteral("/db/dlsq.db"),
          [](MWSettings *s) { s->setSyncDbPath(QStringLiteral("/data/x.db")); },
          QStringLiteral("/data/x.db"),
          {});
    plain(QStringLiteral("patch/applied"),
          get(&MWSettings::isPatchApplied),
          false,
          [](MWSettings *s) { s->setPatchApplied(true); },
          true,
          {});
    plain(QStringLiteral("patch/applied_again"),
          get(&MWSettings::isPatchAppliedAgain),
          false,
          [](MWSettings *s) { s->setPatchAppliedAgain(true); },
          true,
          {});
    // No setter, so key() compares the default and returns; the empty lists after it are never
    // looked at.
    rows.append({QStringLiteral("update/channel"),
                 get(&MWSettings::updateChannel),
                 QStringLiteral("2018"),
                 nullptr,
                 {},
                 {},
                 {}});
    // The hint's getter is cached for the process (its own test covers it);
    // the setter writes without a signal.
    rows.append({QStringLiteral("location/appdir"),
                 nullptr,
                 {},
                 [](MWSettings *s) { s->setAppDirLocationHint(AppDataLocationType::Local); },
                 {{QStringLiteral("location/appdir"), 2}},
                 {},
                 {}});
    // The default is true, so false is written. Had the row written true, the read-back could not
    // tell the stored value from the default.
    plain(QStringLiteral("win/use_desktop_scaling"),
          get(&MWSettings::useDesktopScaling),
          true,
          [](MWSettings *s) { s->setUseDesktopScaling(false); },
          false,
          {});
    plain(QStringLiteral("folders/completed"),
          nullptr,
          {},
          [](MWSettings *s) { s->foldersCompleted(); },
          true,
          {changed});
    plain(QStringLiteral("closedgui/times"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasClosed(3); },
          3,
          {changed});
    plain(QStringLiteral("imagecache/version"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasPurgedCacheForVersion(QStringLiteral("3.2")); },
          QStringLiteral("3.2"),
          {});
    // The pair and the signal have opposite orders. The first number of the pair goes to
    // capacity/has and the second to capacity/used, but the signal names the used amount first:
    // (1000, 250) is announced as capacityChanged(250,1000).
    rows.append(
        {QStringLiteral("capacity/has+used"),
         nullptr,
         {},
         [](MWSettings *s) { s->setCapacity(qMakePair(1000.0, 250.0)); },
         {{QStringLiteral("capacity/has"), 1000.0}, {QStringLiteral("capacity/used"), 250.0}},
         {},
         {changed, QStringLiteral("capacityChanged(250,1000)")}});

    // ScheduledBackup/
    plain(QStringLiteral("ScheduledBackup/useScheduledBackup"),
          nullptr,
          {},
          [](MWSettings *s) { s->setUseScheduledBackup(true); },
          true,
          {QStringLiteral("useScheduledBackupStateChanged(true)")});
    // This key and the next three store a number and not a bool. Each row starts from an emptied
    // store, so a setter that wrote under a neighbour's key would fail at file.contains().
    plain(QStringLiteral("ScheduledBackup/ScanWhenIncompleteSchedule"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasConfirmedAlwaysScanIncomplete(1); },
          1,
          {});
    plain(QStringLiteral("ScheduledBackup/ScanWhenMissedXTimes"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasConfirmedAlwaysScanMissedXTimesNoDuration(2); },
          2,
          {});
    plain(QStringLiteral("ScheduledBackup/ScanMissingFolderReappeared"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasConfirmedAlwaysScanMissingMp(3); },
          3,
          {});
    plain(QStringLiteral("ScheduledBackup/ScanNewFolderWhileScheduled"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasConfirmedAlwaysScanNewMountpointWhileScheduled(4); },
          4,
          {});

    // Root keys
    plain(QStringLiteral("notifyOnCompletedTransfer"),
          get(&MWSettings::notifyOnCompletedTransfer),
          true,
          [](MWSettings *s) { s->setNotifyOnCompletedTransfer(false); },
          false,
          {});
    // Getter and setter have different names but work on one value without reversing it:
    // setUseKiloBits(false) stores false, and useBytes() then returns false. Adding a negation on
    // either side would flip the setting for files already written.
    plain(QStringLiteral("useBytes"),
          get(&MWSettings::useBytes),
          true,
          [](MWSettings *s) { s->setUseKiloBits(false); },
          false,
          {changed});
    rows.append({QStringLiteral("sleepManagerEnabled"),
                 get(&MWSettings::sleepManagerEnabled),
                 true,
                 nullptr,
                 {},
                 {},
                 {}});
    plain(QStringLiteral("includeHidden"),
          get(&MWSettings::includeHidden),
          false,
          [](MWSettings *s) { s->setIncludeHidden(true); },
          true,
          {QStringLiteral("includeHiddenChanged(true)")});
    // Pausing touches a second key, which holds a time and so cannot be given as a fixed value
    // here; whenPaused() checks it.
    plain(QStringLiteral("ispaused"),
          get(&MWSettings::isPaused),
          false,
          [](MWSettings *s) { s->setPaused(true); },
          true,
          {QStringLiteral("pausedChanged(true)")});
    rows.append({QStringLiteral("loglevel"),
                 get(&MWSettings::logLevel),
                 QStringLiteral("DEBUG"),
                 nullptr,
                 {},
                 {},
                 {}});
    plain(QStringLiteral("lastDownloadLocation"),
          get(&MWSettings::lastDownloadLocation),
          home,
          [](MWSettings *s) { s->setLastDownloadLocation(QStringLiteral("/data/dl")); },
          QStringLiteral("/data/dl"),
          {changed});
    // The first signal passes on the setter's own argument, so disabling the program arrives as
    // false and not as true. It is emitted before the general change signal.
    plain(QStringLiteral("enabled"),
          nullptr,
          {},
          [](MWSettings *s) { s->setEnabled(false); },
          false,
          {QStringLiteral("disableMivra(false)"), changed});
    plain(QStringLiteral("excludeUpdate"),
          nullptr,
          {},
          [](MWSettings *s) { s->setExcludeUpdate(QStringLiteral("3.3.0")); },
          QStringLiteral("3.3.0"),
          {changed});
    plain(QStringLiteral("hasUpdated"),
          nullptr,
          {},
          [](MWSettings *s) { s->setHasUpdated(true); },
          true,
          {changed});
    plain(QStringLiteral("toVersion"),
          nullptr,
          {},
          [](MWSettings *s) { s->setToVersion(QStringLiteral("3.4.0")); },
          QStringLiteral("3.4.0"),
          {changed});
    plain(QStringLiteral("newVersionDownloaded"),
          nullptr,
          {},
          [](MWSettings *s) { s->setVersionDownloaded(true); },
          true,
          {changed});
    plain(QStringLiteral("shouldShowDownloadDialog"),
          nullptr,
          {},
          [](MWSettings *s) { s->setShouldShowDownloadDialog(true); },
          true,
          {changed});
    plain(QStringLiteral("runatstartup"),
          nullptr,
          {},
          [](MWSettings *s) { s->setRunAtStartUp(false); },
          false,
          {changed});
    // The key is the token's name below "jth/". The getter is a lambda because token() takes an
    // argument, which get() cannot wrap. The value starts with two control bytes to show that
    // bytes which are not text survive the file; the length of 7 is those two and the five
    // letters.
    rows.append(
        {QStringLiteral("jth/name"),
         [](MWSettings *s) { return QVariant(s->token(QStringLiteral("name"))); },
         QByteArray(),
         [](MWSettings *s) { s->setToken(QStringLiteral("name"), QByteArray("\x01\x02token", 7)); },
         {{QStringLiteral("jth/name"), QByteArray("\x01\x02token", 7)}},
         QByteArray("\x01\x02token", 7),
         {}});
    return rows;
}

} // namespace

// initTestCase() builds the table once, key_data() turns each entry into a test row, and key()
// runs the row. init() comes before each row and each other test, so all of them start from an
// empty store although they work on the shared MWSettings::instance(). The last two tests cover
// what one row cannot express: a second key written along with the first, and stored values of the
// wrong type.
class TestSettingsCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void key_data();
    void key();
    void whenPaused();
    void unconvertibleValues();

private:
    // Filled once and not changed afterwards, so key() can refer to an entry by its index and hold
    // a reference to it.
    QVector<Row> m_rows;
};

// The names come first because the QSettings objects of these tests find their file through them,
// and because catalogue() already asks for application paths while it builds the defaults.
void TestSettingsCatalogue::initTestCase()
{
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
    m_rows = catalogue();
}

// Qt Test calls this before each data row too. Removing the key empties the store, and the
// password is cleared in a call of its own. The rows rely on both: "locale/uname+passwd" expects
// an empty password as its default although the row before it stored "s3cret".
void TestSettingsCatalogue::init()
{
    QVERIFY(Registry::removeKey(Registry::applicationKey()));
    MWSettings::instance()->clearPasswd();
}

void TestSettingsCatalogue::key_data()
{
    // Only the index travels through the test data. A Row holds function objects and would need to
    // be a registered meta type to be a column itself.
    QTest::addColumn<int>("row");
    for (int i = 0; i < m_rows.size(); ++i)
        QTest::newRow(qPrintable(m_rows.at(i).key)) << i;
}

void TestSettingsCatalogue::key()
{
    QFETCH(int, row);
    const Row &entry = m_rows.at(row);
    MWSettings *settings = MWSettings::instance();

    // Must come before the setter: only now is the store still empty, so that the getter has
    // nothing but its default to return.
    if (entry.getter)
        QCOMPARE(entry.getter(settings), entry.defaultValue);
    if (!entry.setter)
        return;

    // Made after the default was read, so that only the setter's signals are recorded.
    SignalRecorder recorder(settings);
    entry.setter(settings);
    // Taking the records must also empty the recorder. Otherwise the second comparison would see
    // the signals of both writes.
    QCOMPARE(recorder.takeRecords(), entry.emitted);
    // The same value again: every signal fires again.
    entry.setter(settings);
    QCOMPARE(recorder.takeRecords(), entry.emitted);

    // What a later run reads from the file, through a settings object of its own.
    QSettings file(QSettings::NativeFormat,
                   QSettings::UserScope,
                   QCoreApplication::organizationName(),
                   QCoreApplication::applicationName());
    // The presence of the key is checked first, since value() on a missing key gives an invalid
    // variant, and converting that would hide the real cause. The key is the failure message,
    // which matters for rows with two keys.
    for (const auto &pair : entry.stored) {
        QVERIFY2(file.contains(pair.first), qPrintable(pair.first));
        QVariant stored = file.value(pair.first);
        // The cipher text is not compared with a fixed value. Only its form is checked here; that
        // it decrypts to the right password is shown by the getter's read-back below.
        if (pair.second.userType() == QMetaType::QString && pair.second.toString() == Encrypted) {
            // 344 characters are 86 Base64 groups of four, which hold 256 to 258 bytes. Plain text
            // such as "s3cret" would fail here already.
            QCOMPARE(stored.toString().size(), 344);
            // With this option malformed Base64 yields no bytes at all, so an empty result means
            // that the text was not valid.
            QVERIFY(!QByteArray::fromBase64Encoding(stored.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors)
                         .decoded.isEmpty());
            continue;
        }
        // On Unix the native format is a text file, which can return numbers and booleans as
        // strings. The value is therefore brought to the expected type before the comparison;
        // "8443" then equals 8443, while text that is no number fails the conversion.
        QVERIFY(stored.convert(pair.second.userType()));
        QCOMPARE(stored, pair.second);
    }
    if (entry.getter)
        QCOMPARE(entry.getter(settings), entry.readBack);
}

// "whenpaused" is written with "ispaused" when pausing, and left alone when
// resuming.
void TestSettingsCatalogue::whenPaused()
{
    MWSettings *settings = MWSettings::instance();
    QSettings file;
    // The time is taken on both sides of the call because the clock may move on to the next second
    // in between; the stored time must lie in that closed range.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    settings->setPaused(true);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const qint64 when = file.value(QStringLiteral("whenpaused")).toLongLong();
    QVERIFY(when >= before && when <= after);

    // A value that no current time can equal. If resuming wrote the time again or removed the key,
    // the 7 would be gone.
    file.setValue(QStringLiteral("whenpaused"), 7);
    file.sync();
    settings->setPaused(false);
    QCOMPARE(file.value(QStringLiteral("whenpaused")).toLongLong(), 7);
    QCOMPARE(settings->isPaused(), false);
}

// Values of another stored type are converted; what cannot be converted
// reads as 0 or empty. A count of parallel transfers below one, which would
// let no upload or restore run (and leave the settings page's choice
// blank), reads as its default.
void TestSettingsCatalogue::unconvertibleValues()
{
    QSettings file;
    file.setValue(QStringLiteral("network/maxuploadthreads"), QStringLiteral("many"));
    file.setValue(QStringLiteral("network/maxdownloadthreads"), -3);
    file.setValue(QStringLiteral("network/uploadrate"), QStringLiteral("12"));
    file.setValue(QStringLiteral("network/proxyport"), QStringLiteral("80x"));
    file.sync();
    MWSettings *settings = MWSettings::instance();
    // "many" converts to 0, which is below one, so the default of 2 is returned. In the same way
    // -3 becomes 6, although it is a valid number.
    QCOMPARE(settings->maxUploads(), 2);
    QCOMPARE(settings->maxDownloads(), 6);
    QCOMPARE(settings->uploadRate(), 12);
    // The text is converted as a whole: "80x" gives 0 and not 80. A port has no lower limit like
    // the transfer counts, so the 0 is returned as it is.
    QCOMPARE(settings->proxyPort(), 0);
    // Zero is the boundary, the largest count that is still refused. The "3" beside it shows that
    // text is accepted when it converts to a usable count.
    file.setValue(QStringLiteral("network/maxuploadthreads"), 0);
    file.setValue(QStringLiteral("network/maxdownloadthreads"), QStringLiteral("3"));
    file.sync();
    QCOMPARE(settings->maxUploads(), 2);
    QCOMPARE(settings->maxDownloads(), 3);
}

// Starts the tests with a QCoreApplication, so no display is needed. The class is defined in this
// source file, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(TestSettingsCatalogue)
#include "tst_settingscatalogue.moc"

#include "foundation/settings/mwsettings.h"

#include "foundation/appdata.h"
#include "foundation/environment.h"
#include "foundation/log/logger.h"
#include "foundation/platform/autostart.h"
#include "foundation/platform/machineid.h"
#include "foundation/platform/privatedir.h"
#include "foundation/platform/registry.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>

#include <array>
#include <mutex>

#include <sys/stat.h>

namespace {

const Log::LoggerRef s_log("Settings");

const QString PasswordKey = QStringLiteral("locale/passwd");
const QString ProxyPasswordKey = QStringLiteral("network/proxypasswd");
// "location/appdir", reached through the registry layer as the value
// "appdir" of the key "location".
const QString LocationHintGroup = QStringLiteral("\\location");
const QString LocationHintName = QStringLiteral("appdir");
const QString TokenGroup = QStringLiteral("jth");

// The hidden switches under the organisation key, set outside the program.
const QString UpdatesAllowedName = QStringLiteral("QrWtZbNcJyHsKmVfGeUi");
const QString SetupWizardSwitchName = QStringLiteral("bQ4nZx8LcVw5TmJq9GdHe2KsNa6UyPr");

// The client id's base text; null until the machine number was read.
// Guarded by the settings mutex.
QString &clientIdBase()
{
    static QString *base = new QString; // never destroyed, like the store
    return *base;
}

// What stat says of a file, to tell that another process changed it.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const QByteArray &path)
    {
        FileStamp stamp;
        struct stat st;
        if (::stat(path.constData(), &st) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = st.st_mtim;
        stamp.changed = st.st_ctim;
        return stamp;
    }

    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
               && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec
               && changed.tv_sec == other.changed.tv_sec
               && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The store value() reads through, kept between reads; guarded by the
// settings mutex, never destroyed (like the settings object). A QSettings
// made anew checks every file of its search path again (some twenty system
// calls, the bulk of a read and of a main window's construction, which
// reads a score of values). Writes go through objects of their own, which
// share the parsed file with this one (QSettings keeps one per file in a
// process), so they are seen at once; a change made by another process to
// the user's two files (the application's and, for the fallback keys, the
// organisation's) shows in their stat and is read by a sync.
struct Reader
{
    QSettings *store = nullptr;
    // The names the store was opened for: other names get a store of their own.
    QString organization;
    QString application;
    std::array<QByteArray, 2> paths;
    std::array<FileStamp, 2> stamps;
};

Reader &reader()
{
    static Reader *kept = new Reader;
    return *kept;
}

// The location hint, decided once per process.
std::once_flag s_locationHintOnce;
std::atomic<int> s_locationHint{-1};

} // namespace

QString startup_mode_name(StartupMode mode)
{
    switch (mode) {
    case StartupMode::Connecting:
        return QStringLiteral("Connecting");
    case StartupMode::Maintenance:
        return QStringLiteral("Maintenance");
    case StartupMode::Confirm:
        return QStringLiteral("Confirm");
    case StartupMode::Paused:
        return QStringLiteral("Paused");
    case StartupMode::Done:
        return QStringLiteral("Done");
    case StartupMode::Migrating:
    case StartupMode::NewVersion:
        break;
    }
    return QStringLiteral("Invalid startupmode : %1").arg(static_cast<int>(mode));
}

MWSettings *MWSettings::instance()
{
    // Thread-safe initialisation of a function-local static; the object is
    // never destroyed, so no thread can outlive it.
    static MWSettings *const settings = [] {
        auto *created = new MWSettings;
        // Queued slot calls run on the application's thread, which outlives
        // whichever thread happened to ask first.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (created->thread() != app->thread())
                created->moveToThread(app->thread());
        }
        return created;
    }();
    return settings;
}

MWSettings::MWSettings()
    : m_organization(WhiteLabel::currentOrganizationName())
    , m_application(WhiteLabel::currentApplicationName())
{
    qRegisterMetaType<StartupMode>("StartupMode");
    qRegisterMetaType<AppDataLocationType>("AppDataLocationType");
}

QMutex &MWSettings::mutex()
{
    static QMutex *settingsMutex = new QMutex; // never destroyed before exit
    return *settingsMutex;
}

std::unique_ptr<QSettings> MWSettings::open() const
{
    // A settings object per operation: QSettings shares the parsed file
    // within the process, and a short-lived object flushes its writes when it
    // goes, while the mutex is still held.
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat,
                                             QSettings::UserScope,
                                             m_organization,
                                             m_application);
    if (!m_storeMadePrivate) {
        // QSettings replaces the file keeping the mode it finds, so a file
        // made 0600 here stays 0600; an older 0644 one is tightened.
        // Tried once per process; a failure is reported, not repeated.
        m_storeMadePrivate = true;
        const QString file = store->fileName();
        if (!PrivateDir::ensureOwn(QFileInfo(file).absolutePath()) || !PrivateDir::ensureFile(file))
            qWarning() << "Cannot make the settings file private:" << file;
    }
    return store;
}

QString MWSettings::storeFileName() const
{
    QMutexLocker locker(&mutex());
    return open()->fileName();
}

QVariant MWSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&mutex());
    Reader &kept = reader();
    if (kept.store && (kept.organization != m_organization || kept.application != m_application)) {
        delete kept.store;
        kept.store = nullptr;
    }
    if (!kept.store) {
        std::unique_ptr<QSettings> store = open();
        kept.organization = m_organization;
        kept.application = m_application;
        const QString file = store->fileName();
        // "<config>/<organisation>/<application>.conf" and "<config>/<organisation>.conf".
        kept.paths = {QFile::encodeName(file),
                      QFile::encodeName(QFileInfo(file).absolutePath() + QStringLiteral(".conf"))};
        // Stamped before the store reads them: a change in between is seen next time.
        for (size_t i = 0; i < kept.paths.size(); ++i)
            kept.stamps[i] = FileStamp::of(kept.paths[i]);
        store->sync();
        kept.store = store.release();
    } else {
        bool changed = false;
        for (size_t i = 0; i < kept.paths.size(); ++i) {
            const FileStamp now = FileStamp::of(kept.paths[i]);
            if (!(now == kept.stamps[i])) {
                kept.stamps[i] = now;
                changed = true;
            }
        }
        if (changed)
            kept.store->sync();
    }
    return kept.store->value(key, defaultValue);
}

void MWSettings::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&mutex());
    open()->setValue(key, value);
}

StartupMode MWSettings::startupMode() const
{
    QMutexLocker locker(&mutex());
    return m_startupMode;
}

void MWSettings::setStartupMode(StartupMode mode)
{
    {
        QMutexLocker locker(&mutex());
        m_startupMode = mode;
    }
    emit startupModeChanged(mode);
}

QString client_id_from_serial(quint32 serial)
{
    QString id = QString::number(serial).leftJustified(30, QLatin1Char('s'));
    id.chop(1);
    id.remove(0, 1);
    return id;
}

QString MWSettings::clientId() const
{
    QString result;
    bool failed = false;
    {
        QMutexLocker locker(&mutex());
        QString &base = clientIdBase();
        if (base.isNull()) {
            if (const auto number = MachineId::number())
                base = QString::number(*number).leftJustified(30, QLatin1Char('s'));
            else
                failed = true;
        }
        if (!base.isNull()) {
            QString id = base;
            id.chop(1);
            id.remove(0, 1);
            // Passing the id through the key pair leaves it unchanged and
            // makes it empty when the keys are unusable.
            const auto store = open();
            RsaCrypt crypt(rawRsaKeys(*store));
            const QByteArray block = crypt.encrypt(id.toLatin1());
            result = QString::fromLatin1(crypt.decrypt(QByteArray::fromBase64(block.toBase64())));
        }
    }
    if (failed) {
        MLOG_ERROR(s_log,
                   QStringLiteral("Could not get client ID from system %1 %2")
                       .arg(MachineId::DefaultPath)
                       .arg(0));
    }
    return result;
}

QString MWSettings::host() const
{
    return WhiteLabel::instance()->fileApiHost();
}

QString MWSettings::serverUrl() const
{
    QMutexLocker locker(&mutex());
    const auto store = open();
    const QString protocol =
        store->value(QStringLiteral("network/protocol"), QStringLiteral("https")).toString();
    const int port = store->value(QStringLiteral("network/port"), 443).toInt();
    const QString ctxp =
        store->value(QStringLiteral("network/ctxp"), QStringLiteral("/mfs")).toString();
    QString url = protocol + QStringLiteral("://") + host();
    if ((protocol == QLatin1String("http") && port != 80)
        || (protocol == QLatin1String("https") && port != 443))
        url += QLatin1Char(':') + QString::number(port);
    return url + ctxp;
}

QString temp_dir()
{
    const QString name = WhiteLabel::instance()->tempDirName();
    QStringList candidates;
    const QString runtime = get_env(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        candidates << QDir::cleanPath(runtime) + QLatin1Char('/') + name;
    QString cache = get_env(QStringLiteral("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    candidates << QDir::cleanPath(cache) + QLatin1Char('/') + name + QStringLiteral("/tmp");

    QString chosen;
    {
        QMutexLocker locker(&MWSettings::mutex());
        for (const QString &candidate : qAsConst(candidates)) {
            if (PrivateDir::ensure(candidate)) {
                chosen = candidate;
                break;
            }
        }
    }
    if (chosen.isEmpty()) {
        // Still a path in the user's own cache folder, never a shared one:
        // writing there fails visibly instead of landing somewhere unsafe.
        chosen = candidates.constLast();
        MLOG_ERROR(s_log,
                   QStringLiteral("Can not create a private temporary directory %1")
                       .arg(candidates.join(QStringLiteral(", "))));
    }
    return chosen;
}

QString default_sync_folder()
{
    return QDir::homePath() + QLatin1Char('/') + WhiteLabel::instance()->syncFolderName();
}

QString default_sync_db_path()
{
    return app_data_dir() + QStringLiteral("/db/dlsq.db");
}

bool MWSettings::isRunAtStartUp() const
{
    const QString program = Autostart::program(WhiteLabel::instance()->runValueName());
    const QString directory = QCoreApplication::applicationDirPath();
    return !program.isEmpty() && !directory.isEmpty()
           && program.startsWith(directory + QLatin1Char('/'));
}

void MWSettings::setRunAtStartUp(bool value)
{
    Error error;
    {
        QMutexLocker locker(&mutex());
        open()->setValue(QStringLiteral("runatstartup"), value);
        const QString name = WhiteLabel::instance()->runValueName();
        error = value ? Autostart::write(name,
                                         WhiteLabel::instance()->productName(),
                                         QCoreApplication::applicationFilePath())
                      : Autostart::remove(name);
    }
    if (error.type() != Error::NoError)
        MLOG_ERROR(s_log, QStringLiteral("Start with the system: %1").arg(error.toString()));
    emit settingsChanged(this);
}

bool MWSettings::updatesAllowed() const
{
    QMutexLocker locker(&mutex());
    return Registry::value(Registry::softwareKey(m_organization), UpdatesAllowedName, true)
        .toBool();
}

bool MWSettings::setupWizardSwitch() const
{
    QMutexLocker locker(&mutex());
    return Registry::value(Registry::softwareKey(m_organization), SetupWizardSwitchName, false)
        .toBool();
}

bool MWSettings::validateSetup()
{
    bool incomplete = false;
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        const bool completed = store->value(QStringLiteral("setup/completed"), false).toBool();
        const QString user = store->value(QStringLiteral("locale/uname")).toString().toLower();
        incomplete = completed && user.length() < 4;
    }
    if (incomplete)
        setupIncomplete();
    return true;
}

int MWSettings::appDirLocationHint() const
{
    // Decided on the first call only, from the presence of a database folder
    // in the local profile folder. Goes through its own settings object and
    // takes no lock, so the application-data helpers may ask at any time.
    std::call_once(s_locationHintOnce, [] {
        const QString key = Registry::applicationKey() + LocationHintGroup;
        const bool local = QFileInfo(local_app_data_path() + QStringLiteral("/db")).isDir();
        const auto hint = local ? AppDataLocationType::Local : AppDataLocationType::Roaming;
        Registry::setValue(key, LocationHintName, static_cast<int>(hint));
        s_locationHint.store(Registry::value(key, LocationHintName, 1).toInt());
    });
    const int hint = s_locationHint.load();
    return hint == 1 || hint == 2 ? hint : 0;
}

void MWSettings::setAppDirLocationHint(AppDataLocationType hint)
{
    Registry::setValue(Registry::applicationKey() + LocationHintGroup,
                       LocationHintName,
                       static_cast<int>(hint));
}

RsaCrypt::Keys MWSettings::rsaKeys() const
{
    QMutexLocker locker(&mutex());
    return rawRsaKeys(*open());
}

RsaCrypt::Keys MWSettings::rawRsaKeys(const QSettings &store) const
{
    RsaCrypt::Keys keys;
    keys.publicKey = store.value(QStringLiteral("security/publickey")).toByteArray();
    keys.privateKey = store.value(QStringLiteral("security/privatekey")).toByteArray();
    keys.passPhrase = store.value(QStringLiteral("security/passphrase")).toByteArray();
    if (keys.publicKey.isEmpty())
        keys.publicKey = RsaCrypt::builtInPublicKey();
    if (keys.privateKey.isEmpty())
        keys.privateKey = RsaCrypt::builtInPrivateKey();
    if (keys.passPhrase.isEmpty())
        keys.passPhrase = RsaCrypt::builtInPassPhrase();
    return keys;
}

QString MWSettings::linksApiKey() const
{
    // The key built into earlier releases, kept as the default so that a
    // store without the setting behaves as before.
    static const QString builtIn = QStringLiteral("Qx7rTnWp5vHk2mLs9bGzYc4fJd8eRu");
    const QString stored = value(QStringLiteral("security/linksapikey")).toString();
    return stored.isEmpty() ? builtIn : stored;
}

QString MWSettings::encryptSecret(const QSettings &store, const QString &clear) const
{
    RsaCrypt crypt(rawRsaKeys(store));
    const QByteArray block = crypt.encrypt(clear.toUtf8());
    return QString::fromLatin1(block.toBase64());
}

QString MWSettings::decryptSecret(const QSettings &store, const QString &stored) const
{
    if (stored.isEmpty())
        return QString();
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    RsaCrypt crypt(rawRsaKeys(store));
    return QString::fromUtf8(crypt.decrypt(*decoded));
}

QString MWSettings::rawPasswd(const QSettings &store) const
{
    if (m_passwordCached)
        return m_password;
    const QString stored = store.value(PasswordKey).toString();
    if (stored.isEmpty())
        return QString();
    m_password = decryptSecret(store, stored);
    m_passwordCached = true;
    return m_password;
}

QString MWSettings::passwd() const
{
    QMutexLocker locker(&mutex());
    return rawPasswd(*open());
}

void MWSettings::setPasswd(const QString &passwd)
{
    bool stored = false;
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        const QString encrypted = encryptSecret(*store, passwd);
        if (!encrypted.isEmpty()) {
            m_password = passwd;
            m_passwordCached = true;
            store->setValue(PasswordKey, encrypted);
            stored = true;
        }
    }
    if (!stored) {
        MLOG_ERROR(s_log, QStringLiteral("Can not encrypt the password; the stored one is kept"));
        return;
    }
    emit userInfoChanged(uname(), passwd);
    emit settingsChanged(this);
}

void MWSettings::setCredentials(const QString &u, const QString &p)
{
    bool stored = false;
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        const QString encrypted = encryptSecret(*store, p);
        if (!encrypted.isEmpty()) {
            m_password = p;
            m_passwordCached = true;
            store->setValue(QStringLiteral("locale/uname"), u);
            store->setValue(PasswordKey, encrypted);
            stored = true;
        }
    }
    if (!stored) {
        MLOG_ERROR(s_log,
                   QStringLiteral("Can not encrypt the password; the stored credentials are kept"));
        return;
    }
    emit userInfoChanged(u, p);
}

void MWSettings::clearPasswd()
{
    QMutexLocker locker(&mutex());
    open()->remove(PasswordKey);
    m_password.clear();
    m_passwordCached = false;
}

QString MWSettings::proxyPass() const
{
    QMutexLocker locker(&mutex());
    const auto store = open();
    return decryptSecret(*store, store->value(ProxyPasswordKey).toString());
}

void MWSettings::setProxyPass(const QString &pass)
{
    bool stored = false;
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        const QString encrypted = encryptSecret(*store, pass);
        if (!encrypted.isEmpty()) {
            store->setValue(ProxyPasswordKey, encrypted);
            stored = true;
        }
    }
    if (!stored)
        MLOG_ERROR(s_log,
                   QStringLiteral("Can not encrypt the proxy password; the stored one is kept"));
}

QByteArray MWSettings::token(const QString &name) const
{
    return value(TokenGroup + QLatin1Char('/') + name).toByteArray();
}

void MWSettings::setToken(const QString &name, const QByteArray &value)
{
    QMutexLocker locker(&mutex());
    const auto store = open();
    store->setValue(TokenGroup + QLatin1Char('/') + name, value);
    store->sync();
}

void MWSettings::removeToken(const QString &name)
{
    QMutexLocker locker(&mutex());
    const auto store = open();
    store->remove(TokenGroup + QLatin1Char('/') + name);
    store->sync();
}

QMutex &MWSettings::tokenFileMutex()
{
    static QMutex *files = new QMutex; // never destroyed before exit
    return *files;
}

void MWSettings::clearTokens()
{
    // A write of the token store in progress ends before, or starts after,
    // all of this: it can neither leave a file behind nor lose its
    // temporary file half-way.
    QMutexLocker files(&tokenFileMutex());
    {
        QMutexLocker locker(&mutex());
        const auto store = open();
        store->remove(TokenGroup);
        store->sync();
    }
    const QString dataDir = app_data_dir();
    if (dataDir.isEmpty())
        return;
    // A token file is named by the hexadecimal SHA-1 of its key; a write in
    // progress leaves ".~" + that name + "." + a suffix beside it.
    static const QRegularExpression tokenName(
        QStringLiteral("^(\\.~)?[0-9a-f]{40}(\\.[a-z0-9]{8})?$"));
    QDir db(dataDir + QStringLiteral("/db"));
    const QStringList names = db.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!tokenName.match(name).hasMatch())
            continue;
        if (!db.remove(name))
            MLOG_WARN(s_log, QStringLiteral("Can not remove the token file %1").arg(name));
    }
}

void MWSettings::clearAllExcept(const QStringList &keptGroups)
{
    QMutexLocker locker(&mutex());
    const auto store = open();
    for (const QString &key : store->allKeys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        if (slash < 0 || !keptGroups.contains(key.left(slash)))
            store->remove(key);
    }
    store->sync();
}

void MWSettings::setShouldlog(bool should)
{
    if (m_shouldLog.exchange(should) != should)
        emit shouldLogChanged(should);
}

#include "support/syncpair.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Names the program keeps for itself inside a sync folder.
bool isProgramOwn(const QByteArray &name)
{
    return name == ".mivracloudsyncstate" || name == ".mivracloud"
           || name.endsWith(".mivraclouddownload");
}

QByteArray md5OfFile(int directory, const char *name)
{
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("unreadable");
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        hash.addData(buffer, int(got));
    ::close(fd);
    return got < 0 ? QByteArray("unreadable") : hash.result().toHex();
}

// Walks a folder through descriptors, names as bytes, links not followed.
void walk(int directory, const QByteArray &prefix, SyncPair::Snapshot &snapshot)
{
    DIR *listing = ::fdopendir(directory);
    if (!listing) {
        ::close(directory);
        return;
    }
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || isProgramOwn(name))
            continue;
        struct stat info
        {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = prefix + name;
        if (S_ISDIR(info.st_mode)) {
            snapshot.insert(path, QByteArray());
            const int inner = ::openat(::dirfd(listing),
                                       entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                walk(inner, path + '/', snapshot);
        } else if (S_ISREG(info.st_mode)) {
            snapshot.insert(path, md5OfFile(::dirfd(listing), entry->d_name));
        } else {
            snapshot.insert(path, QByteArray("not a file or folder"));
        }
    }
    ::closedir(listing);
}

} // namespace

SyncPair::SyncPair() = default;

SyncPair::~SyncPair()
{
    for (auto &run : m_runs)
        run.reset();
    m_feed.reset();
}

bool SyncPair::start()
{
    if (!m_service.start())
        return false;
    m_uploads.install(m_service);
    m_push.setIdentity(m_service.authority(),
                       TlsIdentity{TestCertificate::issued(m_service.authority(),
                                                           QStringLiteral("127.0.0.1"),
                                                           {QStringLiteral("localhost")},
                                                           {QStringLiteral("127.0.0.1")}),
                                   {}});
    if (!m_push.start())
        return false;
    m_feed = std::make_unique<PushFeed>(m_push);
    m_feed->attach(m_service.tree());
    for (auto &home : m_homes) {
        home = std::make_unique<ProgramTest::Home>();
        home->useService(m_service);
        home->setVariable(QStringLiteral("MIVRA_DEV_PUSH_PORT"), QString::number(m_push.port()));
    }
    return true;
}

ProgramTest::Run &SyncPair::run(int index, const QStringList &arguments)
{
    auto &run = m_runs.at(size_t(index));
    run.reset();
    run = std::make_unique<ProgramTest::Run>(home(index), arguments);
    return *run;
}

SyncPair::Snapshot SyncPair::localSnapshot(const QString &folder)
{
    Snapshot snapshot;
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0)
        walk(directory, QByteArray(), snapshot);
    return snapshot;
}

SyncPair::Snapshot SyncPair::remoteSnapshot(const QString &remoteRoot)
{
    Snapshot snapshot;
    const QMap<QString, QByteArray> entries = m_service.tree().liveEntries(remoteRoot);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        snapshot.insert(it.key().toUtf8(), it.value());
    return snapshot;
}

namespace {

// The snapshot with its names in composed form, as the service and the
// engine match them; a name that is not valid UTF-8 keeps its bytes.
SyncPair::Snapshot composed(const SyncPair::Snapshot &snapshot)
{
    SyncPair::Snapshot result;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QString text = QString::fromUtf8(it.key());
        const bool isText = text.toUtf8() == it.key();
        result.insert(isText ? text.normalized(QString::NormalizationForm_C).toUtf8() : it.key(),
                      it.value());
    }
    return result;
}

} // namespace

QString SyncPair::difference(const Snapshot &oneAsFound, const Snapshot &otherAsFound)
{
    const Snapshot one = composed(oneAsFound);
    const Snapshot other = composed(otherAsFound);
    for (auto it = one.cbegin(); it != one.cend(); ++it) {
        const auto found = other.constFind(it.key());
        if (found == other.cend())
            return QStringLiteral("only in the first: %1").arg(QString::fromUtf8(it.key()));
        if (*found != *it)
            return QStringLiteral("differs: %1").arg(QString::fromUtf8(it.key()));
    }
    for (auto it = other.cbegin(); it != other.cend(); ++it) {
        if (!one.contains(it.key()))
            return QStringLiteral("only in the second: %1").arg(QString::fromUtf8(it.key()));
    }
    return QString();
}

bool SyncPair::waitUntilEqual(const QString &localOne,
                              const QString &localOther,
                              const QString &remoteRoot,
                              int timeoutMs,
                              QString *why)
{
    QString last;
    const bool equal = QTest::qWaitFor(
        [&] {
            const Snapshot remote = remoteSnapshot(remoteRoot);
            last = difference(localSnapshot(localOne), remote);
            if (last.isEmpty())
                last = difference(localSnapshot(localOther), remote);
            return last.isEmpty();
        },
        timeoutMs);
    if (why)
        *why = last;
    return equal;
}

} // namespace TestSupport

/*
 * Drives two copies of the program against one test service and compares what each side holds.
 * Either start method brings up the service, in this process or as a child, and creates both homes
 * pointed at its ports. setUpClients needs those homes, and learns from them the sync folders and
 * the shared remote root. The waits poll: each poll turns the folders on disk and the service's
 * tree into maps from path to MD5 and looks for the first difference. Whether m_standalone is set
 * decides where the remote side of a snapshot is read from.
 */
#include "support/syncpair.h"

#include "sync/synchomes.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>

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

// The name is opened relative to the directory's descriptor, not through a full path. A file that
// has vanished, has become a link or fails in the middle of reading gives "unreadable", which no
// hex digest equals, so a comparison with an MD5 from the service reports it as different.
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
    // From here the stream owns the descriptor and closedir closes it at the end; only when
    // fdopendir fails must it be closed by hand. Either way, a caller gives up the descriptor it
    // passes in.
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
        // An entry can be removed between readdir and this call, since the program may be working
        // in the folder; it is then left out as if never listed.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray path = prefix + name;
        if (S_ISDIR(info.st_mode)) {
            // The folder is recorded before it is opened, so one that cannot be opened still
            // appears, only without its contents. With prefix "a/" and name "b" the path is "a/b",
            // and its children get the prefix "a/b/".
            snapshot.insert(path, QByteArray());
            const int inner = ::openat(::dirfd(listing),
                                       entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                walk(inner, path + '/', snapshot);
        } else if (S_ISREG(info.st_mode)) {
            snapshot.insert(path, md5OfFile(::dirfd(listing), entry->d_name));
        } else {
            // A link or a pipe is kept with a value that is no MD5, so it shows up as a difference
            // instead of going unnoticed.
            snapshot.insert(path, QByteArray("not a file or folder"));
        }
    }
    ::closedir(listing);
}

} // namespace

SyncPair::SyncPair() = default;

// The programs end first, while the service and the push server they talk to still exist. The feed
// goes before m_push, on which it was built.
SyncPair::~SyncPair()
{
    for (auto &run : m_runs)
        run.reset();
    m_feed.reset();
    m_provider.reset();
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
    // The homes come last: the push port is handed to them as plain text, so the server must
    // already have its port by then.
    for (auto &home : m_homes) {
        home = std::make_unique<ProgramTest::Home>();
        home->useService(m_service);
        home->setVariable(QStringLiteral("MIVRA_DEV_PUSH_PORT"), QString::number(m_push.port()));
    }
    return true;
}

bool SyncPair::startStandalone(const QString &program)
{
    const QString account =
        ProgramTest::setupEmail() + QLatin1Char(':') + ProgramTest::setupPassword();
    m_standalone = std::make_unique<ServiceProcess>(program,
                                                    QStringList{QStringLiteral("--user"),
                                                                account,
                                                                QStringLiteral("--customer-key"),
                                                                ProgramTest::setupLookupKey()});
    if (!m_standalone->start())
        return false;
    // There is no in-process service for useService to take, so port and authority file are set
    // one by one. The values still hold after the service is killed and started again, as it
    // returns on the same ports and folder.
    for (auto &home : m_homes) {
        home = std::make_unique<ProgramTest::Home>();
        home->setVariable(QStringLiteral("MIVRA_DEV_PORT"), QString::number(m_standalone->port()));
        home->setVariable(QStringLiteral("MIVRA_DEV_PUSH_PORT"),
                          QString::number(m_standalone->pushPort()));
        home->setVariable(QStringLiteral("MIVRA_DEV_CA_FILE"), m_standalone->authorityFile());
    }
    return true;
}

// Needs a successful start or startStandalone before it, since it dereferences both homes. The
// homes are set up one after the other, and the first failure ends the method.
bool SyncPair::setUpClients(QString *why)
{
    const QString user = ProgramTest::setupEmail();
    if (!m_standalone) {
        // The in-process service learns the account here; the sync uploads
        // enter its sync area, and its record lists the devices the set-ups
        // create. The standalone service was started with it.
        m_provider = std::make_unique<IdentityProvider>(m_service);
        RemoteTree::Account account;
        account.username = user;
        account.withCreatedDevices = true;
        m_service.tree().setAccount(user, account);
    }
    for (size_t i = 0; i < m_homes.size(); ++i) {
        ProgramTest::Home &each = *m_homes.at(i);
        // m_provider is created above only for the in-process service, so its presence also picks
        // the matching overload.
        const bool done = m_provider ? ProgramTest::runAutosetup(each, *m_provider)
                                     : ProgramTest::runAutosetup(each);
        if (!done) {
            *why = QStringLiteral("the set-up of home %1 failed").arg(i);
            return false;
        }
        m_folders.at(i) = SyncHomes::syncFolder(each);
        if (m_folders.at(i).isEmpty()) {
            *why = QStringLiteral("home %1 names no sync folder after its set-up").arg(i);
            return false;
        }
    }
    m_remote = SyncHomes::remoteRoot(home(0));
    const QString other = SyncHomes::remoteRoot(home(1));
    // Section 0 is the text before the first slash: for "/ann/Sync" it is empty and section 1 is
    // "ann". The path must therefore start with a slash and the account name, and both homes must
    // give exactly the same path.
    if (m_remote.isEmpty() || m_remote.section(QLatin1Char('/'), 1, 1) != user
        || other != m_remote) {
        *why = QStringLiteral("the homes keep \"%1\" and \"%2\" in step, not one sync area of %3")
                   .arg(m_remote, other, user);
        return false;
    }
    return true;
}

ProgramTest::Run &SyncPair::run(int index, const QStringList &arguments)
{
    auto &run = m_runs.at(size_t(index));
    // The old run is destroyed before the new one is built. With the assignment alone, the new run
    // would be constructed first and both would exist in the same home for a while. References to
    // the old run end here.
    run.reset();
    run = std::make_unique<ProgramTest::Run>(home(index), arguments);
    return *run;
}

bool SyncPair::startSync(int index, int waitMs)
{
    ProgramTest::Home &started = home(index);
    // The log may already hold lines of an earlier run: with one "sync started" there, the wait
    // ends at the second. The count is taken before the program starts, or a quick start could be
    // counted as old.
    const int before = started.log().count("sync started");
    ProgramTest::Run &running = run(index);
    if (QTest::qWaitFor([&] { return started.log().count("sync started") > before; }, waitMs))
        return true;
    // Not through QTest, which cuts a message at a thousand characters: what
    // the run did instead, for a failure seen only in a CI log.
    const QProcess &process = running.process();
    // Exit status and code have a meaning only once the process has ended; until then -1 is
    // printed for both.
    const bool ended = process.state() == QProcess::NotRunning;
    std::fprintf(stderr,
                 "copy %d: no \"sync started\" in %d ms; the run %s (exit status %d, code %d)\n"
                 "the end of its standard error:\n%s\nthe end of its log:\n%s\n",
                 index,
                 waitMs,
                 ended ? "ended" : "still runs",
                 ended ? int(process.exitStatus()) : -1,
                 ended ? process.exitCode() : -1,
                 running.standardError().right(4000).constData(),
                 started.log().right(12000).constData());
    return false;
}

bool SyncPair::stopRun(int index)
{
    ProgramTest::Run *running = currentRun(index);
    if (!running)
        return false;
    // The run stays in m_runs after it has ended, so currentRun still returns it until the next
    // run replaces it.
    running->signal(SIGTERM);
    return running->finish();
}

SyncPair::Snapshot SyncPair::localSnapshot(const QString &folder)
{
    Snapshot snapshot;
    // The root is opened without O_NOFOLLOW, so it may itself be a link, unlike the entries below
    // it. A folder that does not open gives an empty snapshot, just as an empty folder does. walk
    // closes the descriptor.
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0)
        walk(directory, QByteArray(), snapshot);
    return snapshot;
}

SyncPair::Snapshot SyncPair::remoteSnapshot(const QString &remoteRoot)
{
    Snapshot snapshot;
    QMap<QString, QByteArray> entries;
    if (m_standalone) {
        RemoteTree tree;
        // A tree that cannot be read becomes a single entry whose name is the message, so that it
        // does not pass for an empty tree.
        if (!m_standalone->readTree(&tree))
            return {{QByteArrayLiteral("the service's tree does not read"), QByteArray()}};
        entries = tree.liveEntries(remoteRoot);
    } else {
        entries = m_service.tree().liveEntries(remoteRoot);
    }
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
        // Invalid bytes decode to replacement characters and so do not encode back to the same
        // name, which is how they are told apart. A valid name such as "e" followed by the
        // combining acute (65 CC 81) becomes the single letter (C3 A9).
        const QString text = QString::fromUtf8(it.key());
        const bool isText = text.toUtf8() == it.key();
        result.insert(isText ? text.normalized(QString::NormalizationForm_C).toUtf8() : it.key(),
                      it.value());
    }
    return result;
}

} // namespace

// The first pass finds entries that are missing from the other side or have another value; the
// second then only has to look for missing names. Paths are reported in composed form, which may
// differ from the bytes on disk.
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
            // Both folders are held against the same remote snapshot, so when both match it they
            // also match each other. In the message "the first" is a local folder and "the second"
            // the service; the other folder is compared only once this one agrees.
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

bool SyncPair::waitUntilSettled(const QString &localOne,
                                const QString &localOther,
                                const QString &remoteRoot,
                                int timeoutMs,
                                int settleMs,
                                QString *why)
{
    // One clock covers all rounds, so repeated agreement and change cannot stretch the wait beyond
    // its limit by a full timeout each time.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // With no time left the wait gets 0 ms, which still checks the trees once.
        const int left = int(timeoutMs - clock.elapsed());
        if (!waitUntilEqual(localOne, localOther, remoteRoot, qMax(left, 0), why))
            return false;
        const Snapshot agreed = remoteSnapshot(remoteRoot);
        // A settle time that no longer fits is not begun: with timeoutMs 10000 and settleMs 2000,
        // trees that first agree at 8500 ms fail here, since 10500 is past the limit.
        if (clock.elapsed() + settleMs > timeoutMs) {
            if (why)
                *why = QStringLiteral("the trees agreed only for a moment");
            return false;
        }
        QTest::qWait(settleMs);
        // Comparing with the earlier snapshot catches a change that both folders have already
        // followed, where the three trees agree again but are not the same as before. If either
        // check fails, a new round starts with the time that remains.
        const QString changed = difference(agreed, remoteSnapshot(remoteRoot));
        if (changed.isEmpty()
            && waitUntilEqual(localOne, localOther, remoteRoot, 0, why))
            return true;
    }
}

} // namespace TestSupport

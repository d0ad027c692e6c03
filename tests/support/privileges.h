#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

// What tests that run as root need to see the limits other users meet: a
// small volume, and permission bits that stop root too.

// A tmpfs of the given size mounted on a folder while the object lives.
class SmallTmpfs
{
public:
    SmallTmpfs(const QString &mountPoint, int kibibytes)
        : m_mountPoint(mountPoint)
    {
        QDir().mkpath(mountPoint);
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
        m_mounted = ::mount("tmpfs",
                            QFile::encodeName(mountPoint).constData(),
                            "tmpfs",
                            0,
                            options.constData())
                    == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    int error() const { return m_error; }

private:
    QString m_mountPoint;
    bool m_mounted = false;
    int m_error = 0;
};

// A drive: a tmpfs of its own holding its files (mounted on `store`), bound
// onto a folder and unbound again, as a disk is plugged in and out with its
// files kept. Unbound and unmounted when the object goes.
class TmpfsDrive
{
public:
    explicit TmpfsDrive(const QString &store, int kibibytes = 4096)
        : m_store(store, kibibytes)
        , m_storePath(store)
    {}
    ~TmpfsDrive() { detach(); }
    TmpfsDrive(const TmpfsDrive &) = delete;
    TmpfsDrive &operator=(const TmpfsDrive &) = delete;

    bool isMade() const { return m_store.isMounted(); }
    QString why() const
    {
        return QStringLiteral("no tmpfs: %1")
            .arg(QString::fromLocal8Bit(::strerror(m_store.error())));
    }
    QString storePath() const { return m_storePath; }
    // Binds the drive onto the folder, made when missing.
    bool attach(const QString &at)
    {
        if (m_attached || !QDir().mkpath(at))
            return false;
        m_at = at;
        m_attached = ::mount(QFile::encodeName(m_storePath).constData(),
                             QFile::encodeName(at).constData(),
                             nullptr,
                             MS_BIND,
                             nullptr)
                     == 0;
        return m_attached;
    }
    // Unbinds it; the folder stays, empty, as a mount point does.
    bool detach()
    {
        if (!m_attached)
            return true;
        m_attached = ::umount2(QFile::encodeName(m_at).constData(), 0) != 0;
        return !m_attached;
    }

private:
    SmallTmpfs m_store;
    QString m_storePath;
    QString m_at;
    bool m_attached = false;
};

// While the object lives, the calling thread runs without the capabilities
// that let root ignore permission bits, so a read-only folder stops root as
// it stops any user. Without root it changes nothing.
class PermissionBitsApply
{
public:
    PermissionBitsApply()
    {
        if (::geteuid() != 0) {
            m_applies = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        const quint32 mask =
            (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced[0].effective &= ~mask;
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
        m_applies = m_dropped;
    }
    ~PermissionBitsApply()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionBitsApply(const PermissionBitsApply &) = delete;
    PermissionBitsApply &operator=(const PermissionBitsApply &) = delete;

    bool applies() const { return m_applies; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
    bool m_applies = false;
};

// Moves the process into a mount namespace of its own whose mounts neither
// reach the machine nor receive the machine's, so a test's mounts and its
// view of the mount table stay its own. Call first thing in main, before any
// thread starts (the kernel refuses a threaded caller). False where that is
// not allowed; the process then shares the machine's mounts.
inline bool enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// As enterPrivateMountNamespace, also for a user who may not mount: such a
// user first enters a user namespace of its own, in which it is root (its
// own ids mapped to 0), with a mount namespace of its own in it; mounts on
// folders the user owns are allowed there. Call first thing in main, before
// any thread starts. Empty when the process has a mount namespace of its
// own and may mount in it; else why not.
inline QString enterOwnMountNamespace()
{
    if (::geteuid() == 0) {
        if (enterPrivateMountNamespace())
            return QString();
        return QStringLiteral("no mount namespace of its own for root: %1")
            .arg(QString::fromLocal8Bit(::strerror(errno)));
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return QStringLiteral("no user and mount namespace of its own: %1")
            .arg(QString::fromLocal8Bit(::strerror(errno)));
    const auto write = [](const char *file, const QByteArray &text) {
        QFile out(QString::fromLatin1(file));
        return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
    };
    if (!write("/proc/self/setgroups", "deny")
        || !write("/proc/self/uid_map", "0 " + QByteArray::number(uint(uid)) + " 1")
        || !write("/proc/self/gid_map", "0 " + QByteArray::number(uint(gid)) + " 1"))
        return QStringLiteral("the user namespace's ids could not be mapped");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("the mounts could not be made private: %1")
            .arg(QString::fromLocal8Bit(::strerror(errno)));
    return QString();
}

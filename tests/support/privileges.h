#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>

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

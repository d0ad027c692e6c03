#pragma once

#include "lib/shell-ext/filesocket.h"
#include "lib/shell-ext/filesocketaddress.h"
#include "support/fakeshellextension.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace ShellTest {

// The extension's stand-in listening in a private (0700) folder of the test.
struct Link
{
    QTemporaryDir dir;
    TestSupport::FakeShellExtension fake;

    bool listen() { return dir.isValid() && fake.listen(dir.path()); }
    Filesocket::Address address() const
    {
        return Filesocket::Address(dir.path(), QStringLiteral("mshxt"));
    }
};

// Collects the payloads a peer delivers.
struct Payloads
{
    QList<QByteArray> list;

    explicit Payloads(Filesocket::Peer *peer)
    {
        QObject::connect(peer, &Filesocket::Peer::newData, peer, [this](QByteArray &data) {
            list.append(data);
        });
    }
};

// The process's resident memory, in bytes.
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace ShellTest

#pragma once

#include "app/programrun.h"
#include "support/controlchannel.h"
#include "support/remotetree.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// The standalone test service (mivra-test-service) as a child process of
// the test, on a folder of its own: a test can pause it (SIGSTOP), let it
// go on, kill it and start it again on the same folder and the same ports,
// as an outage or a crash of the service would look to its clients. The
// service keeps its tree in the folder's tree.json, which this reads.
class ServiceProcess
{
public:
    // program: the service's executable; arguments: what every start adds to
    // --dir, --port and --push-port (accounts, the lookup key).
    ServiceProcess(const QString &program, const QStringList &arguments);
    ~ServiceProcess();

    // Starts the service and waits (at most timeoutMs) until it tells its
    // ports: any free ones at the first start, the same ones after.
    bool start(int timeoutMs = 60000);
    // SIGSTOP and SIGCONT: the service holds its connections and answers
    // nothing until resumed.
    void pause();
    void resume();
    // SIGKILL, and waits for the end.
    bool kill();

    quint16 port() const { return m_port; }
    quint16 pushPort() const { return m_pushPort; }
    QString dir() const { return m_dir.path(); }
    QString authorityFile() const { return dir() + QStringLiteral("/authority.pem"); }

    // One command through the service's control channel, as device.
    ControlChannel::Answer control(const QStringList &words,
                                   const QString &device = QStringLiteral("other-device")) const;
    // The tree as the service last kept it, read from a copy of its file;
    // false when it does not read.
    bool readTree(RemoteTree *tree) const;

private:
    QString m_program;
    QStringList m_arguments;
    QTemporaryDir m_dir;
    QTemporaryDir m_copies; // where readTree reads the service's tree
    std::unique_ptr<ProgramTest::ChildProcess> m_process;
    quint16 m_port = 0;
    quint16 m_pushPort = 0;
    int m_starts = 0;
};

} // namespace TestSupport

#pragma once

#include <QPair>
#include <QString>

// Where a remote change came from: who made it (the agent), on which device,
// and inside which shared folder (its local path and name). The push parser
// fills agent and device; the sync engine adds the shared folder. A plain
// value, copied freely, usable on any thread.
class ChangeOrigin
{
public:
    ChangeOrigin() = default;
    // Who (agent), where (device), and the shared folder: its local path
    // (first) and name (second).
    ChangeOrigin(const QString &agent, const QString &device, QString first, QString second);

    void setPrimary(const QString &localPath, const QString &name);
    void setAgent(const QString &agent);
    void setDevice(const QString &device);

    const QPair<QString, QString> &primary() const { return m_primary; }
    const QString &agent() const { return m_agent; }
    const QString &device() const { return m_device; }

    // "agent @ device @ path \ name", "agent @ device" or
    // "agent @ Unknown computer"; empty without an agent. The shared folder
    // is shown only together with a device.
    QString toString() const;

private:
    QPair<QString, QString> m_primary;
    QString m_agent;
    QString m_device;
};

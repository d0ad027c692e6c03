/*
 * Holds the agent, device and shared folder of a change and joins them into one line of text, in
 * the longest form that the filled fields allow.
 */
#include "mftp/mnote/changeorigin.h"

#include <utility>

ChangeOrigin::ChangeOrigin(const QString &agent,
                           const QString &device,
                           QString first,
                           QString second)
    : m_primary(std::move(first), std::move(second))
    , m_agent(agent)
    , m_device(device)
{}

void ChangeOrigin::setPrimary(const QString &localPath, const QString &name)
{
    m_primary = qMakePair(localPath, name);
}

void ChangeOrigin::setAgent(const QString &agent)
{
    m_agent = agent;
}

void ChangeOrigin::setDevice(const QString &device)
{
    m_device = device;
}

QString ChangeOrigin::toString() const
{
    if (m_agent.isEmpty())
        return QString();
    if (!m_device.isEmpty() && !m_primary.first.isEmpty()) {
        const QString folder = QStringLiteral("%1 \\ %2").arg(m_primary.first, m_primary.second);
        // One call fills all three markers in a single pass, so a "%2" inside a name stays plain
        // text.
        return QStringLiteral("%1 @ %2 @ %3").arg(m_agent, m_device, folder);
    }
    if (!m_device.isEmpty())
        return QStringLiteral("%1 @ %2").arg(m_agent, m_device);
    return QStringLiteral("%1 @ Unknown computer").arg(m_agent);
}

#include "app/clientupdater.h"

ClientUpdater::ClientUpdater(const ClientVersion &current,
                             const QString &brandId,
                             const QString &channel,
                             const QString &tempDir,
                             const QByteArray &userAgent,
                             QObject *parent)
    : QObject(parent)
    , m_current(current)
    , m_brandId(brandId.toLower())
    , m_channel(channel.toLower())
    , m_tempDir(tempDir)
    , m_userAgent(userAgent)
{
    qRegisterMetaType<ClientVersion>("ClientVersion");
}

// The update server is not asked yet, so no check reports anything.
void ClientUpdater::check() {}

void ClientUpdater::shutdown() {}

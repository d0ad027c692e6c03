#pragma once

#include "app/clientversion.h"
#include "foundation/error.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// The self-update checker: asks the update server for the newest version of
// the edition's update channel and reports the offer with updateAvailiable.
// Lives on the GUI thread, owned by the application object. So far it keeps
// its configuration and check callback; the check itself, its worker thread
// and the installation come with the self-update.
class ClientUpdater : public QObject
{
    Q_OBJECT

public:
    using check_callback = std::function<void(bool newer, ClientVersion offered)>;

    ClientUpdater(const ClientVersion &current,
                  const QString &brandId,
                  const QString &channel,
                  const QString &tempDir,
                  const QByteArray &userAgent,
                  QObject *parent = nullptr);

    void setCheckCallback(check_callback callback) { m_checkCallback = std::move(callback); }
    // Checks now, whatever the periodic state.
    void check();
    // The offered version; four -1 until a check reports one.
    ClientVersion newVersion() const { return m_offered; }
    // Ends the worker's thread, waiting at most 100 ms.
    void shutdown();

signals:
    void updateAvailiable(bool newversion, ClientVersion version);
    void updateError(Error err);

private:
    ClientVersion m_current;
    QString m_brandId;
    QString m_channel;
    QString m_tempDir;
    QByteArray m_userAgent;
    ClientVersion m_offered;
    check_callback m_checkCallback = [](bool, ClientVersion) {
    };
};

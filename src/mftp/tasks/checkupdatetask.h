#pragma once

#include "mftp/request/networkrequest.h"
#include "mftp/xml/channel.h"

#include <QByteArray>
#include <QString>

namespace Mftp {

// The update check: a GET of the update server's "/update/<brand>/<channel>"
// with the User-Agent as its only header and no bearer token. A successful
// reply becomes the offered Channel, its file addresses put under the update
// server, forced when the reply carries "x-forceupdate: true". Never renewed:
// a failed check is simply the next periodic one's business.
// Lives on the thread that created it, like every request.
class CheckUpdateTask : public NetworkRequest
{
    Q_OBJECT

public:
    // path: "<brand>/<channel>".
    CheckUpdateTask(const QString &path,
                    const QByteArray &userAgent,
                    MNetworkAccessManager *manager,
                    QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;

    // The offer of a successful check; empty otherwise.
    const Channel &channel() const { return m_channel; }

public slots:
    bool retry() override;

private:
    QString m_path;
    QByteArray m_userAgent;
    Channel m_channel;
};

} // namespace Mftp

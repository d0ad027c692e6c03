#pragma once

#include "mftp/request/networkrequest.h"

namespace Mftp {

// GET with the bearer token whose reply is handed on chunk by chunk as it
// arrives (the signal streamed), so that a consumer can parse a long listing
// while it is still being received. Keeps no body. Lives on the thread that
// launched it; the request core's idle limit applies.
class StreamTask : public NetworkRequest
{
    Q_OBJECT

public:
    StreamTask(const QString &uri,
               MNetworkAccessManager *manager,
               const QStringHash &params,
               QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;

public slots:
    void addData(const QByteArray &chunk) override;
    void parseData(const QByteArray &rest) override;

private:
    QString m_uri;
    QStringHash m_params;
};

} // namespace Mftp

#pragma once

#include "mftp/request/networkrequest.h"

namespace Mftp {

// POST to any path of the file-system API or to a whole "http://" or
// "https://" address, with the bearer token. Without data the parameters
// travel in the URL and the form body is empty; with data, the data is sent
// unchanged under its content type. Keeps the whole body of a successful
// reply (at most MaxWholeBodyBytes). The request core's idle limit applies. Lives on the thread that
// launched it.
class PostTask : public NetworkRequest
{
    Q_OBJECT

public:
    PostTask(const QString &uri,
             MNetworkAccessManager *manager,
             const QStringHash &params,
             QObject *parent = nullptr);
    // An empty POST with these request headers (name, value) besides the usual ones.
    PostTask(const QString &uri,
             MNetworkAccessManager *manager,
             const QStringHash &params,
             const QStringHash &headers,
             QObject *parent = nullptr);
    PostTask(const QString &uri,
             MNetworkAccessManager *manager,
             const QByteArray &data,
             const QByteArray &contentType,
             const QStringHash &params,
             QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    const QByteArray &body() const { return m_body; }

public slots:
    void parseData(const QByteArray &body) override;

private:
    QString m_uri;
    QByteArray m_body;
    QStringHash m_params;
    QByteArray m_data;
    QByteArray m_contentType;
    QStringHash m_headers;
};

} // namespace Mftp

#pragma once

#include "mftp/request/networkrequest.h"

namespace Mftp {

// GET of any path of the file-system API (a relative path goes under "/mfs"
// on the root its parameters choose) or of a whole "http://" or "https://"
// address, with the bearer token and the request core's idle limit; keeps the
// whole body of a successful reply (at most MaxWholeBodyBytes) for its owner
// to read after finished(id).
// Lives on the thread that launched it (see launch.h).
class GetTask : public NetworkRequest
{
    Q_OBJECT

public:
    GetTask(const QString &path, MNetworkAccessManager *manager, QObject *parent = nullptr);
    GetTask(const QString &path,
            MNetworkAccessManager *manager,
            const QStringHash &parameters,
            QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    const QByteArray &body() const { return m_body; }

public slots:
    void parseData(const QByteArray &body) override;

private:
    QString m_path;
    QByteArray m_body;
    QStringHash m_parameters;
};

// A path the request core takes as is: one that starts with "/" or is a
// whole "https://" or "http://" address; anything else gets a leading "/".
QString rooted_path(const QString &path);

} // namespace Mftp

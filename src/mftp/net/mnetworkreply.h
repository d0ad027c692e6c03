#pragma once

#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslError>

// A thin wrapper of one posted reply for the upload path: it keeps the
// request, forwards the reply's finished() and uploadProgress(), and logs the
// reply's TLS errors. It does not ignore them: a failed certificate check
// fails the upload like every other request. Lives on the thread of the
// manager that made it; owns the inner reply (released with deleteLater)
// unless the manager went first and took its replies along: reply() is null
// from then on.
class MNetworkReply : public QObject
{
    Q_OBJECT

public:
    MNetworkReply(const QNetworkRequest &request, QNetworkReply *reply);
    ~MNetworkReply() override;

    const QNetworkRequest &request() const { return m_request; }
    QNetworkReply *reply() const { return m_reply; }

signals:
    void uploadProgress(qint64 sent, qint64 total);
    void finished();

public slots:
    void sslErrors(const QList<QSslError> &errors);

private:
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
};

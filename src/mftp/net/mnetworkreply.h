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
// from then on. Like NetworkRequest's, its body may be bounded (setBodyLimit):
// a body past the limit aborts the reply as it arrives, so an endless or huge
// answer is never held whole.
class MNetworkReply : public QObject
{
    Q_OBJECT

public:
    MNetworkReply(const QNetworkRequest &request, QNetworkReply *reply);
    ~MNetworkReply() override;

    const QNetworkRequest &request() const { return m_request; }
    QNetworkReply *reply() const { return m_reply; }

    // The largest body read: past it the reply is aborted (finished() follows,
    // as for any abort) and bodyTooLarge() is true. Below 0 (the default): no
    // limit. Set before the event loop runs again after the post.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }
    bool bodyTooLarge() const { return m_bodyTooLarge; }
    // The whole body of the finished reply: empty once it was aborted, and
    // empty with bodyTooLarge() true when it is past the limit.
    QByteArray readBody();

signals:
    void uploadProgress(qint64 sent, qint64 total);
    void finished();

public slots:
    void sslErrors(const QList<QSslError> &errors);

private:
    void checkBodyLimit();

    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
    qint64 m_bodyLimit = -1;
    bool m_bodyTooLarge = false;
};

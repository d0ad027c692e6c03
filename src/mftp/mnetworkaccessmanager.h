#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class MNetworkReply;

// The HTTP(S) client object of every network component, in place of a bare
// QNetworkAccessManager. It wraps one inner manager and adds:
// - recovery from a wedged inner manager: a reply that fails with "Network
//   access is disabled" marks it stuck, and the next request made while no
//   reply is outstanding runs on a brand-new inner manager;
// - bookkeeping of the outstanding replies, from issue until each reply
//   object is destroyed;
// - the certificate check of every new TLS connection (sslverify), which
//   aborts the reply before the request is sent when the server's chain or
//   host name fails.
//
// Each component creates its own manager and uses it, its replies and its
// slots on the thread that created it. Returned replies belong to the caller,
// which deletes them (with deleteLater) after their finished().
class MNetworkAccessManager : public QObject
{
    Q_OBJECT

public:
    MNetworkAccessManager();
    ~MNetworkAccessManager() override;

    QNetworkReply *get(const QNetworkRequest &request);
    QNetworkReply *post(const QNetworkRequest &request, const QByteArray &data);
    // The device must outlive the reply.
    QNetworkReply *post(const QNetworkRequest &request, QIODevice *data);
    // The caller owns the wrapper (the upload pipeline uses these).
    MNetworkReply *postWrapped(const QNetworkRequest &request, const QByteArray &data);
    MNetworkReply *postWrapped(const QNetworkRequest &request, QIODevice *data);

    // For diagnostics and tests.
    bool isStuck() const { return m_stuck; }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

public slots:
    // The per-connection certificate check; connected to the inner manager.
    void encrypted(QNetworkReply *reply);

private:
    void replaceIfStuck();
    void connectInner();
    QNetworkReply *track(QNetworkReply *reply);
    void replyFinished(QNetworkReply *reply);

    std::shared_ptr<QNetworkAccessManager> m_inner;
    // One entry per reply issued and not yet destroyed; the replies are not ours.
    std::map<std::string, QNetworkReply *> m_pending;
    bool m_stuck = false;
    std::function<std::string(QNetworkReply *)> m_replyKey;
};

// The dynamic property, true on a reply that the certificate check aborted.
constexpr const char *CertificateRejectedProperty = "mivraCertificateRejected";

// Sets the process-wide shutdown flag: from then on no manager touches its
// table of replies (managers and replies are torn down in no fixed order).
void network_shutdown_flag_set();

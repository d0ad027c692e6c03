#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <unordered_map>
#include <vector>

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
//   object is destroyed or released (see release);
// - the certificate check of every new TLS connection (sslverify), which
//   aborts the reply before the request is sent when the server's chain or
//   host name fails.
//
// Each component creates its own manager and uses it, its replies and its
// slots on the thread that created it. Returned replies belong to the caller,
// which deletes them (with deleteLater) after their finished(), or releases
// them.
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

    // Hands back a finished reply: it no longer counts as outstanding from
    // this call on, and goes in a later event (deleteLater). For an owner that
    // is done with the reply inside its finished() and wants it out of the
    // table at once; the reply and its manager stay valid until that signal
    // has returned, whatever the owner does meanwhile (even delete this).
    void release(QNetworkReply *reply);
    // The same, but the reply's deletion is left to the caller, who deletes
    // it (deleteLater) once its finished() is over, at a time of its choosing:
    // a deletion posted from inside Qt's handling of the reply's end costs
    // the thread's event loop a second wake-up. The manager may delete the
    // reply first (with itself): the caller holds it in a QPointer.
    void forget(QNetworkReply *reply);

    // For diagnostics and tests.
    bool isStuck() const { return m_stuck; }
    // The replies issued and neither destroyed nor released.
    int pendingCount() const { return static_cast<int>(m_pending.size()) - m_released; }

public slots:
    // The per-connection certificate check; connected to the inner manager.
    void encrypted(QNetworkReply *reply);

private:
    void replaceIfStuck();
    void connectInner();
    // Lets go of the inner manager: at once, with the replies it still has,
    // unless a released reply of it lives, which may be inside its finished()
    // right now; then those outstanding go now and the manager, with the
    // released ones, in a later event.
    void retireInner();
    QNetworkReply *track(QNetworkReply *reply);
    void replyFinished(QNetworkReply *reply);

    std::unique_ptr<QNetworkAccessManager> m_inner;
    // One entry per reply issued and not yet destroyed, true once released;
    // the replies are not ours. Keyed by address: an entry goes as its reply
    // is destroyed, before the address can be reused.
    std::unordered_map<QNetworkReply *, bool> m_pending;
    int m_released = 0; // entries released and not yet destroyed
    // The released replies that may still live, whatever the table says.
    std::vector<QPointer<QNetworkReply>> m_releasedReplies;
    size_t m_pruneAt = 16; // the list's length at which gone ones are dropped
    bool m_stuck = false;
};

// The dynamic property, true on a reply that the certificate check aborted.
constexpr const char *CertificateRejectedProperty = "mivraCertificateRejected";

// Sets the process-wide shutdown flag: from then on no manager touches its
// table of replies (managers and replies are torn down in no fixed order).
void network_shutdown_flag_set();

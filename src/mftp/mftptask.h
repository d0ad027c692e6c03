#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class MNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace Mftp {
class TokenSource;
}

namespace MFTP {

// The base of the older request tasks: one job against the service through
// the network access manager it is given, whose outcome it records in itself
// (succeeded(), result_text(), result()) and whose end it announces once with
// completed(). Lives on the thread that created it and is used only there.
class MftpTask : public QObject
{
    Q_OBJECT

public:
    explicit MftpTask(MNetworkAccessManager *manager, QObject *parent = nullptr);
    ~MftpTask() override;

public slots:
    // Aborts the current reply when one is running.
    virtual void timeout();
    // Begins the job; true when it started (or has already recorded its
    // outcome and announced completion).
    virtual bool start() = 0;

public:
    virtual QString name() const = 0;
    virtual bool isSilent() const { return false; }
    virtual bool wantsToken() const { return true; }
    virtual void abort();
    // Judges a finished sub-task; true by default.
    virtual bool internalTaskFinished(MftpTask *task);
    virtual bool isReady() const { return true; }

    void setResult(const QVariant &value);
    void setFailed(const QString &text);
    bool succeeded() const { return m_finished && m_ok; }
    bool isFinished() const { return m_finished; }
    bool isAborted() const { return m_aborted; }
    // The result text once finished; "Not completed yet" before.
    QString result_text() const;
    QVariant result() const { return m_result; }
    int httpStatus() const { return m_httpStatus; }

signals:
    void completed();

protected:
    // Emits completed() unless it was sent already; queued, the receivers run
    // after the current slot has returned.
    void sendCompleted(bool queued = false);
    MNetworkAccessManager *networkAccessManager() const { return m_manager; }
    void setCurrentReply(QNetworkReply *reply) { m_currentReply = reply; }
    void setCurrentTask(MftpTask *task) { m_currentTask = task; }
    void setHttpStatus(int status) { m_httpStatus = status; }

private:
    MftpTask *m_currentTask = nullptr;
    QNetworkReply *m_currentReply = nullptr;
    bool m_aborted = false;
    QTimer *m_timer = nullptr;
    std::shared_ptr<Mftp::TokenSource> m_tokens;
    MNetworkAccessManager *m_manager;
    int m_httpStatus = 0;
    bool m_finished = false;
    bool m_ok = false;
    QString m_resultText;
    bool m_completedSent = false;
    QVariant m_result;
};

} // namespace MFTP

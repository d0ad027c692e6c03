#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class MNetworkAccessManager;

// The transfer-report sender: collects the timing and volume of transfers
// and sends them to the statistics service in batches, one JSON POST per
// period (5000 ms), from a thread of its own that the program starts once.
// A batch that fails is lost. Reports arrive only through the slot report,
// queued from any thread.
namespace uplr {

// The timing and volume of one transfer. Filled by its transfer, then handed
// to the sender, which only reads it.
struct report
{
    static constexpr int TickMsecs = 50;

    QString xid;                 // the transfer's request id
    QString uri;                 // its address
    std::vector<QString> tags;   // free labels
    Error error;                 // its result
    qint64 totalBytes = 0;       // bytes it had to move
    qint64 transferredBytes = 0; // bytes it moved
    qint64 timeToFirstByte = 0;  // ms until the first byte
    qint64 resumePos = 0;        // offset it resumed from
    QVariantMap randomData;      // extra values
    qint64 started = 0;          // UTC ms
    qint64 ended = 0;            // UTC ms
    qint64 tlsDone = 0;          // UTC ms the secure channel was up; 0: not measured
    qint64 lastProgressTime = 0; // UTC ms of the last progress step
    qint64 lastProgressBytes = 0;
    qint64 longestPause = 0;      // longest ms between two progress steps
    qint64 longestPauseBytes = 0; // bytes done when it began
    int activeTicks = 0;          // ticks of TickMsecs with data moving
    int idleTicks = 0;            // ticks of the transfer without data
    int requestIdleTicks = 0;     // idle ticks of the request outside the transfer

    // One progress report of the transfer: bytes done of total. Only a
    // higher byte count counts; it may lengthen the longest pause.
    void progress(qint64 bytes, qint64 total);
    // The same at a given UTC time in ms.
    void progress(qint64 bytes, qint64 total, qint64 nowMsecs);

    // The report's object in a batch.
    QJsonObject toJson() const;
};

// The body of one batch: an indented JSON array of the reports in order.
QByteArray batch_body(const std::vector<std::shared_ptr<report>> &reports);
// How long a batch may take before it is dropped.
constexpr int TransferTimeoutMsecs = 30000;

// The POST of one batch: base + "/stats/batch/desktop" with the "apikey"
// query item, and the headers User-Agent, Content-Type, Content-Length in
// that order. The address holds the key: never log it.
QNetworkRequest batch_request(const QString &baseAddress,
                              const QByteArray &userAgent,
                              const QString &apiKey,
                              qint64 bodySize);

// The sender. Lives on the sender thread; its slots are invoked queued.
class networkthread : public QObject
{
    Q_OBJECT

public:
    networkthread(const QString &baseAddress, const QByteArray &userAgent, int intervalMsecs);
    ~networkthread() override;

signals:
    // After each period: the number of reports posted (0: nothing was sent).
    void batch_checked(int reports);

public slots:
    // Once: the sender's own network access manager and the period's timer.
    void init();
    void report(std::shared_ptr<uplr::report> transfer);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void send();

    QString m_baseAddress;
    int m_timerId = -1;
    QByteArray m_userAgent;
    std::vector<std::shared_ptr<uplr::report>> m_pending;
    std::shared_ptr<MNetworkAccessManager> m_network;
    int m_intervalMsecs;
};

// Starts the process-wide sender on its thread; nothing when it runs already.
void start_networkthread(const QString &baseAddress, const QByteArray &userAgent);
// The period of a sender started after this call (tests shorten it).
void set_batch_interval(int msecs);
// The process-wide sender, null before start_networkthread.
networkthread *sender();
// Ends the sender's thread, waiting at most 100 ms.
void shutdown();

} // namespace uplr

Q_DECLARE_METATYPE(std::shared_ptr<uplr::report>)

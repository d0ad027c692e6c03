#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// The process-wide error intake. Components report errors to it from any
// thread; it counts them by code, for the life of the process, and announces
// a code's first report with new_error and every later one with repeat_error.
// The application object receives them queued on the GUI thread.
//
// The signals are emitted outside the hub lock, one at a time and in the
// order in which the reports were counted. A report made while another
// thread is emitting is handed to that thread, which emits it before it
// returns; so a receiver connected directly may report again from its slot,
// and a slow direct receiver holds up only the thread that runs it.
class Errorhub : public QObject
{
    Q_OBJECT

public:
    // The one hub, created on first use and kept to the end of the process.
    static std::shared_ptr<Errorhub> instance();

    // Counts error by its code (message and context play no part) and
    // emits new_error or repeat_error with both unchanged.
    void report(Error error, QString context);
    // Writes one WARN line "<id> [<details>]"; no lock, no count, no signal.
    void report_event(QString id, QByteArray details);

    // How many times the code has been reported so far.
    int count(int code) const;

signals:
    void new_error(const Error &error, const QString &context);
    void repeat_error(const Error &error, const QString &context);

protected:
    // Keep m_receivers: called on the connecting thread, maybe under Qt's lock.
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    // A counted report waiting for its signal.
    struct Pending
    {
        Error error;
        QString context;
        bool first = false;
    };

    Errorhub() = default;

    void emitReport(const Pending &report);

    // Set in m_state while a thread emits; it takes every pending report
    // along before it returns.
    static constexpr quint32 Emitting = 0x80000000u;

    QHash<int, int> m_counts; // guarded by the hub lock
    // Counted reports in the order of counting, not yet emitted; guarded by
    // the hub lock.
    std::vector<Pending> m_pending;
    // Emitting, plus the number of reports in m_pending. Set and raised
    // under the hub lock; lowered by the emitting thread, which clears it
    // without the lock when nothing waits.
    std::atomic<quint32> m_state{0};
    // The reports being emitted; used by the emitting thread alone.
    std::vector<Pending> m_batch;
    // Connections made to the two signals, less those known to be gone; it
    // may stay above the true number (a receiver destroyed, or every signal
    // disconnected at once), never below. At 0 a report is only counted.
    std::atomic<int> m_receivers{0};
};

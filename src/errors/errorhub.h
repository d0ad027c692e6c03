#pragma once

#include "foundation/error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// The process-wide error intake. Components report errors to it from any
// thread; it counts them by code and announces a code's first report with
// new_error and every later one with repeat_error, which the application
// object receives queued on the GUI thread. The signals are emitted under
// the hub lock: a receiver on the reporting thread must not report again.
class Errorhub : public QObject
{
    Q_OBJECT

public:
    // The one hub, created on first use and kept to the end of the process.
    static std::shared_ptr<Errorhub> instance();

    // Counts error by its code (message and context play no part) and
    // emits new_error or repeat_error with both unchanged.
    void report(Error error, QString context);
    // Writes one WARN line "<id> [<details>]"; no counting, no signal.
    void report_event(QString id, QByteArray details);

signals:
    void new_error(const Error &error, const QString &context);
    void repeat_error(const Error &error, const QString &context);

private:
    Errorhub() = default;

    QHash<int, int> m_counts; // guarded by the hub lock
};

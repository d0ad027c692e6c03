#pragma once

#include "foundation/error.h"

#include <QObject>
#include <QString>

#include <memory>

// The process-wide error intake. Components report errors to it from any
// thread; it announces an error's first occurrence with new_error and later
// ones with repeat_error, which the application object receives on the GUI
// thread.
//
// So far it holds the two announcements; the counting intake comes with the
// error-reporting components.
class Errorhub : public QObject
{
    Q_OBJECT

public:
    // The one hub, created on first use (thread-safe) and kept to the end of
    // the process.
    static std::shared_ptr<Errorhub> instance();

signals:
    void new_error(const Error &error, const QString &context);
    void repeat_error(const Error &error, const QString &context);

private:
    Errorhub() = default;
};

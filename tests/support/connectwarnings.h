#pragma once

#include <QStringList>

namespace TestSupport {

// Keeps, while it exists, Qt's warnings about connections that miss their
// signal, slot or argument type ("QObject::connect: ...", "No such signal",
// "No such slot", "Cannot queue arguments"), from any thread; they still
// reach the previous handler. One at a time.
class ConnectWarnings
{
public:
    ConnectWarnings();
    ~ConnectWarnings();
    ConnectWarnings(const ConnectWarnings &) = delete;
    ConnectWarnings &operator=(const ConnectWarnings &) = delete;

    // The warnings so far, which are then forgotten.
    QStringList take();
};

// Keeps, while it exists, Qt's warnings that contain one of the texts, from
// any thread; they still reach the previous handler. One at a time, and not
// beside a ConnectWarnings.
class QtWarnings
{
public:
    explicit QtWarnings(const QStringList &texts);
    ~QtWarnings();
    QtWarnings(const QtWarnings &) = delete;
    QtWarnings &operator=(const QtWarnings &) = delete;

    // The warnings so far, which are then forgotten.
    QStringList take();
};

} // namespace TestSupport

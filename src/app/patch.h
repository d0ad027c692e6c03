#pragma once

#include "foundation/error.h"

#include <QObject>

// The one-time migration of an older client's database, run at every first
// start-up on a thread of its own; finished(Error) reports its end once, on
// the thread that started it. So far the least form: there is nothing to
// migrate yet, so it finishes with success in a later event.
class Patch : public QObject
{
    Q_OBJECT

public:
    explicit Patch(QObject *parent = nullptr);

    void start();

signals:
    void finished(Error error);
};

#include "upload/uploaderror.h"

#include <QElapsedTimer>

qint64 upload_error_clock_msecs()
{
    // Started on first use; thread-safe as a function-local static.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

/*
 * Creates the pieces that the request layer shares for the whole process and hands out the
 * checksum service under one mutex. A second initialize keeps the existing Checksummer but passes
 * on the roots, User-Agent and device name again.
 */
#include "mftp/initialize.h"

#include "mftp/upload/checksummer.h"
#include "mftp/upload/ratecontroller.h"

#include <QMutex>
#include <QMutexLocker>

namespace Mftp {

namespace {

struct Services
{
    QMutex mutex;                       // guards checksummer
    Checksummer *checksummer = nullptr; // lives until the process ends
};

Services &services()
{
    // Never deleted, so the mutex still exists for a call made while the process's static objects
    // are torn down.
    static Services *instance = new Services; // lives until the process ends
    return *instance;
}

} // namespace

Error initialize(const QByteArray &userAgent,
                 const QByteArray &defaultDeviceName,
                 const ServerRoots &serverRoots)
{
    {
        QMutexLocker locker(&services().mutex);
        if (!services().checksummer)
            services().checksummer = new Checksummer;
    }
    RateController::create(6, 0);
    set_server_roots(serverRoots);
    set_user_agent(userAgent);
    set_default_device_name(defaultDeviceName);
    return Error();
}

Checksummer *checksummer()
{
    QMutexLocker locker(&services().mutex);
    return services().checksummer;
}

} // namespace Mftp

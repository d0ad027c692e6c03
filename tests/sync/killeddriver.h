#pragma once

// The download driver (downloaddriver_main.cpp) run on a folder and killed
// mid-work (the database it leaves: driverDatabase of eventrun.h).
// The test environment's SYNC_DOWNLOAD_DRIVER names it.

#include "eventrun.h"
#include "servicefixture.h"
#include "support/testpaths.h"
#include "sync/core/store/msyncdatabase.h"

#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

namespace SyncTest {

// Starts the driver on the folder and kills it (SIGKILL) once ready()
// holds; true when it started, got there within two minutes and died of
// the kill.
inline bool killDriverWhen(const ServiceFixture &service,
                           const QString &folder,
                           const std::function<bool()> &ready)
{
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(TestPaths::fromEnvironment("SYNC_DOWNLOAD_DRIVER"),
                 {service.base(),
                  service.service.authorityFile(),
                  QStringLiteral("token-1"),
                  folder});
    if (!driver.waitForStarted(10000))
        return false;
    const bool reached = QTest::qWaitFor(ready, 120000);
    driver.kill();
    return driver.waitForFinished(10000) && reached && driver.exitStatus() == QProcess::CrashExit;
}

} // namespace SyncTest

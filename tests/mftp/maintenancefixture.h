#pragma once

#include "connectionfixture.h"
#include "mftp/request/launch.h"

// The test service as the maintenance host ("tasks" root) too.
struct MaintenanceFixture : ConnectionFixture
{
    bool start()
    {
        if (!ConnectionFixture::start())
            return false;
        Mftp::ServerRoots roots = Mftp::server_roots();
        roots[QStringLiteral("tasks")][QStringLiteral("tasks")] = fixture.base();
        Mftp::set_server_roots(roots);
        return true;
    }

    void reset()
    {
        ConnectionFixture::reset();
        service().maintenance().clear();
    }

    // Launches a task and waits for its end.
    template<typename Task, typename... Args>
    Ended<Task> run(Args &&...args)
    {
        return waitFor(Mftp::launch<Task>(std::forward<Args>(args)...));
    }
};

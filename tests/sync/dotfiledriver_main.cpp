// A client of the shared-folder manager for the test that kills it while it
// rewrites a dotfile, with its sync folder at FOLDER/Sync and its database
// at FOLDER/dlsq.db:
//   sync-dotfile-driver FOLDER
// writes the dotfile of the share "s1" at FOLDER/Sync/Team with the members
// "a" and "b", then rewrites it again and again, alternately with 500
// members and with those two, printing "rewrote N" after every hundredth
// rewrite. Stops after ten minutes (exit 3) or at the first failed write
// (exit 1).
#include "eventrun.h"
#include "sync/events/sharedfoldermanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: sync-dotfile-driver FOLDER\n");
        return 2;
    }
    SyncTest::EventRun run(args[1]);
    if (!run.isValid())
        return 2;
    MSync::SharedFolderManager manager(run.context);
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many.append(QStringLiteral("member%1").arg(i));
    const QString local = run.local(QStringLiteral("/Team"));
    const QString remote = SyncTest::EventRun::remoteRoot() + QStringLiteral("/Team");
    const MSync::SharedFolder few(QStringLiteral("s1"),
                                  local,
                                  remote,
                                  QStringLiteral("u"),
                                  {QStringLiteral("a"), QStringLiteral("b")});
    const MSync::SharedFolder longer(QStringLiteral("s1"),
                                     local,
                                     remote,
                                     QStringLiteral("u"),
                                     many);
    if (!manager.writeDotfile(few))
        return 1;
    QElapsedTimer running;
    running.start();
    for (qint64 count = 1; running.elapsed() < 10 * 60 * 1000; ++count) {
        if (!manager.rewriteDotfile(count % 2 ? longer : few))
            return 1;
        if (count % 100 == 0) {
            std::printf("rewrote %lld\n", static_cast<long long>(count));
            std::fflush(stdout);
        }
    }
    return 3;
}

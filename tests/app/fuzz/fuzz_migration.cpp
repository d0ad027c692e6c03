// Fuzz target of the older client's database: the input is "main.db", run
// through the whole migration (with a schedule beside it). Whatever the file
// holds, the migration ends exactly once, with an error or none.
#include "app/patcher.h"
#include "fuzz/fuzzinput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    static QTemporaryDir root;
    const QString appData = root.path() + QStringLiteral("/appdata");
    QDir(appData).removeRecursively();
    if (!QDir().mkpath(appData + QStringLiteral("/db")))
        abort();
    QFile old(appData + QStringLiteral("/db/main.db"));
    if (!old.open(QIODevice::WriteOnly) || old.write(input) != input.size())
        abort();
    old.close();
    QFile schedule(appData + QStringLiteral("/schedule.xml"));
    if (!schedule.open(QIODevice::WriteOnly)
        || schedule.write("<schedule><days>Monday,Friday</days><start>22:30</start>"
                          "<maxduration>02:00</maxduration></schedule>")
               < 0)
        abort();
    schedule.close();

    Patcher patcher(appData, root.path() + QStringLiteral("/sync"));
    int endings = 0;
    QObject::connect(&patcher,
                     &Patcher::finished,
                     &patcher,
                     [&endings](Patcher::PatchStats, Error) { ++endings; });
    patcher.hasOldDatabase();
    patcher.findMissingMountpoints();
    patcher.start();
    if (endings != 1)
        abort();
    return 0;
}

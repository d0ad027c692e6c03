// The sync-folder move for the test that kills it:
//   sync-foldermove-driver DATABASE SOURCE DESTINATION
// moves the sync folder SOURCE with its database DATABASE into DESTINATION;
// exits 0 when the move succeeded.
#include "sync/core/local/moveoperation.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const MSync::moveoperation::result result =
        MSync::moveoperation(args.at(1), args.at(2), args.at(3)).run();
    return result.error.type() == Error::NoError ? 0 : 1;
}

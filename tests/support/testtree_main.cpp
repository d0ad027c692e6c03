// Makes the first-run tree (support/testtree.h) for a measurement by hand:
//   mivra-test-tree ROOT OUTSIDE
#include "support/testtree.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: mivra-test-tree ROOT OUTSIDE\n");
        return 2;
    }
    // Both folders are made first, since make() opens its file in OUTSIDE without creating that
    // folder.
    if (!QDir().mkpath(arguments.at(1)) || !QDir().mkpath(arguments.at(2))
        || !TestSupport::TestTree::make(arguments.at(1), arguments.at(2))) {
        std::fprintf(stderr, "mivra-test-tree: cannot make the tree\n");
        return 1;
    }
    // Counts regular files, not the link or the empty folder: 49 for a fresh root, 9 named ones
    // and 40 in "many".
    std::printf("%d files\n", int(TestSupport::TestTree::files(arguments.at(1)).size()));
    return 0;
}

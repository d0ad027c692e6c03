#pragma once

// Browse listings for tests: a listing reply read as the Browse page reads
// it, and the reply fixtures under tests/download/fixtures (found from the
// source folder the test run names).

#include "download/browse/mwfolder.h"
#include "support/testpaths.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ListingFixtures {

// The fixture file's path.
inline QString path(const char *name)
{
    return TestPaths::source("tests/download/fixtures/") + QLatin1String(name);
}

// A listing reply, given the path it was asked for.
inline MWFolder read(const QByteArray &xml, const QString &listedPath = QString())
{
    MWFolder listing;
    listing.readXml(xml);
    listing.path = listedPath;
    return listing;
}

// A fixture file's listing; a missing fixture ends the test program.
inline MWFolder readFile(const char *name, const QString &listedPath = QString())
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", name);
    return read(file.readAll(), listedPath);
}

} // namespace ListingFixtures

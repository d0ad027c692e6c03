#pragma once

#include "support/testpaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// The small XML replies under tests/mftp/fixtures, shared by the reader tests
// and the fuzz targets' seed corpus.
namespace Fixtures {

// Found from the source folder the test run names, not compiled in (see
// support/testpaths.h).
inline QString directory()
{
    return TestPaths::source("tests/mftp/fixtures");
}

inline QByteArray read(const QString &name)
{
    QFile file(directory() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

inline QStringList all()
{
    return QDir(directory()).entryList(QDir::Files, QDir::Name);
}

} // namespace Fixtures

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// The small XML replies under tests/mftp/fixtures, shared by the reader tests
// and the fuzz targets' seed corpus.
namespace Fixtures {

// Found from the source folder the test run names (CTest sets
// MIVRA_SOURCE_DIR), not compiled in: a path in the program's text would
// differ from clone to clone, and the compiler cache would then hold nothing
// for a clone in another folder.
inline QString directory()
{
    const QString source = qEnvironmentVariable("MIVRA_SOURCE_DIR");
    if (source.isEmpty())
        qFatal("MIVRA_SOURCE_DIR does not name the source folder (run the test through ctest)");
    return source + QStringLiteral("/tests/mftp/fixtures");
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

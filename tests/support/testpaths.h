#pragma once

#include <QString>
#include <QtGlobal>

// Paths a test finds at run time rather than compiled in: a path in the
// program's text differs from clone to clone, and the compiler cache then
// holds nothing for a clone in another folder. CTest sets MIVRA_SOURCE_DIR
// for every test (cmake/MivraTargets.cmake), and the helper programs and
// build files a test needs through the ENVIRONMENT of its mivra_add_test.
namespace TestPaths {

// The value of an environment variable naming a path; the test program ends
// with the variable's name when it is unset or empty, not with a confusing
// failure to start "".
inline QString fromEnvironment(const char *variable)
{
    const QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        qFatal("%s is not set: the test needs the path it names (run the test through ctest)",
               variable);
    return value;
}

// A path below the source tree, relative to its top ("tests/mftp").
inline QString source(const char *relative)
{
    return fromEnvironment("MIVRA_SOURCE_DIR") + QLatin1Char('/') + QLatin1String(relative);
}

} // namespace TestPaths

/*
 * Picks the link folder and joins the socket name onto it as text; isValid() later looks at the
 * folder alone, not at the socket file.
 */
#include "lib/shell-ext/filesocketaddress.h"

#include "foundation/platform/privatedir.h"
#include "foundation/settings/mwsettings.h"

#include <QDir>
#include <QFileInfo>

namespace Filesocket {

Address::Address(const QString &directory, const QString &baseName)
    : m_name(directory + QLatin1Char('/') + baseName + QStringLiteral("-0956579513.p"))
    , m_directory(directory)
{}

Address Address::forShell()
{
    return Address(linkDirectory(), QStringLiteral("mshxt"));
}

QString Address::linkDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or relative value falls through to the private folder. cleanPath turns
    // "/run/user/1000/" into "/run/user/1000", so the joined name has no double slash.
    if (QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime);
    const QString own = temp_dir() + QStringLiteral("/shell");
    // A folder that cannot be made private fails the peer check at connect.
    PrivateDir::ensure(own);
    return own;
}

bool Address::isValid() const
{
    return !m_directory.isEmpty() && QFileInfo(m_directory).isDir();
}

} // namespace Filesocket

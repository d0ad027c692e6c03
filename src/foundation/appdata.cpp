#include "foundation/appdata.h"

#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QDir>

namespace {

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback under the home directory (the XDG rule for unset or relative
// values).
QString xdgDir(const char *variable, const char *fallbackUnderHome)
{
    const QString fromEnv = qEnvironmentVariable(variable);
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv))
        return QDir::cleanPath(fromEnv);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

QString organizationAndApplication()
{
    return WhiteLabel::currentOrganizationName() + QLatin1Char('/')
           + WhiteLabel::currentApplicationName();
}

} // namespace

QString roaming_app_data_path()
{
    return xdgDir("XDG_DATA_HOME", ".local/share") + QLatin1Char('/')
           + organizationAndApplication();
}

QString local_app_data_path()
{
    return xdgDir("XDG_STATE_HOME", ".local/state") + QLatin1Char('/')
           + organizationAndApplication();
}

QString app_data_dir()
{
    return MWSettings::instance()->appDirLocationHint() == 1 ? roaming_app_data_path()
                                                             : local_app_data_path();
}

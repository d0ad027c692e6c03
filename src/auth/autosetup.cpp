#include "auth/autosetup.h"

#include "foundation/settings/mwsettings.h"

#include <QDebug>
#include <QFileInfo>

QString autosetup::marker_path()
{
    return temp_dir() + QStringLiteral("/mivraautosetup/is_running");
}

bool autosetup::is_running()
{
    const QString path = marker_path();
    qDebug("Checking for %s", qUtf8Printable(path));
    if (!QFileInfo::exists(path))
        return false;
    qDebug("Found it!! : %s", qUtf8Printable(path));
    return true;
}

int autosetup::start(QtSingleApplication &)
{
    qWarning("The unattended set-up is not available in this build");
    return 1;
}

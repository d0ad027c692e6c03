// A second process for the settings tests: runs one settings operation on
// the same settings file and prints its result in Base64 (so any text
// survives the pipe unchanged).
//   settings_helper set-passwd <base64 text>
//   settings_helper passwd
//   settings_helper client-id
//   settings_helper app-data-dir

#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
    const QStringList args = app.arguments();
    MWSettings *settings = MWSettings::instance();

    QString result;
    if (args.size() == 3 && args.at(1) == QLatin1String("set-passwd")) {
        settings->setPasswd(QString::fromUtf8(QByteArray::fromBase64(args.at(2).toLatin1())));
    } else if (args.size() == 2 && args.at(1) == QLatin1String("passwd")) {
        result = settings->passwd();
    } else if (args.size() == 2 && args.at(1) == QLatin1String("client-id")) {
        result = settings->clientId();
    } else if (args.size() == 2 && args.at(1) == QLatin1String("app-data-dir")) {
        result = app_data_dir();
    } else {
        std::fprintf(stderr,
                     "usage: settings_helper set-passwd <base64> | passwd | client-id"
                     " | app-data-dir\n");
        return 2;
    }
    std::printf("%s\n", result.toUtf8().toBase64().constData());
    return 0;
}

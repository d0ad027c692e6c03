// Stands in for the program in the reset test: it starts the reset script
// the way the program does and runs until it is ended.
//   --paths  prints the data folder and the settings file, one a line
//   --reset  starts the reset script, then waits
//   (none)   waits
// Each start appends "started <pid>" to the file named by RESET_RECORD.
#include "app/reset.h"
#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--paths")) {
        QTextStream(stdout) << app_data_dir() << '\n'
                            << MWSettings::instance()->storeFileName() << '\n';
        return 0;
    }
    QFile record(qEnvironmentVariable("RESET_RECORD"));
    if (record.open(QIODevice::Append)) {
        record.write("started " + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        record.close();
    }
    if (arguments.value(1) == QLatin1String("--reset"))
        run_reset_script();
    return app.exec();
}

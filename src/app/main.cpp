// The program's entry point: decides whether this process may run at all,
// installs the crash-file handler, and then runs an unattended set-up,
// forwards the start to the running instance, or builds the application
// object and runs the event loop.
#include "app/mivraworld.h"
#include "app/qtsingleapplication.h"
#include "app/setuphooks.h"
#include "app/version.h"
#include "auth/accountinfo.h"
#include "auth/autosetup.h"
#include "auth/intercom.h"
#include "errors/errorstation.h"
#include "foundation/appdata.h"
#include "foundation/log/logsetup.h"
#include "foundation/platform/crashhandler.h"
#include "foundation/platform/registry.h"
#include "gui/tray/systemtray.h"
#include "gui/warnings/devicedeleteddialog.h"
#include "gui/warnings/notificationwidget.h"

#include <QDebug>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Exit code of a start with two arguments while the program runs.
constexpr int kAlreadyRunning = 35;

// The high-DPI switch, read before the settings store may be used: on unless
// the value "use_desktop_scaling" under the application's "win" key holds
// something other than "true".
bool read_desktop_scaling_switch()
{
    const QVariant value = Registry::value(Registry::applicationKey() + QStringLiteral("\\win"),
                                           QStringLiteral("use_desktop_scaling"));
    if (!value.isValid())
        return true;
    return value.toString() == QLatin1String("true");
}

// The warning station's windows and neighbours, which its library does not
// link: the device box, the warning pop-up (greeting the customer's cached
// e-mail address), the usage reporter and the tray's device-deleted look.
void install_warning_station_hooks()
{
    errorstation::setDeviceDeletedDialog(run_device_deleted_dialog);
    errorstation::setWarningPopupFactory([](const Error &lock, const Mftp::User &user) {
        return make_notification_popup(lock, user, accountinfo::email());
    });
    errorstation::setUsageReporter([](const QString &event) {
        intercom::get_pusher()->notify(event, intercom::data::current());
    });
    errorstation::setDeviceDeletedNotice([] {
        if (MWSystemTray *tray = tray_icon())
            tray->setDeviceDeleted();
    });
}

// Qt's network access managers have the network configurations polled every
// ten seconds by a thread of Qt's own, which wakes it and every thread with
// an access manager. The online state the polls keep is never read here, and
// this Qt sends a request whatever it says: the poll sleeps (about 24 days)
// unless the environment sets its interval. Before the first access manager.
void quiet_network_configuration_polls()
{
    if (!qEnvironmentVariableIsSet("QT_BEARER_POLL_TIMEOUT"))
        qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));
}

} // namespace

int main(int argc, char *argv[])
{
    // The terminal shows warnings and errors only (unless "--verbose"): what
    // is logged before the log file opens goes to the file when it does.
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
    hold_early_lines(verbose);
    quiet_network_configuration_polls();

    if (autosetup::is_running())
        return 0;

    install_top_level_exception_filter(app_data_dir() + QStringLiteral("/log"));

    if (read_desktop_scaling_switch()) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    }

    QtSingleApplication app(argc, argv, true);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    if (argc == 3) {
        if (app.isRunning()) {
            qDebug() << "an instance of the application is already running";
            return kAlreadyRunning;
        }
        if (QCoreApplication::arguments().at(1) == QLatin1String("--autosetup")) {
            int result = 0;
            {
                install_setup_hooks();
                autosetup setup;
                QObject::connect(&app,
                                 &QtSingleApplication::external_quit_called,
                                 &setup,
                                 &autosetup::terminate);
                result = setup.start(app, argv);
                if (result == 0) {
                    qDebug() << "starting autosetup eventloop";
                    result = QApplication::exec();
                }
            }
            return result;
        }
    }

    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("Show yourself!"), 5000);
        std::fputs("Warning : Cannot launch already existing application. Asking to raise running "
                   "application's window\n",
                   stderr);
        return 0;
    }

    install_warning_station_hooks();
    MivraWorld world(nullptr);
    QObject::connect(&app,
                     &QtSingleApplication::messageReceived,
                     &world,
                     &MivraWorld::message_received);
    QObject::connect(&app,
                     &QtSingleApplication::external_quit_called,
                     &world,
                     &MivraWorld::external_quit_called);
    QObject::connect(&app,
                     &QtSingleApplication::session_end_called,
                     &world,
                     &MivraWorld::session_end_called);
    world.start();
    return QApplication::exec();
}

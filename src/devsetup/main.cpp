// The development edition's set-up helper: the stand-in for the set-up
// wizard, which is a separate program outside this project. The program
// starts it with the port of the set-up link:
//   mivra-dev-setup PORT
// It asks for the user and password in a small window where there is a
// display, on the terminal otherwise, or takes them from
// MIVRA_DEV_SIGNIN=user:password (then MIVRA_DEV_DEVICE names the device and
// MIVRA_DEV_FOLDERS the folders to back up). See setuphelper.h.
#include "devsetup/front.h"
#include "devsetup/setuphelper.h"
#include "mftp/net/tlsconfig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace {

// A window needs a display and a platform that shows one.
bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char **argv)
{
    const bool window = hasDisplay();
    std::unique_ptr<QCoreApplication> application(window ? new QApplication(argc, argv)
                                                         : new QCoreApplication(argc, argv));
    // The window closes while the sign-in's request is out: the helper ends
    // when its answer is delivered (finished()), not with its last window.
    if (window)
        QGuiApplication::setQuitOnLastWindowClosed(false);
    // The frames' own debug lines would only crowd the program's log.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    bool ok = false;
    const uint port = QCoreApplication::arguments().value(1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: mivra-dev-setup PORT (the program starts it)\n");
        return 2;
    }
    // The development edition's authorities: the system's and the test
    // service's.
    if (!setup_tls())
        std::fprintf(stderr, "mivra-dev-setup: no certificate authorities to trust\n");

    QString error;
    std::unique_ptr<DevSetup::Front> front = DevSetup::makeFront(window, &error);
    if (!front) {
        std::fprintf(stderr, "mivra-dev-setup: %s\n", qUtf8Printable(error));
        return 1;
    }
    DevSetup::SetupHelper helper(static_cast<quint16>(port), std::move(front));
    QObject::connect(&helper, &DevSetup::SetupHelper::finished, application.get(), [](int code) {
        QCoreApplication::exit(code);
    });
    helper.start();
    return application->exec();
}

// A second process for the settings tests: runs one settings operation on
// the same settings file and prints its result in Base64 (so any text
// survives the pipe unchanged).
//   settings_helper set-passwd <base64 text>
//   settings_helper passwd
//   settings_helper set-upload-rate <bytes per second>
//   settings_helper client-id
//   settings_helper app-data-dir
//   settings_helper first-instance    (eight threads ask for the store at once)

#include "foundation/appdata.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// True when every thread got the same store from its first instance() call.
bool firstInstanceFromThreads()
{
    std::atomic<int> ready{0};
    std::vector<MWSettings *> seen(8, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([&ready, &seen, i] {
            ++ready;
            while (ready.load() < 8) {
            }
            seen[i] = MWSettings::instance();
            seen[i]->maxUploads();
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    for (MWSettings *settings : seen) {
        if (!settings || settings != seen.front())
            return false;
    }
    // Queued slot calls still reach the store after its first thread is gone.
    return seen.front()->thread() == QCoreApplication::instance()->thread();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(WhiteLabel::instance()->organizationName());
    QCoreApplication::setApplicationName(WhiteLabel::instance()->applicationName());
    const QStringList args = app.arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("first-instance")) {
        std::printf("%s\n",
                    QByteArray(firstInstanceFromThreads() ? "same" : "differ")
                        .toBase64()
                        .constData());
        return 0;
    }
    MWSettings *settings = MWSettings::instance();

    QString result;
    if (args.size() == 3 && args.at(1) == QLatin1String("set-passwd")) {
        settings->setPasswd(QString::fromUtf8(QByteArray::fromBase64(args.at(2).toLatin1())));
    } else if (args.size() == 3 && args.at(1) == QLatin1String("set-upload-rate")) {
        settings->setUploadRate(args.at(2).toInt());
    } else if (args.size() == 2 && args.at(1) == QLatin1String("passwd")) {
        result = settings->passwd();
    } else if (args.size() == 2 && args.at(1) == QLatin1String("client-id")) {
        result = settings->clientId();
    } else if (args.size() == 2 && args.at(1) == QLatin1String("app-data-dir")) {
        result = app_data_dir();
    } else {
        std::fprintf(stderr,
                     "usage: settings_helper set-passwd <base64> | set-upload-rate <n> | passwd"
                     " | client-id | app-data-dir | first-instance\n");
        return 2;
    }
    std::printf("%s\n", result.toUtf8().toBase64().constData());
    return 0;
}

#include "foundation/log/logsetup.h"

#include "foundation/log/backend.h"
#include "foundation/log/logger.h"
#include "foundation/log/rollingfilesink.h"
#include "foundation/platform/privatedir.h"
#include "foundation/platform/systeminfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

const Log::LoggerRef s_log("Startup");
const Log::LoggerRef s_qt("Qt");

void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        MLOG_DEBUG(s_qt, message);
        return;
    case QtInfoMsg:
        MLOG_INFO(s_qt, message);
        return;
    case QtWarningMsg:
        MLOG_WARN(s_qt, message);
        return;
    case QtCriticalMsg:
        MLOG_ERROR(s_qt, message);
        return;
    case QtFatalMsg:
        break;
    }
    // A fatal message ends the process: said on the standard error stream
    // as well, in case the log cannot be read afterwards.
    MLOG_ERROR(s_qt, message);
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int parse_log_level(const QString &text)
{
    static const std::pair<QLatin1String, Log::Level> levels[] = {
        {QLatin1String("TRACE"), Log::Level::Trace},
        {QLatin1String("DEBUG"), Log::Level::Debug},
        {QLatin1String("INFO"), Log::Level::Info},
        {QLatin1String("WARN"), Log::Level::Warn},
        {QLatin1String("ERROR"), Log::Level::Error},
        {QLatin1String("FATAL"), Log::Level::Fatal},
    };
    for (const auto &[word, level] : levels) {
        if (text.contains(word, Qt::CaseSensitive))
            return static_cast<int>(level);
    }
    return static_cast<int>(Log::Level::Trace);
}

bool setup_log4qt(int maxBackupIndex,
                  int maxFileSize,
                  const QString &filePath,
                  int level,
                  int flags)
{
    Log::setRootLevel(level);

    std::vector<spdlog::sink_ptr> appenders;
    spdlog::sink_ptr console;
    if (flags & LogToConsole) {
        console = Log::Backend::makeConsoleAppender();
        appenders.push_back(console);
    }
    // After the appenders are in place (which opens them to every level).
    const auto limitConsole = [&console, flags] {
        if (console && (flags & LogConsoleWarningsOnly))
            console->set_level(spdlog::level::warn);
    };

    if (flags & LogToFile) {
        const QFileInfo file(filePath);
        const QString dir = file.absolutePath();
        std::shared_ptr<Log::RollingFileSink> rolling;
        // The log folder and its files are the user's alone: lines name
        // files, folders and accounts.
        if (PrivateDir::ensureOwn(dir)) {
            rolling = std::make_shared<Log::RollingFileSink>(
                QFile::encodeName(file.absoluteFilePath()).toStdString(),
                static_cast<std::size_t>(qMax(maxFileSize, 1)),
                static_cast<std::size_t>(qMax(maxBackupIndex, 0)));
        }
        if (!rolling || !rolling->isOpen()) {
            // The console is all there is: it keeps every line.
            Log::Backend::instance().setAppenders(appenders);
            return false;
        }
        appenders.push_back(std::move(rolling));
        Log::Backend::instance().setAppenders(appenders);
        limitConsole();
        MLOG_INFO(s_log, QStringLiteral("Logging to %1").arg(filePath));
    } else {
        Log::Backend::instance().setAppenders(appenders);
        limitConsole();
    }

    const QString locale = QLocale::system().name();
    MLOG_INFO(s_log, QStringLiteral("Locale set to %1 - %2").arg(locale, locale.left(2)));
    MLOG_INFO(s_log, QStringLiteral("Running on %1").arg(QLatin1String(QT_VERSION_STR)));
    MLOG_INFO(s_log,
              QStringLiteral("Current date & time %1")
                  .arg(QDateTime::currentDateTime().toString(Qt::TextDate)));
    MLOG_INFO(s_log, QStringLiteral("Running on system %1").arg(os_description()));
    return true;
}

void route_qt_messages_to_log()
{
    qInstallMessageHandler(qtMessage);
}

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

#include <memory>
#include <utility>

namespace {

const Log::LoggerRef s_log("Startup");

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
    if (flags & LogToConsole)
        appenders.push_back(Log::Backend::makeConsoleAppender());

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
            Log::Backend::instance().setAppenders(appenders);
            return false;
        }
        appenders.push_back(std::move(rolling));
        Log::Backend::instance().setAppenders(appenders);
        MLOG_INFO(s_log, QStringLiteral("Logging to %1").arg(filePath));
    } else {
        Log::Backend::instance().setAppenders(appenders);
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

#pragma once

#include "foundation/log/logger.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStandardPaths>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The input of one fuzz run as a QByteArray. The first call sets the process
// up once for every target: an application object (database drivers and
// threads need one), Qt's test paths (a target never touches the user's own
// settings or data) and silent readers (every damaged input writes a debug
// line).
inline QByteArray fuzzInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        QStandardPaths::setTestModeEnabled(true);
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        Log::setRootLevel(1000);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                fprintf(stderr, "%s\n", qPrintable(text));
        });
        return true;
    }();
    Q_UNUSED(ready);
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

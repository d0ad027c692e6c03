#pragma once

#include <QString>

// Configuration of the process's logging: the root level, the line layout, a
// console appender on the standard error stream and a rolling log file. Called
// on the GUI thread before worker threads start; calling it again replaces the
// earlier appenders.

// Appender flags of setup_log4qt.
enum LogAppenderFlag : int {
    LogToConsole = 1,
    LogToFile = 2,
    // The console gets warnings and errors only; the file gets every line
    // of the root level all the same. A person at the terminal sees what
    // needs them, the log file keeps the rest.
    LogConsoleWarningsOnly = 4,
};

// Sets the root level to level (a Log::Level value) and the appenders that
// flags asks for: the console, and/or filePath rolled over at maxFileSize bytes
// with at most maxBackupIndex backups (filePath + ".1" the newest). The file is
// appended to and every line is flushed at once. Creates the file's folder when
// it is missing. With LogConsoleWarningsOnly the console appender drops lines
// below WARN, unless the file could not be opened. Returns false when that
// folder cannot be created or the file cannot be opened; the console
// appender, if asked for, works all the same.
// On success it logs where it writes and the start-up lines (locale, Qt
// version, time, system) through the logger "Startup".
bool setup_log4qt(int maxBackupIndex,
                  int maxFileSize,
                  const QString &filePath,
                  int level,
                  int flags);

// The level that a "loglevel" setting text names: the first of TRACE, DEBUG,
// INFO, WARN and ERROR (case-sensitive, in that order) that occurs anywhere in
// the text; TRACE when none does, so an unknown setting logs everything.
int parse_log_level(const QString &text);

// For a program's start, before anything logs: until setup_log4qt, lines below
// WARN (Qt's own messages included, routed as below) are held in memory, the
// last 1000, instead of printed, so that the terminal of a good start stays
// quiet; setup_log4qt then writes the held lines of its level to the log file
// ahead of its own (to the console when the file cannot be opened). With
// verbose the console also shows them as they come.
void hold_early_lines(bool verbose);

// Routes Qt's own messages (qDebug, qInfo, qWarning, qCritical) and those of
// code that writes through them into the logger "Qt" at the matching level,
// so that they reach the log file and follow the console's level instead of
// going to the standard error stream unconditionally. qFatal still aborts.
void route_qt_messages_to_log();

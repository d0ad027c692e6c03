#pragma once

#include <QString>
#include <QtGlobal>

// Crash files. A handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT,
// running on an alternate stack, writes "minidump_<seconds>.dmp" into the
// folder it was given (the "log" folder of the application-data directory):
// the signal number, the time and a backtrace of the crashing thread. The
// file is written as "minidump_<seconds>.dmp.part" and takes its name only
// once complete and closed. The handler then lets the signal end the process
// as it would have without the handler.
//
// The handler uses only async-signal-safe calls on a path prepared here, so
// it works whatever state the crashing thread left the program in. Install it
// once from the GUI thread at start; the folder may be changed later, before
// worker threads exist. Pruning and the crash reporter find the files by
// their name (minidump_file_name, minidump_time).
//
// An alternate stack belongs to one thread: every thread the program starts
// gets its own (install_thread_crash_stack, or crash_stack_on_start for a
// QThread), so that a stack overflow on a worker still leaves a crash file.

class QThread;

// Installs the handler and the calling thread's alternate stack; dir is the
// folder the files go to (it is not created by the handler). False when a
// handler could not be installed.
bool install_top_level_exception_filter(const QString &dir);
// Gives the calling thread an alternate stack of its own for the handler,
// released when the thread ends. Does nothing before the handler is
// installed, or when the thread has an alternate stack already.
void install_thread_crash_stack();
// Makes the thread call install_thread_crash_stack first when it starts.
void crash_stack_on_start(QThread *thread);
// Changes the folder of the next crash file.
void set_minidump_dir(const QString &dir);

// "minidump_<secs>.dmp".
QString minidump_file_name(qint64 secs);

// The seconds in a crash file's name "minidump_<secs>.dmp", read from the
// file name alone (a folder with "_" in its path does not matter): 0 when the
// name is not of that form or the seconds are not a number.
qint64 minidump_time(const QString &path);

#pragma once

#include <QString>

class QtSingleApplication;

// The unattended set-up from the command line ("--autosetup" and a
// configuration), which signs the client in and sets it up without the
// set-up wizard. So far a start of it is refused; the set-up itself comes
// with the authentication subsystem.
class autosetup
{
public:
    // True while an unattended set-up runs: its marker "is_running" exists in
    // the folder "mivraautosetup" of the program's private temporary folder.
    static bool is_running();
    // The path of that marker.
    static QString marker_path();

    // Starts the set-up from the application's arguments; 0 when it runs and
    // needs the event loop, else the exit code of the process.
    int start(QtSingleApplication &application);
};

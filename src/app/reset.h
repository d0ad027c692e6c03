#pragma once

#include <functional>

// The application reset: returns the program to a fresh installation for
// this user. Started by the main window's reset button and by the dialog of
// a deleted device; everything runs on the GUI thread.
class resetMivraEvent
{
public:
    // Removes the sync folder's navigation-pane entry, signs the user out
    // through the authentication thread and, once signed out, calls
    // afterSignOut (the reset script; tests give their own). The program
    // keeps running signed out when the script cannot start.
    static void doReset(std::function<void()> afterSignOut = {});
};

// Writes the reset script into the program's temporary folder and starts it
// detached, in a session of its own, with this process's id, the data
// folder, the settings file and the program's path as its arguments. The
// script ends this process (and no other), deletes the data folder's "db"
// folder and the settings file, and starts the program afresh. Failures are
// only logged.
void run_reset_script();

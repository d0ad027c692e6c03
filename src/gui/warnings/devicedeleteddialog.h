#pragma once

// The modal dialog that tells the user this computer was deleted from the
// account: "Reset" (true) resets the application, "Close" (false, also the
// window's close and Escape) ends it. The warning station runs it, on the
// GUI thread, once everything has stopped.
bool run_device_deleted_dialog();

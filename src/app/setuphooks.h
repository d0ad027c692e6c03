#pragma once

// Installs the backup and sync set-up that the first-run steps of the
// set-up wizard and the unattended set-up drive (SetupHooks): the
// authentication subsystem reaches them only through these hooks. Called
// on the GUI thread before either can run.
void install_setup_hooks();

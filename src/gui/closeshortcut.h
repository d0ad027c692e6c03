#pragma once

class QWidget;

// Gives a secondary window the shortcut Ctrl+W, which closes it (what
// closing does is the window's own close handling). GUI thread.
void addCloseShortcut(QWidget *window);

#pragma once

// The pictures the main window shows: its tab buttons and tool bar (this
// library's own resources), the gui library's and the Browse page's. A
// static build links compiled resources only when they are asked for by
// name; the window, its tab buttons and the program at start call this.
// Any thread; only the first call does any work.
void initMainWindowResources();

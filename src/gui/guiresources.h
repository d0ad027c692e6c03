#pragma once

// The pictures compiled into the gui library: the application icons, the
// search magnifier, the warning pop-up's logo and close buttons, and the
// restore wizard's marks. A static build links a library's compiled
// resources only when they are asked for by name, so every widget that shows
// one calls this before it loads a picture, and the program calls it at
// start. Any thread; the first call registers them, the rest return at once.
void initGuiResources();

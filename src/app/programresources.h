#pragma once

// Registers every resource file compiled into the program's libraries: the
// keys, the English catalogue, the reset script, the certificate bundle and
// the windows' pictures. A static build links a library's compiled
// resources only when they are asked for by name, so the program calls this
// first thing at start, whichever way it was linked. Main thread.
void initProgramResources();

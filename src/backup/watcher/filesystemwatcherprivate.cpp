#include "backup/watcher/filesystemwatcherprivate.h"

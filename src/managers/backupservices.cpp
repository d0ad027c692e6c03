#include "managers/backupservices.h"

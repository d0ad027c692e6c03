#pragma once

// The foundation's small helpers in one include: progress counts, text,
// time, UUID and environment helpers.
#include "foundation/count.h"
#include "foundation/environment.h"
#include "foundation/text.h"
#include "foundation/timeutils.h"
#include "foundation/uuid.h"

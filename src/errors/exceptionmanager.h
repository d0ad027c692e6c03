#pragma once

#include "managers/messages/exceptioninfo.h"

#include <QString>

// The exception manager: watches the backup managers' bus for failures that
// make further work pointless and stops the managers. So far it holds the
// failure record and the names of its kinds; the manager itself comes with
// the backup orchestration.
class ExceptionManager
{
public:
    using ExceptionInfo = ::ExceptionInfo;

    // "ExceptionInfoAuthenticationError" ... "ExceptionInfoUnknown".
    static QString infoName(int kind) { return ExceptionInfo::name(kind); }
};

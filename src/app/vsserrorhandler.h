#pragma once

#include "upload/mupl.h"

// The upload engine's handler for files that another program holds locked:
// it has their bytes read from a volume snapshot. Registered with the upload
// engine at start; the engine calls it on its own thread. So far it is
// registered under its name; taking over uploads comes with the snapshot
// client.
class vss_error_handler : public mupl::error_handler
{
public:
    QString name() const override;
};

#pragma once

#include "managers/tasks/db.h"

// The sync engine's database ("db/dlsq.db"): files by checksum, source
// "sync".
class syncdb : public db
{
public:
    explicit syncdb(const QString &path);

    QPair<QString, QString> lookup_checksum(const QString &checksum) override;
};

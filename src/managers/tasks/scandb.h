#pragma once

#include "managers/tasks/db.h"

// The backup scanner's database ("db/sm.db"): files by checksum, source
// "scan".
class scandb : public db
{
public:
    explicit scandb(const QString &path);

    QPair<QString, QString> lookup_checksum(const QString &checksum) override;
};

#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// UUID helpers: text forms and the time stamp inside a time-based (version 1)
// UUID, which orders the service's event notifications. Safe on any thread.

// The uuid value type of push notifications; null when absent.
using MUuid = QUuid;

// Parsed from its text form; the null UUID when the text is not a UUID.
QUuid uuid_from_string(const QString &text);
QUuid null_uuid();
// Braced lower-case form: {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
QString uuid_to_string(const QUuid &uuid);
// Milliseconds since 1970 of the UUID's 60-bit time stamp (100 ns units
// since 1582-10-15); -1 when the text form cannot be read. The null UUID
// gives the start of UUID time, so it is older than every real one.
qint64 uuid_timestamp_msecs(const QUuid &uuid);
// The same instant as a date-time; invalid when the UUID cannot be read.
QDateTime uuid_timestamp(const QUuid &uuid);

/*
 * Does the arithmetic, wording and registration of progress amounts; only the text for the user
 * goes through translation.
 */
#include "foundation/count.h"

#include "foundation/text.h"

#include <QObject>

Count Count::operator-(const Count &other) const
{
    // 1 file of 10 bytes minus 3 files of 15 gives -2 files and 0 bytes.
    return Count(files - other.files, bytes > other.bytes ? bytes - other.bytes : 0);
}

QString Count::toString() const
{
    return QStringLiteral("%1 files %2").arg(files).arg(format_size(bytes));
}

QString Count::describe() const
{
    if (files == 1)
        return QObject::tr("1 file ( %2 )").arg(format_size(bytes));
    return QObject::tr("%1 files ( %2 )").arg(files).arg(format_size(bytes));
}

void Count::registerMetaTypes()
{
    qRegisterMetaType<Count>("Count");
    qRegisterMetaType<CountPair>("CountPair");
}

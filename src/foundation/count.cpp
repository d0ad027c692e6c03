#include "foundation/count.h"

#include "foundation/text.h"

Count Count::operator-(const Count &other) const
{
    return Count(files - other.files, bytes > other.bytes ? bytes - other.bytes : 0);
}

QString Count::toString() const
{
    return QStringLiteral("%1 files %2").arg(files).arg(format_size(bytes));
}

void Count::registerMetaTypes()
{
    qRegisterMetaType<Count>("Count");
    qRegisterMetaType<CountPair>("CountPair");
}

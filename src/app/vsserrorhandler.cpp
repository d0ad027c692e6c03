#include "app/vsserrorhandler.h"

QString vss_error_handler::name() const
{
    return QStringLiteral("vss_error_handler");
}

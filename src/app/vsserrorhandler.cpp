#include "app/vsserrorhandler.h"

mupl::error_handler::outcome vss_error_handler::handle(std::shared_ptr<mupl::uploadrequest>, Error)
{
    return {};
}

std::vector<std::shared_ptr<mupl::handled_error>> vss_error_handler::take_handled()
{
    return {};
}

bool vss_error_handler::abort(mupl::upload_id_t)
{
    return false;
}

int vss_error_handler::aborttag(mupl::tag_t)
{
    return 0;
}

QString vss_error_handler::name() const
{
    return QStringLiteral("vss_error_handler");
}

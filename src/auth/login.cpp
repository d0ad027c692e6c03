#include "auth/login.h"

std::shared_ptr<login> login::instance()
{
    static const std::shared_ptr<login> object = std::make_shared<login>();
    return object;
}

bool login::is_active()
{
    return false;
}

void login::notify_wizard() {}

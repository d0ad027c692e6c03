#pragma once

#include <memory>

// The sign-in through the external set-up wizard. One process-wide object on
// the GUI thread. So far no wizard session is ever started; the sessions come
// with the authentication subsystem.
class login
{
public:
    static std::shared_ptr<login> instance();

    // True while a set-up wizard session runs.
    static bool is_active();
    // Brings the running wizard to the front.
    static void notify_wizard();
};

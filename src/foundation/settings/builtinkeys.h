#pragma once

#include <QString>

// The built-in value of the customer-lookup key, the default of the setting
// "security/customerapikey" (MWSettings::customerApiKey). The development
// edition's test service accepts it, so that the program signs in against it
// as it is. Never logged. Any thread.
QString builtin_customer_api_key();

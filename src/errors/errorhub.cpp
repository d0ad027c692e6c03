#include "errors/errorhub.h"

std::shared_ptr<Errorhub> Errorhub::instance()
{
    // A function-local static is created once, also under concurrent calls.
    static const std::shared_ptr<Errorhub> hub(new Errorhub);
    return hub;
}

/*
 * Keeps one process-wide factory behind a mutex, so that the request layer gets token handles
 * without linking the code that makes them.
 */
#include "mftp/token/tokensource.h"

#include <QMutex>
#include <QMutexLocker>

namespace Mftp {

namespace {

struct Registry
{
    QMutex mutex; // guards factory
    TokenSourceFactory factory;
};

Registry &registry()
{
    static Registry *instance = new Registry; // lives until the process ends
    return *instance;
}

} // namespace

void set_token_source_factory(TokenSourceFactory factory)
{
    QMutexLocker locker(&registry().mutex);
    registry().factory = std::move(factory);
}

std::shared_ptr<TokenSource> make_token_source()
{
    // Copied so that the factory runs unlocked and may itself call set_token_source_factory().
    TokenSourceFactory factory;
    {
        QMutexLocker locker(&registry().mutex);
        factory = registry().factory;
    }
    return factory ? factory() : nullptr;
}

} // namespace Mftp

/*
 * Creates one process-wide store under a mutex and hands it out; the two functions given to the
 * first create() are kept, while those of later calls are dropped.
 */
#include "mftp/tokenstore.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_mutex; // guards g_store's creation
TokenStore *g_store = nullptr;

} // namespace

TokenStore::TokenStore(username_func username, authorize_func authorize)
    : m_username(std::move(username))
    , m_authorize(std::move(authorize))
{}

void TokenStore::create(username_func username, authorize_func authorize)
{
    QMutexLocker lock(&g_mutex);
    if (!g_store) // lives until the process ends
        g_store = new TokenStore(std::move(username), std::move(authorize));
}

TokenStore *TokenStore::instance()
{
    QMutexLocker lock(&g_mutex);
    return g_store;
}

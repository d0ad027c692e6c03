/*
 * Starts the clock on construction, so elapsed() counts from there.
 */
#include "lib/shell-ext/request.h"

namespace shellext {

request::request(const QString &path, int queryType)
    : m_path(path)
    , m_queryType(queryType)
{
    m_started.start();
}

} // namespace shellext

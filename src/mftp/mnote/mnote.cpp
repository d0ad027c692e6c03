#include "mftp/mnote/mnote.h"

#include <QMutex>
#include <QMutexLocker>

namespace MNote {

namespace {

QMutex g_mutex; // guards the connection settings below
QString g_userAgent;
QString g_address;
bool g_setupCompleted = false;

} // namespace

void setup(const QString &userAgent, const QString &address, bool setupCompleted)
{
    QMutexLocker lock(&g_mutex);
    g_userAgent = userAgent;
    g_address = address;
    g_setupCompleted = setupCompleted;
}

void stop() {}

void mnote::add_subscription_callback(int subtype, callback handler)
{
    m_callbacks.append({subtype, std::move(handler)});
}

std::shared_ptr<mnote> make_mnote()
{
    return std::make_shared<mnote>();
}

} // namespace MNote

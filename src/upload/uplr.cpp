#include "upload/uplr.h"

#include <QMutex>
#include <QMutexLocker>

namespace uplr {

namespace {

QMutex g_mutex; // guards g_baseAddress and g_userAgent
QString g_baseAddress;
QByteArray g_userAgent;

} // namespace

void start_networkthread(const QString &baseAddress, const QByteArray &userAgent)
{
    QMutexLocker lock(&g_mutex);
    g_baseAddress = baseAddress;
    g_userAgent = userAgent;
}

void shutdown() {}

} // namespace uplr

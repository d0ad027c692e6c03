#include "sync/core/eventfactory.h"

#include <QMutex>
#include <QMutexLocker>

namespace MSync {

namespace {

QMutex g_mutex; // guards g_factory
std::shared_ptr<EventFactory> g_factory;

} // namespace

EventFactory::~EventFactory() = default;

std::shared_ptr<EventFactory> EventFactory::current()
{
    QMutexLocker lock(&g_mutex);
    return g_factory;
}

void EventFactory::install(std::shared_ptr<EventFactory> factory)
{
    QMutexLocker lock(&g_mutex);
    g_factory = std::move(factory);
}

} // namespace MSync

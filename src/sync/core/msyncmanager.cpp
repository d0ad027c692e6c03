#include "sync/core/msyncmanager.h"

namespace MSync {

MSyncManager::MSyncManager(QObject *parent)
    : QObject(parent)
{}

MSyncManager::~MSyncManager() = default;

void MSyncManager::local_filesystem_event(std::shared_ptr<Event>) {}

} // namespace MSync

#include "sync/core/msyncmanager.h"

namespace MSync {

MSyncManager::MSyncManager(QObject *parent)
    : QObject(parent)
{}

MSyncManager::~MSyncManager() = default;

} // namespace MSync

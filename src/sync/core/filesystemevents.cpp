/*
 * Hands the parent to QObject and defines the interface's default destructor.
 */
#include "sync/core/filesystemevents.h"

namespace MSync {

FileSystemEvents::FileSystemEvents(QObject *parent)
    : QObject(parent)
{}

FileSystemEvents::~FileSystemEvents() = default;

} // namespace MSync

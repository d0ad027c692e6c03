#include "managers/backupwrapper.h"

backupwrapper::backupwrapper(BackupManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{}

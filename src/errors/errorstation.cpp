#include "errors/errorstation.h"

errorstation::errorstation(const QString &appDataDir, QObject *parent)
    : QObject(parent)
    , m_appDataDir(appDataDir)
{}

#include "app/patch.h"

Patch::Patch(QObject *parent)
    : QObject(parent)
{}

void Patch::start()
{
    QMetaObject::invokeMethod(
        this,
        [this] { emit finished(Error()); },
        Qt::QueuedConnection);
}

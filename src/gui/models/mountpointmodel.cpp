#include "gui/models/mountpointmodel.h"

MountpointModel::MountpointModel(QObject *parent)
    : QAbstractListModel(parent)
{}

int MountpointModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant MountpointModel::data(const QModelIndex &, int) const
{
    return QVariant();
}

void MountpointModel::setLockError(const Error &lock)
{
    m_lockError = lock;
}

#include "gui/models/transformmodel.h"

transformmodel::transformmodel(QObject *parent)
    : QAbstractListModel(parent)
{}

int transformmodel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant transformmodel::data(const QModelIndex &, int) const
{
    return QVariant();
}

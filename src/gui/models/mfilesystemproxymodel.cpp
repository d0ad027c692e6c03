/*
 * Passes its parent to the base class and changes no behaviour.
 */
#include "gui/models/mfilesystemproxymodel.h"

MFileSystemProxyModel::MFileSystemProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{}

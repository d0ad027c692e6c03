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

void transformmodel::setTexts(const QString &productName, TextFunction title, TextFunction details)
{
    m_productName = productName;
    m_title = std::move(title);
    m_details = std::move(details);
}

#include "gui/models/transformmodel.h"

namespace {

QString unknown(blockitem::block_action action)
{
    return QStringLiteral("Unknown error %1").arg(int(action));
}

} // namespace

transformmodel::transformmodel(const QString &productName,
                               text_func title,
                               text_func details,
                               QObject *parent)
    : QAbstractListModel(parent)
    , m_productName(productName)
    , m_title(std::move(title))
    , m_details(std::move(details))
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

void transformmodel::setBlockTexts(text_func title, text_func details)
{
    m_title = std::move(title);
    m_details = std::move(details);
}

QString transformmodel::title(blockitem::block_action action) const
{
    return m_title ? m_title(action) : unknown(action);
}

QString transformmodel::details(blockitem::block_action action) const
{
    return m_details ? m_details(action) : unknown(action);
}

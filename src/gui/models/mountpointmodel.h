#pragma once

#include "foundation/error.h"

#include <QAbstractListModel>

// The backup folders with their state.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows but the account's lock cause; its rows come with the views that
// show them.
class MountpointModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit MountpointModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The account's lock cause that the folders show; type 0 clears it.
    void setLockError(const Error &lock);
    Error lockError() const { return m_lockError; }

private:
    Error m_lockError;
};

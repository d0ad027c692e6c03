#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>

// The sync operations blocked by names the service or the local file
// system cannot hold.
// Lives on the GUI thread, owned by the application object. So far it holds
// no rows; its rows come with the views that show them.
class transformmodel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The title or the detail text of a blocked operation, from its action
    // number (the sync engine's blockitem::block_action).
    using TextFunction = std::function<QString(int action)>;

    explicit transformmodel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The product name and the texts the rows are shown with.
    void setTexts(const QString &productName, TextFunction title, TextFunction details);
    QString productName() const { return m_productName; }
    // The title and details of an action; empty before setTexts.
    QString titleFor(int action) const { return m_title ? m_title(action) : QString(); }
    QString detailsFor(int action) const { return m_details ? m_details(action) : QString(); }

private:
    QString m_productName;
    TextFunction m_title;
    TextFunction m_details;
};

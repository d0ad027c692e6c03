#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>

// The sync operations blocked by names the service or the local file
// system cannot hold, and the blocked operations of the sync engine, with
// the texts that explain them.
// Lives on the GUI thread, owned by the application object. So far it holds
// the product name and the two text functions of blocked operations; its
// rows come with the sync engine's indexes.
class transformmodel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The title or the detail text of a blocked operation, from its action
    // number (the sync engine's blockitem::block_action).
    using TextFunction = std::function<QString(int action)>;

    explicit transformmodel(QObject *parent = nullptr);
    transformmodel(const QString &productName,
                   TextFunction title,
                   TextFunction details,
                   QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The product name and the texts the rows are shown with.
    void setTexts(const QString &productName, TextFunction title, TextFunction details);
    QString productName() const { return m_productName; }
    // The title and details of an action; empty without text functions.
    QString titleFor(int action) const { return m_title ? m_title(action) : QString(); }
    QString detailsFor(int action) const { return m_details ? m_details(action) : QString(); }

private:
    QString m_productName;
    TextFunction m_title;
    TextFunction m_details;
};

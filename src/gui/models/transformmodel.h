#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>

// One blocked sync operation, a row of the transform-error model. So far
// only its action numbers; the row comes with the sync engine's block index.
class blockitem
{
public:
    // The operation the sync engine could not carry out.
    enum block_action {
        DeleteFile = 1,
        DeleteFolder = 2,
        Upload = 3,
        AccountFull = 4,
        Download = 5,
        DownloadUnavailable = 6,
        NoSpace = 10,
    };
};

// The sync operations blocked by names the service or the local file
// system cannot hold, and the blocked operations of the sync engine, with
// the texts that explain them. Lives on the GUI thread, owned by the
// application object. So far it holds the product name and the two text
// functions of blocked operations; its rows come with the sync engine's
// indexes.
class transformmodel : public QAbstractListModel
{
    Q_OBJECT

public:
    // From an action to its short (title) or long (details) text.
    using text_func = std::function<QString(blockitem::block_action)>;

    // Without text functions an action reads "Unknown error <number>".
    transformmodel(const QString &productName,
                   text_func title,
                   text_func details,
                   QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setProductName(const QString &name) { m_productName = name; }
    QString productName() const { return m_productName; }
    // Replaces both text functions; a null one gives the fallback text.
    void setBlockTexts(text_func title, text_func details);
    QString title(blockitem::block_action action) const;
    QString details(blockitem::block_action action) const;

private:
    QString m_productName;
    text_func m_title;
    text_func m_details;
};

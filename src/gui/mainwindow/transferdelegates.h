#pragma once

#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>

class DownloadModel;
class UploadModel;

// The progress bars of the transfer tables: column 2 of a row that is being
// transferred shows its progress as a bar reading "<v>%", v the progress in
// whole percent, held within 0 to 100; everything else is drawn as usual.
// Live on the GUI thread; the main window sets the model after construction
// and keeps it.
class mwTransferItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int BarColumn = 2;

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The bar of that cell; false where the cell shows none.
    bool barFor(const QModelIndex &index, const QRect &rect, QStyleOptionProgressBar *bar) const;
    // The bar of a progress fraction.
    static QStyleOptionProgressBar bar(const QRect &rect, double progress);

protected:
    // Whether the row shows a bar, and its progress fraction.
    virtual bool isRunning(int row) const = 0;
    virtual double progressAt(int row) const = 0;
};

// The upload table's bar: rows being checksummed, uploaded or done.
class mwUploadItemDelegate : public mwTransferItemDelegate
{
    Q_OBJECT

public:
    // Both arguments are ignored: the delegate has no parent.
    explicit mwUploadItemDelegate(QObject *view = nullptr, QObject *parent = nullptr);
    void setModel(UploadModel *model) { m_model = model; }

protected:
    bool isRunning(int row) const override;
    double progressAt(int row) const override;

private:
    UploadModel *m_model = nullptr;
};

// The download table's bar: rows being confirmed or downloaded.
class mwDownloadItemDelegate : public mwTransferItemDelegate
{
    Q_OBJECT

public:
    // Both arguments are ignored: the delegate has no parent.
    explicit mwDownloadItemDelegate(QObject *view = nullptr, QObject *parent = nullptr);
    void setModel(DownloadModel *model) { m_model = model; }

protected:
    bool isRunning(int row) const override;
    double progressAt(int row) const override;

private:
    DownloadModel *m_model = nullptr;
};

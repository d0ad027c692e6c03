/*
 * Paints the progress column of running transfers as a bar and leaves other cells to
 * QStyledItemDelegate. paint asks barFor, which checks the column and isRunning and then builds
 * the bar from progressAt; the upload and download delegates answer both questions from their
 * models. Without a model they report nothing running, so the cells are painted as usual.
 */
#include "gui/mainwindow/transferdelegates.h"

#include "gui/models/downloadmodel.h"
#include "gui/models/uploadmodel.h"

#include <QApplication>

#include <cmath>

void mwTransferItemDelegate::paint(QPainter *painter,
                                   const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionProgressBar progress;
    if (barFor(index, option.rect, &progress))
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &progress, painter);
    else
        QStyledItemDelegate::paint(painter, option, index);
}

bool mwTransferItemDelegate::barFor(const QModelIndex &index,
                                    const QRect &rect,
                                    QStyleOptionProgressBar *progress) const
{
    // On false the caller's option is left untouched, so it may be used only after true.
    if (index.column() != BarColumn || !isRunning(index.row()))
        return false;
    *progress = bar(rect, progressAt(index.row()));
    return true;
}

QStyleOptionProgressBar mwTransferItemDelegate::bar(const QRect &rect, double progress)
{
    QStyleOptionProgressBar option;
    option.state = QStyle::State_Enabled;
    option.direction = QApplication::layoutDirection();
    option.rect = rect;
    option.fontMetrics = QApplication::fontMetrics();
    option.minimum = 0;
    option.maximum = 100;
    option.textAlignment = Qt::AlignCenter;
    option.textVisible = true;
    // A download reports its running byte count, which may pass the size
    // it announced: the bar stays within its range, as the upload bar does.
    const double percent = progress * 100;
    // Progress is a fraction: 0.456 becomes 45 and 1.2 becomes 100. The finite test comes before
    // the conversion, because turning NaN or infinity into an int is undefined; both show as 0.
    option.progress = qBound(0, std::isfinite(percent) ? int(percent) : 0, 100);
    option.text = QStringLiteral("%1%").arg(option.progress);
    return option;
}

mwUploadItemDelegate::mwUploadItemDelegate(QObject *, QObject *) {}

bool mwUploadItemDelegate::isRunning(int row) const
{
    const UploadData *item = m_model ? m_model->itemAt(row) : nullptr;
    if (!item)
        return false;
    // Done counts as running here, so a finished upload keeps its bar instead of going back to
    // plain text.
    return item->action == UploadData::Checksumming || item->action == UploadData::Uploading
           || item->action == UploadData::Done;
}

double mwUploadItemDelegate::progressAt(int row) const
{
    return m_model ? m_model->progressAt(row) : 0.0;
}

mwDownloadItemDelegate::mwDownloadItemDelegate(QObject *, QObject *) {}

bool mwDownloadItemDelegate::isRunning(int row) const
{
    return m_model && m_model->isRunningAt(row);
}

double mwDownloadItemDelegate::progressAt(int row) const
{
    return m_model ? m_model->progressAt(row) : 0.0;
}

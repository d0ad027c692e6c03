// The Transfers page's slots: the upload and download footers that every
// page shows below it, fed by the two transfer models' progress reports, and
// the download queue window's end.
#include "foundation/text.h"
#include "gui/mainwindow/mwgui.h"
#include "gui/restore/downloadqueuewidget.h"
#include "gui/startupwindow.h"
#include "ui_mwgui.h"

#include <QLabel>

void mwGui::uploadProgressSlot(Count completed, Count total, qint64 bps)
{
    if (m_startupWindow)
        m_startupWindow->setProgress(completed, total);
    if (!showFooter(m_ui->uploadbar,
                    m_ui->totalProgressValueLabel_up,
                    m_ui->currentBpsLabel_up,
                    tr("Uploaded :: %1/%2 files %3/%4", "", total.files),
                    completed,
                    total,
                    bps))
        return;
    // Files of no bytes give no share to show: the bar stays as it is. A
    // report below 1 % never moves the bar back.
    if (total.bytes <= 0)
        return;
    const double percent = 100.0 * double(completed.bytes) / double(total.bytes);
    if (percent < 1 || percent >= 101)
        return;
    const int value = int(percent);
    if (value != m_ui->totalProgressbar_up->value())
        m_ui->totalProgressbar_up->setValue(value);
}

void mwGui::downloadProgressSlot(Count completed, Count total, qint64 bps)
{
    if (!showFooter(m_ui->downloadBar,
                    m_ui->totalProgressValueLabel,
                    m_ui->currentBpsLabel,
                    tr("Downloaded :: %1/%2 files %3/%4", "", total.files),
                    completed,
                    total,
                    bps))
        return;
    // The bar follows every report; a total of no bytes puts it at its
    // minimum.
    const double percent =
        total.bytes > 0 ? 100.0 * double(completed.bytes) / double(total.bytes) : 0;
    m_ui->totalProgressbar->setValue(int(qBound(0.0, percent, 100.0)));
}

bool mwGui::showFooter(QWidget *footer,
                       QLabel *progress,
                       QLabel *rate,
                       const QString &format,
                       const Count &completed,
                       const Count &total,
                       qint64 bps)
{
    if (total.files == 0) {
        if (!footer->isHidden())
            footer->hide();
        progress->clear();
        rate->clear();
        return false;
    }
    if (footer->isHidden())
        footer->show();
    progress->setText(format.arg(completed.files)
                          .arg(total.files)
                          .arg(format_size(completed.bytes), format_size(total.bytes)));
    if (bps > 0) {
        if (rate->isHidden())
            rate->show();
        rate->setText(format_rate(bps, m_useBits) + QLatin1Char('s'));
    } else {
        rate->hide();
    }
    return true;
}

void mwGui::disconnect_downloadqueue_window()
{
    if (!m_downloadQueueWindow)
        return;
    disconnect(m_downloadQueueWindow,
               &DownloadQueueWidget::closed,
               this,
               &mwGui::disconnect_downloadqueue_window);
    m_downloadQueueWindow = nullptr;
}

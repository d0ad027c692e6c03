/*
 * Presents the upload errors and passes a retry request on by emitting the model's own signal, so
 * the window needs no link to whatever carries it out. A click disables the button and starts
 * m_timer, whose timeout enables it again.
 */
#include "gui/problems/uploaderrorwidget.h"

#include "gui/closeshortcut.h"
#include "gui/models/uploaderrormodel.h"
#include "ui_uploaderrorwidget.h"

#include <QCloseEvent>
#include <QEvent>

UploadErrorWidget::UploadErrorWidget(int mountpoint, UploadErrorModel *model, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::UploadErrorWidget>())
    , m_model(model)
    , m_mountpoint(mountpoint)
{
    // Creates the widgets used below and connects on_retry_clicked by its name, so renaming that
    // slot would lose the click without a compile error.
    m_ui->setupUi(this);
    m_ui->tableView->setModel(m_model);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UploadErrorWidget::timeout);
    addCloseShortcut(this);
    retranslate();
}

UploadErrorWidget::~UploadErrorWidget() = default;

void UploadErrorWidget::retranslate()
{
    setWindowTitle(tr("Upload errors"));
    m_ui->label->setText(tr("All upload errors are listed below. They will be retried "
                            "automatically, but you can also trigger a manual retry by presssing "
                            "the 'retry' button"));
    m_ui->retry->setText(tr("Retry"));
}

void UploadErrorWidget::on_retry_clicked()
{
    emit m_model->retryPlease(-1);
    m_ui->retry->setEnabled(false);
    m_timer.start();
}

void UploadErrorWidget::timeout()
{
    m_ui->retry->setEnabled(true);
}

void UploadErrorWidget::closeEvent(QCloseEvent *event)
{
    emit closed();
    QWidget::closeEvent(event);
}

void UploadErrorWidget::changeEvent(QEvent *event)
{
    // The texts are set in code, so they must be fetched again when the translator changes.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

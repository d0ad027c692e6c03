/*
 * Runs one request for another folder name from showing the reason to handing over the answer.
 * Submit, Cancel and closing all end in a hide, and hideEvent turns a hide made by the program
 * into deletion. Since deleteLater only takes effect back in the event loop, the handlers may
 * still use the members after hiding.
 */
#include "gui/mountpointcreatedialog.h"

#include "foundation/log/logger.h"
#include "gui/guiresources.h"
#include "ui_mountpointcreatedialog.h"

#include <QAction>
#include <QHideEvent>
#include <QKeySequence>

#include <utility>

namespace {

const Log::LoggerRef mountpointCreateDialogLog("MountpointCreateDialog");

} // namespace

MountpointCreateDialog::MountpointCreateDialog(const QString &path,
                                               const QString &defaultname,
                                               const QString &reason,
                                               std::function<void(QString, QString)> fn,
                                               QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MountpointCreateDialog>())
    , m_callback(std::move(fn))
    , m_path(path)
    , m_defaultName(defaultname)
{
    initGuiResources();
    // The generated setupUi connects the on_..._clicked slots by name; renaming a button or its
    // slot would silently cut that connection.
    m_ui->setupUi(this);
    m_ui->titleLabel->setText(tr("You need to chose another name for the backupfolder"));
    // The reason names the folder: a name that looks like markup is shown
    // as it is, never rendered.
    m_ui->questionLabel->setTextFormat(Qt::PlainText);
    m_ui->questionLabel->setText(reason);
    m_ui->cancelButton->setText(tr("Cancel"));
    m_ui->submitButton->setText(tr("Try name"));

    auto *close = new QAction(this);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, &MountpointCreateDialog::on_cancelButton_clicked);
    addAction(close);
}

MountpointCreateDialog::~MountpointCreateDialog() = default;

// Each loop stops on an empty text. "  Docs// " first loses its last blank, then both slashes,
// then the leading blanks, and becomes "Docs".
QString MountpointCreateDialog::cleanName(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    while (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    return text;
}

void MountpointCreateDialog::on_submitButton_clicked()
{
    const QString name = cleanName(m_ui->input->text());
    MLOG_DEBUG(mountpointCreateDialogLog,
               QStringLiteral("Attempting to use [%1] as a name for [%2]").arg(name, m_path));
    hide();
    // Taken out first: the function runs once even if it re-enters.
    const auto callback = std::exchange(m_callback, nullptr);
    // Empty on a second submit, or when the dialog was built with an empty function.
    if (callback)
        callback(m_path, name);
    deleteLater();
}

void MountpointCreateDialog::on_cancelButton_clicked()
{
    if (!isHidden())
        hide();
    // Needed for a window that is hidden already, where no hide event would follow. Repeated
    // requests still delete the object once.
    deleteLater();
}

void MountpointCreateDialog::hideEvent(QHideEvent *event)
{
    // The window system hides a minimised window: the request stays open.
    if (event->spontaneous()) {
        QWidget::hideEvent(event);
        return;
    }
    // After hide() the widget already counts as hidden; when only a parent was hidden it does not
    // yet, so it is hidden explicitly.
    if (!isHidden())
        hide();
    deleteLater();
    QWidget::hideEvent(event);
}

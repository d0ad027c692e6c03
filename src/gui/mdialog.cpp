/*
 * Collects buttons first and turns them into widgets in one later step, which also sizes and shows
 * the window. A click runs the button's action and then, if its flag asks for it, closes the
 * dialog. Closing ends in closeEvent(), which emits the signal and schedules the deletion once.
 */
#include "gui/mdialog.h"

#include "gui/guiresources.h"
#include "ui_mdialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>

MDialog::MDialog(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MDialog>())
{
    initGuiResources();
    m_ui->setupUi(this);
    setWindowTitle(QString());
    m_ui->label->setText(title);
    m_ui->label_2->setText(text);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
}

MDialog::~MDialog() = default;

void MDialog::addButton(const Button &button)
{
    m_buttons.append(button);
}

void MDialog::createButtons()
{
    QLayout *row = m_ui->buttonWidget->layout();
    for (const Button &button : qAsConst(m_buttons)) {
        auto *widget = new QPushButton(button.text, m_ui->buttonWidget);
        // The lambda holds its own copy of the button, so a click does not depend on the list.
        connect(widget, &QPushButton::clicked, this, [this, button] { clicked(button); });
        row->addWidget(widget);
        if (button.flags & Button::TakeFocus)
            widget->setFocus(Qt::OtherFocusReason);
    }
    // Measured after the loop, because the new buttons count in the row's size hint.
    const int height = m_ui->label_2->sizeHint().height() + m_ui->buttonWidget->sizeHint().height()
                       + m_ui->label_3->sizeHint().height();
    resize(width(), height);
    show();
}

void MDialog::clicked(const Button &button)
{
    // The action may close or even delete the dialog.
    QPointer<MDialog> self(this);
    if (button.action)
        button.action();
    // self is null once the action has deleted the dialog, so it is tested before close() is
    // reached.
    if (self && (button.flags & Button::CloseAfterAction))
        close();
}

void MDialog::closeEvent(QCloseEvent *event)
{
    event->accept();
    // A second close (an action that closes the dialog, then its flag) is
    // already on its way out.
    if (m_closed)
        return;
    // Set before the signal, so a slot that closes the dialog again cannot make it emit twice.
    m_closed = true;
    emit closed();
    // Deferred, so a click handler still on the stack can finish first.
    deleteLater();
}

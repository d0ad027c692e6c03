#include "gui/mainwindow/mwsettingspage.h"

#include "ui_mwsettingspage.h"

mwSettingsPage::mwSettingsPage(QWidget *parent)
    : QWidget(parent)
{}

mwSettingsPage::~mwSettingsPage() = default;

void mwSettingsPage::setBuilder(std::function<void()> builder)
{
    m_builder = std::move(builder);
}

Ui::mwSettingsPage *mwSettingsPage::form()
{
    if (!m_form)
        build();
    return m_form.get();
}

void mwSettingsPage::setVisible(bool visible)
{
    // Built before it becomes visible, so that the controls appear with
    // the page and filled, not a moment after it.
    if (visible && !m_form && m_builder)
        build();
    QWidget::setVisible(visible);
}

void mwSettingsPage::build()
{
    // The form is kept before the builder runs: the builder reaches the
    // controls through form().
    m_form = std::make_unique<Ui::mwSettingsPage>();
    m_form->setupUi(this);
    if (m_builder)
        m_builder();
}

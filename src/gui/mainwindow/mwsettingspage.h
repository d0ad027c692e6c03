#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class mwSettingsPage;
}

// The Settings page of the main window's stack. Most windows are closed
// again without the page ever being looked at, so it stays an empty widget
// until it is first about to be shown or first asked for its form: then it
// sets its form (mwsettingspage.ui) up on itself and runs the builder the
// window gave it, which fills and wires the controls before they appear.
// Before a builder is given the page never builds itself: the main form's
// set-up makes it the current page in passing, before the window shows its
// first page.
//
// Owned by the window's stack; GUI thread only.
class mwSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit mwSettingsPage(QWidget *parent = nullptr);
    ~mwSettingsPage() override;

    // What the window does once the form is set up: the form is complete
    // when it runs, and form() may be called from it.
    void setBuilder(std::function<void()> builder);
    bool isBuilt() const { return m_form != nullptr; }
    // The form, set up (and the builder run) first if it was not yet.
    Ui::mwSettingsPage *form();

    void setVisible(bool visible) override;

private:
    void build();

    std::unique_ptr<Ui::mwSettingsPage> m_form;
    std::function<void()> m_builder;
};

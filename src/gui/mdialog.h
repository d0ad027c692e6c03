#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QCloseEvent;

namespace Ui {
class MDialog;
}

// The program's own application-modal message window, 600 pixels wide: the
// application icon on the left, a bold title and a wrapped message (whose
// links open in the browser) on the right, and a row of buttons on the
// bottom right that the caller defines. Made per message, usually without a
// parent; once closed (by a button, the close box or Ctrl+W) it emits
// closed() once and deletes itself. GUI thread only.
class MDialog : public QWidget
{
    Q_OBJECT

public:
    // One button: its text, what a click runs, and flags.
    struct Button
    {
        enum Flag : int {
            // The dialog closes after the action.
            CloseAfterAction = 2,
            // The button takes the keyboard focus when it is created.
            TakeFocus = 4,
        };

        QString text;
        // May be empty: the button then only does what its flags say.
        std::function<void()> action;
        int flags = 0;
    };

    MDialog(const QString &title, const QString &text, QWidget *parent = nullptr);
    ~MDialog() override;

    // Adds a button after those added before. Call before createButtons().
    void addButton(const Button &button);
    // Creates the buttons in the order they were added, sizes the dialog to
    // its message and shows it. Call once.
    void createButtons();

signals:
    // The dialog is closing; emitted once.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void clicked(const Button &button);

    std::unique_ptr<Ui::MDialog> m_ui;
    QList<Button> m_buttons;
    bool m_closed = false;
};

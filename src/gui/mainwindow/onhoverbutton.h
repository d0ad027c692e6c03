#pragma once

#include <QPushButton>

// The "Open logfile location" button of the settings page: while the mouse
// is over it and Ctrl is held it reads "Show crash reporter", and a click
// then emits ctrl_clicked(false) besides clicked(), with
// ctrlClickInProgress() true while clicked() is delivered, so the log-folder
// handler can leave that click alone. GUI thread.
class OnHoverButton : public QPushButton
{
    Q_OBJECT

public:
    explicit OnHoverButton(QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }
    bool isCtrlDown() const { return m_ctrlDown; }
    bool ctrlClickInProgress() const { return m_ctrlClickInProgress; }
    // Ctrl went down or up while the mouse was over the page around the
    // button (the main window's key_toggle): the text follows.
    void setCtrlDown(bool down);

signals:
    void ctrl_clicked(bool checked);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateText();

    bool m_hovered = false;
    bool m_ctrlDown = false;
    bool m_ctrlClickInProgress = false;
};

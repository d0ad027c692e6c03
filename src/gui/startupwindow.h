#pragma once

#include "foundation/count.h"

#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class StartupWindow;
}

// The overlay that veils the main window while the client starts, upgrades,
// does maintenance, confirms the backup, starts paused or downloads a new
// version: a 640×400 panel in the middle with one title and one message per
// start-up mode (StartupMode) and, in long phases, a percentage. Each mode
// stays on screen for a minimum time (1500 ms, 500 ms before mode 6) so that
// short phases do not flicker; a later request within that time replaces
// the waiting one. Mode 6 (or finish()) hides the window and deletes it.
//
// A child of the main window, which creates it, feeds it modes and progress
// and forgets it once it asked for mode 6 or finish(). GUI thread only.
class StartupWindow : public QWidget
{
    Q_OBJECT

public:
    // Milliseconds on a monotonic clock. Tests pass a clock they move by hand.
    using Clock = std::function<qint64()>;

    // `size` is the main window's current size: the window covers it, with
    // the panel centred. An empty clock means the monotonic one.
    StartupWindow(QSize size, QWidget *parent, Clock clock = Clock());
    ~StartupWindow() override;

    // Asks for a start-up mode (0 to 6) and shows the window. Mode 0 only
    // shows it; the others are applied once the current mode has been shown
    // for its minimum time.
    void setMode(int mode);
    // Ends the start-up after a failure: the window goes once the current
    // mode has been shown for 1000 ms.
    void finish();
    // Upload progress: a waiting mode is applied at once, and the percentage
    // of bytes is shown. A total of no bytes changes nothing.
    void setProgress(const Count &completed, const Count &total);

public slots:
    // Applies the waiting mode.
    void timeout();
    void on_label_2_linkActivated(const QString &link);

signals:
    // The user clicked "resume" in the paused message.
    void resumed();

private:
    qint64 elapsed() const;
    void showTexts(int mode);
    void closeNow();

    std::unique_ptr<Ui::StartupWindow> m_ui;
    Clock m_clock;
    int m_currentMode = 0;
    int m_pendingMode = 0;
    QTimer m_timer;
    qint64 m_lastChange = 0; // m_clock's time when the current mode was applied
    bool m_closing = false;
};

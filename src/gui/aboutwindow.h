#pragma once

#include "state/clientversion.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class mwaboutWindow;
}

class QShowEvent;

// The About window: the product's name, the running version and the company
// notice, whether the client is up to date, and the button that installs a
// newer version the update checker found. Whether an update may be offered
// at all is the hidden updates switch (MWSettings::updatesAllowed), read
// anew at every refresh of the status row.
//
// Made once by the window manager, without a parent, and kept for the run
// of the program: closing it or Ctrl+W only hides it. GUI thread.
class MWAboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit MWAboutWindow(QWidget *parent = nullptr);
    ~MWAboutWindow() override;

    // The offered version and what "Install update" runs. Nothing is redrawn:
    // the status row follows at the next showing or setVersion.
    void setUpdate(const ClientVersion &offered, std::function<void()> update);
    // A newer offered version: the status row is refreshed at once.
    void setVersion(const ClientVersion &offered);

    bool isUpdateAvailable() const { return m_updateAvailable; }
    ClientVersion offeredVersion() const { return m_offered; }
    ClientVersion runningVersion() const { return m_running; }
    Ui::mwaboutWindow *form() const { return m_ui.get(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setOffered(const ClientVersion &offered);
    void refreshStatus();

    std::unique_ptr<Ui::mwaboutWindow> m_ui;
    bool m_updateAvailable = false;
    ClientVersion m_offered;
    ClientVersion m_running;
    std::function<void()> m_update = [] {
    };
};

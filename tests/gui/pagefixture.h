#pragma once

// The real main window that a page test builds in each case, over empty
// models and the fake state hub.

#include "gui/mainwindow/mwgui.h"
#include "mainwindowfixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

namespace MainWindowTesting {

// A base of a page test's class, after QObject: its init() calls startCase(),
// its cleanup() endCase() with the kinds of top-level window a case may leave
// open. Everything lives on the test's thread.
class PageFixture
{
protected:
    // A fresh fake state and empty models.
    void startCase()
    {
        m_state = std::make_unique<FakeState>();
        m_models = std::make_unique<Models>();
    }

    // The window over the models, not shown yet.
    mwGui *buildWindow()
    {
        m_window.reset(static_cast<mwGui *>(mwGui::factory()(m_models->pointers())));
        return m_window.get();
    }

    // The window over the models, shown and waited for until it is exposed
    // (a warning, not a failure, when it is not).
    mwGui *makeWindow()
    {
        buildWindow()->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("main window not exposed");
        return m_window.get();
    }

    // Deletes the window, then every top-level widget of the kinds Leftovers
    // (boxes, dialogs, windows the case opened), then the models and the
    // state.
    template<typename... Leftovers>
    void endCase()
    {
        m_window.reset();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if ((qobject_cast<Leftovers *>(widget) || ...))
                delete widget;
        }
        m_models.reset();
        m_state.reset();
    }

    std::unique_ptr<FakeState> m_state;
    std::unique_ptr<Models> m_models;
    std::unique_ptr<mwGui> m_window;
};

} // namespace MainWindowTesting

/*
 * Holds the application's state readers as functions in one shared static object and answers each
 * query through them. Each call tests its own function first and falls back to a default when it
 * is empty, so a partly filled source works too.
 */
#include "gui/mainwindowinterface.h"

namespace {

// Installed once on the GUI thread at start-up, read there afterwards.
MainWindowInterface::StateSource &source()
{
    static MainWindowInterface::StateSource installed;
    return installed;
}

} // namespace

void MainWindowInterface::setStateSource(const StateSource &source_)
{
    // Replaces all the functions together; one left empty in the new source brings its default
    // back.
    source() = source_;
}

Mivra::AccountInfo MainWindowInterface::stateAccountInfo()
{
    return source().accountInfo ? source().accountInfo() : Mivra::AccountInfo();
}

bool MainWindowInterface::stateIsPaused()
{
    return source().isPaused ? source().isPaused() : false;
}

QString MainWindowInterface::stateStatusText(const QString &userName)
{
    return source().statusText ? source().statusText(userName) : QString();
}

void MainWindowInterface::attachToState(MainWindowInterface *window)
{
    if (source().attach)
        source().attach(window);
}

MainWindowInterface::MainWindowInterface(QWidget *parent)
    : QWidget(parent)
{}

MainWindowInterface::~MainWindowInterface() = default;

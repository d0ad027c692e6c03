/*
 * Builds tray messages; fetch_add reads and raises the counter in one step, so threads building
 * messages at once get different ids.
 */
#include "state/traymessage.h"

#include <atomic>

namespace Mivra {

namespace {

std::atomic<int> g_trayMessageCounter{12345};

} // namespace

TrayMessage::TrayMessage(const QString &messageTitle,
                         const QString &text,
                         std::function<void()> clickAction)
    : title(messageTitle)
    , message(text)
    , id(QString::number(g_trayMessageCounter.fetch_add(1)))
    , action(std::move(clickAction))
{}

} // namespace Mivra

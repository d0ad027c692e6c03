#pragma once

#include "notifications/notificationcenter.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

// The title and text a notification is shown with, translated in the
// context "NotificationTranslator". The texts are translation keys; where
// the loaded catalogue has no entry for a key, the English text is shown.
// Stateless; any thread.
class NotificationTranslator
{
    Q_DECLARE_TR_FUNCTIONS(NotificationTranslator)

public:
    static QString titleFor(const std::shared_ptr<notifications::notification> &item);
    static QString textFor(const std::shared_ptr<notifications::notification> &item);
};

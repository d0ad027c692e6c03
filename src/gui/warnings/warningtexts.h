#pragma once

#include "mftp/linktasks.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// What the warning pop-up says and does for each account-lock code, and
// where it goes on the screen: plain functions of their inputs, so that
// the pop-up stays a thin window around them.

struct WarningTexts
{
    QString title;
    QString body;
    QString button;
};

// The translated title, body and button text for a lock code (context
// "notificationwidget"); all three empty for a code without texts (44, 48,
// 52 and any other). `email` greets the user, `product` names the
// edition's product and `usage` is the account's stored size as a text.
WarningTexts warning_texts(int code,
                           const QString &email,
                           const QString &product,
                           const QString &usage);

// The action button's link for a lock code from the tray's links record:
// the change-credit-card page, the renew-subscription page, or support
// ("mailto:" and the support address when the record holds one, else the
// support page). An empty link gives `upgradeUrl` instead.
QString warning_link(int code, const Mftp::Links &links, const QString &upgradeUrl);

// The corner radius of the action button for an edition's brand code.
QString warning_button_radius(const QString &brandCode);

// Where a pop-up of `size` goes: above the notification area in the
// bottom-right corner of the available area, measured from the origin
// (the task bar is taken to be at the bottom).
QPoint warning_popup_position(const QRect &available, const QSize &size);

#pragma once

#include "foundation/error.h"

#include <QList>
#include <QString>

#include <functional>

namespace Mftp {
struct Links;
}

namespace Mivra {

// What the main window shows when the account is locked: a title, a summary,
// details (rich text) and one button per entry. A plain value.
struct AccountLockedMessage
{
    struct Button
    {
        QString label;
        QString link; // may be empty
        std::function<void()> action;
    };

    QString title;
    QString summary;
    QString details;
    QList<Button> buttons;
    bool valid = false;
};

// The texts for a lock code 42 to 47; any other code gives an invalid,
// empty message. links is the brand's catalogue (the buttons' links and the
// support address of a breach lock), productName fills %1.
AccountLockedMessage accountLockedMessage(const Error &lock,
                                          const Mftp::Links &links,
                                          const QString &productName);

} // namespace Mivra

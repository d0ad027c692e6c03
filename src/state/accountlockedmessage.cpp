/*
 * Turns an account lock code into the title, texts and buttons to show for it. A fixed table holds
 * the untranslated English strings and link kinds per code; accountLockedMessage finds the row for
 * the code, translates its strings, fills in the product name and looks up the addresses in the
 * given links. Nothing translated is cached, so each call uses the language loaded at that moment.
 * A code without a row leaves the result as constructed, with valid still false.
 */
#include "state/accountlockedmessage.h"

#include "mftp/linktasks.h"

#include <QCoreApplication>

namespace Mivra {

namespace {

// Must stay equal to the context literal in the QT_TRANSLATE_NOOP calls below. Those literals
// decide where lupdate files the strings and this constant where they are looked up; if the two
// differ, the English text appears.
const char *const kContext = "AccountLockedMessage";

// One button of a row: an untranslated label, and a Mftp::Links kind that is resolved to an
// address only when the message is built.
struct ButtonRow
{
    const char *label;
    int linkKind; // -1: no link
};

// The table entry for one lock code. The pointers refer to string literals, so they stay valid for
// the whole run, and the buttons appear in the order listed.
struct LockRow
{
    int code;
    const char *summary;
    const char *details;
    QList<ButtonRow> buttons;
};

// %1 is the product name, except in the breach text (see below).
const QList<LockRow> &lockRows()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation safe when
    // several threads arrive together. QT_TRANSLATE_NOOP only marks a string for extraction and
    // yields the literal itself, so the table does not depend on the language.
    static const QList<LockRow> rows = {
        {Error::WritePaymentLock,
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "We’re unable to renew your subscription and you’re no longer able to "
                           "upload new files"),
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "There’s a problem with your payment card and we’re unable to renew your "
             "subscription. Your account is now locked and you’re not able to upload any new "
             "files.\n\nUpdate your billing information and register a new payment card to unlock "
             "your account and continue your %1 subscription."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Change payment card"), Mftp::Links::Upgrade},
          {QT_TRANSLATE_NOOP("AccountLockedMessage", "Not now"), -1}}},
        {Error::WriteExpireLock,
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "Your subscription has expired and you're no longer able to upload new files"),
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "Your subscription has expired. Your account is locked and you’re not able to upload "
             "any new files.\n\nUpgrade your subscription and register a payment card to unlock "
             "your account and continue your %1 subscription."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Register payment card"),
           Mftp::Links::ChangeCreditCard},
          {QT_TRANSLATE_NOOP("AccountLockedMessage", "Not now"), -1}}},
        {Error::WriteBusinessLock,
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "Your %1 business account is full and you are no longer able to upload new files"),
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "Your %1 business account is full and you are no longer able to upload "
                           "new files. Please contact your %1 business account administrator."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Close"), -1}}},
        {Error::WriteBreachLock,
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "Your account is locked due to violation of terms and conditions"),
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "Your account is locked due to violation of terms and conditions. Please contact <a "
             "href=\"%1\">%2 support</a> for details and how to unlock your account."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Close"), -1}}},
        {Error::ReadPaymentLock,
         QT_TRANSLATE_NOOP(
             "AccountLockedMessage",
             "We’re unable to renew your subscription and your account is now locked"),
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "We’re unable to renew your subscription using the registered payment "
                           "card and your account has been locked.\n\nTo access your files and "
                           "continue your %1 subscription, update your billing information and "
                           "register a new payment card to unlock your account."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Change payment card"),
           Mftp::Links::ChangeCreditCard},
          {QT_TRANSLATE_NOOP("AccountLockedMessage", "Not now"), -1}}},
        {Error::ReadExpireLock,
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "Your subscription is expired and your account is now locked."),
         QT_TRANSLATE_NOOP("AccountLockedMessage",
                           "Your subscription has expired and your account is locked.\n\nTo access "
                           "your files and continue your %1 subscription, upgrade your "
                           "subscription and register a payment card to unlock your account."),
         {{QT_TRANSLATE_NOOP("AccountLockedMessage", "Register payment card"),
           Mftp::Links::ChangeCreditCard},
          {QT_TRANSLATE_NOOP("AccountLockedMessage", "Not now"), -1}}},
    };
    return rows;
}

// Looks a marked string up in the catalogue at the time of the call. The text must match the
// marked literal exactly, as it is the key.
QString translated(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

// The lock's type alone selects the row; its other contents are not used. An unlocked account,
// type 0, matches no row and so yields the invalid message.
AccountLockedMessage accountLockedMessage(const Error &lock,
                                          const Mftp::Links &links,
                                          const QString &productName)
{
    AccountLockedMessage result;
    for (const LockRow &row : lockRows()) {
        if (row.code != lock.type())
            continue;
        // Set only once a row has matched, so callers can tell a real message from the empty
        // default.
        result.valid = true;
        result.title =
            translated(QT_TRANSLATE_NOOP("AccountLockedMessage", "Your account is locked"));
        // The details are rich text: what fills them is escaped, the
        // support address from the service included.
        const QString product = productName.toHtmlEscaped();
        result.summary = translated(row.summary);
        // Only the business lock's summary names the product, and QString::arg warns when a string
        // has no marker to fill. The summary takes the unescaped name, unlike the rich text
        // details.
        if (result.summary.contains(QLatin1String("%1")))
            result.summary = result.summary.arg(productName);
        if (row.code == Error::WriteBreachLock) {
            const QString email = links.url(Mftp::Links::SupportEmail);
            // A support mail address in the catalogue is preferred and becomes a mailto link;
            // without that entry, the link goes to the support page.
            const QString contact = links.urls.contains(Mftp::Links::SupportEmail)
                                        ? QStringLiteral("mailto:") + email
                                        : links.url(Mftp::Links::Support);
            // Both values go into one arg call, which fills %1 and %2 together. With chained
            // calls, a percent sequence inside the address could be taken for a marker.
            result.details = translated(row.details).arg(contact.toHtmlEscaped(), product);
        } else {
            // A single arg call replaces every %1, so the business text, which names the product
            // twice, is filled completely.
            result.details = translated(row.details).arg(product);
        }
        // A negative kind, as for "Not now" and "Close", gives an empty link. The action is a
        // function that does nothing rather than an empty std::function, which would throw when
        // called.
        for (const ButtonRow &button : row.buttons)
            result.buttons.append({translated(button.label),
                                   button.linkKind < 0 ? QString() : links.url(button.linkKind),
                                   [] {
                                   }});
        break;
    }
    return result;
}

} // namespace Mivra

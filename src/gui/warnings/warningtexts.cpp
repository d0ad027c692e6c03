/*
 * Maps an account-lock code to the wording and the link of the warning pop-up, and works out its
 * button radius and its screen position. Texts and link are chosen by two separate switches over
 * the same codes, so a new lock code has to be considered in both. No state passes between the
 * functions, and they can be called in any order.
 */
#include "gui/warnings/warningtexts.h"

#include "foundation/error.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// The texts' translation context is the pop-up's. A class of its own, so
// that the translation tools find the context of every tr() below.
struct WarningText
{
    Q_DECLARE_TR_FUNCTIONS(notificationwidget)
};

} // namespace

WarningTexts warning_texts(int code,
                           const QString &email,
                           const QString &product,
                           const QString &usage)
{
    // Codes in pairs share one text. The body's three values go through a single arg() call, which
    // replaces the markers in one pass, so a percent sign followed by a digit inside an address or
    // product name stays as it is.
    switch (code) {
    case Error::WritePaymentLock:
    case Error::ReadPaymentLock:
        return {WarningText::tr("Payment problem"),
                QCoreApplication::translate(
                    "notificationwidget",
                    "Hi %1!\n\nWe were not able to renew your %2 subscription because there was "
                    "a problem with your credit card.\n\nYou currently store %3 in %2. Please "
                    "update your credit card information to continue your subscription.")
                    .arg(email, product, usage),
                WarningText::tr("Update Credit Card")};
    case Error::WriteExpireLock:
    case Error::ReadExpireLock:
        return {WarningText::tr("Backup has stopped"),
                QCoreApplication::translate(
                    "notificationwidget",
                    "Hi %1!\n\nYour %2 subscription has expired, and backup has stopped. Soon, "
                    "you will lose access to your files and photos on %2. To continue protecting "
                    "your data, you have to renew your subscription.\n\nYou currently store %3 "
                    "in %2.  Please update your credit card information to continue your "
                    "subscription.")
                    .arg(email, product, usage),
                WarningText::tr("Renew subscription")};
    case Error::WriteBreachLock:
    case Error::ReadBrechLock:
        // This body has no markers, so the address, product and usage go unused here.
        return {WarningText::tr("Your account is locked"),
                WarningText::tr("Your account is locked due to violation of terms and conditions "),
                WarningText::tr("Contact support")};
    case Error::TerminationExpireLock:
    case Error::TerminationPaymentLock:
        // The numbering differs from the bodies above: %2 is the usage and %3 the product, and the
        // arg() call follows that order. A translation has to keep the same numbers.
        return {WarningText::tr("Your backup will soon be deleted"),
                QCoreApplication::translate(
                    "notificationwidget",
                    "Hi %1!\n\nYour %3 subscription expired several weeks ago and all your files "
                    "and photos will soon be deleted permanently from your account.\n\nYou "
                    "currently store %2 in %3. To continue backing up your files and photos, "
                    "please renew your subscription by updating your creditcard information.")
                    .arg(email, usage, product),
                WarningText::tr("Update Credit Card")};
    default:
        return {};
    }
}

QString warning_link(int code, const Mftp::Links &links, const QString &upgradeUrl)
{
    QString link;
    // The two termination codes share their texts but not their link: the expired one opens the
    // renewal page, the payment one takes the default.
    switch (code) {
    case Error::WriteExpireLock:
    case Error::ReadExpireLock:
    case Error::TerminationExpireLock:
        link = links.url(Mftp::Links::RenewSubscription);
        break;
    case Error::WriteBreachLock:
    case Error::ReadBrechLock:
        // An empty support address would open a bare "mailto:".
        link = links.url(Mftp::Links::SupportEmail).isEmpty()
                   ? links.url(Mftp::Links::Support)
                   : QStringLiteral("mailto:") + links.url(Mftp::Links::SupportEmail);
        break;
    default: // 42, 46, 51 and any other
        link = links.url(Mftp::Links::ChangeCreditCard);
        break;
    }
    // The fallback also covers unknown codes, since they take the default link first. A mailto
    // link is never empty, so it never falls back.
    return link.isEmpty() ? upgradeUrl : link;
}

QString warning_button_radius(const QString &brandCode)
{
    // Built once, on the first call. The lookup is exact and case-sensitive, and a code not listed
    // gets 8px.
    static const QHash<QString, QString> radii{{QStringLiteral("SORVIN"), QStringLiteral("20px")}};
    return radii.value(brandCode, QStringLiteral("8px"));
}

QPoint warning_popup_position(const QRect &available, const QSize &size)
{
    // For an available area of 1920 by 1040 and a pop-up of 400 by 300 this gives x = 1920 - 30 -
    // 400 = 1490 and y = 1040 + 6 - 300 = 746.
    return QPoint(available.width() - 30 - size.width(), available.height() + 6 - size.height());
}

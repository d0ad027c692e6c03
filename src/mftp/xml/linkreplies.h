#pragma once

#include <QByteArray>
#include <QString>

namespace Mftp {

// The link catalogue of a brand (reply to the links-by-brand request). Each
// field keeps the first text given for its element. Plain value.
struct LinksByCustomerGroupResult
{
    LinksByCustomerGroupResult() = default;
    // Reads the complete reply body.
    explicit LinksByCustomerGroupResult(const QByteArray &body);

    QString displayName;
    QString country;
    QString host;
    QString facebookLink;
    QString faqLink;
    QString supportLink;
    QString homePageLink;
    QString upgradeLink;
    QString forgotPasswordURL;
    QString changeCreditCardLink;
};

// The link catalogue of a user (reply to the links-by-user-name request).
// A later element of the same name overwrites an earlier one. Plain value.
struct LinksByUsernameResult
{
    LinksByUsernameResult() = default;
    // Reads the complete reply body.
    explicit LinksByUsernameResult(const QByteArray &body);

    QString displayName;
    QString country;
    QString host;
    QString facebookLink;
    QString faqLink;
    QString supportLink;
    QString supportEmail;
    QString homePageLink;
    QString upgradeLink;
    QString changeCreditCardLink;
    QString photosHost;
    QString renewSubscriptionLink;
};

} // namespace Mftp

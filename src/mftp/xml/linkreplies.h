#pragma once

#include <QByteArray>
#include <QString>

namespace Mftp {

// The links both catalogue replies carry. Plain value.
struct LinkCatalogue
{
    QString displayName;
    QString country;
    QString host;
    QString facebookLink;
    QString faqLink;
    QString supportLink;
    QString homePageLink;
    QString upgradeLink;
    QString changeCreditCardLink;
};

// The link catalogue of a brand (reply to the links-by-brand request). Each
// field keeps the first text given for its element. Plain value.
struct LinksByCustomerGroupResult : LinkCatalogue
{
    LinksByCustomerGroupResult() = default;
    // Reads the complete reply body.
    explicit LinksByCustomerGroupResult(const QByteArray &body);

    QString forgotPasswordURL;
};

// The link catalogue of a user (reply to the links-by-user-name request).
// A later element of the same name overwrites an earlier one. Plain value.
struct LinksByUsernameResult : LinkCatalogue
{
    LinksByUsernameResult() = default;
    // Reads the complete reply body.
    explicit LinksByUsernameResult(const QByteArray &body);

    QString supportEmail;
    QString photosHost;
    QString renewSubscriptionLink;
};

} // namespace Mftp

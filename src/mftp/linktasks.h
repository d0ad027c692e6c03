#pragma once

#include "mftp/request/networkrequest.h"
#include "mftp/xml/linkreplies.h"

#include <QHash>

#include <memory>

namespace Mftp {

// The catalogue of web links (support, FAQ, upgrade and others) that the
// tray, the main window, the application state and the login flow show.
// A plain value; a default one is not ok and holds no links.
struct Links
{
    // The kinds of link, by their stored numbers.
    enum Kind {
        Facebook = 0,
        Support = 1,
        Upgrade = 2,
        Faq = 3,
        Forum = 5,
        HomePage = 6,
        ChangeCreditCard = 8,
        Host = 9,
        PhotosHost = 10,
        RenewSubscription = 11,
        SupportEmail = 12,
    };

    bool ok = false; // the links request ended with code 0
    QString message;
    QHash<int, QString> urls;

    // The link of that kind, empty when there is none.
    QString url(int kind) const { return urls.value(kind); }
};

// GET of the link catalogue of a user (GetLinksByUsernameTask) or of an
// edition's customer group (GetLinksByCustomerGroupTask) from the file-system
// API host, without a bearer token and under the links API key, which keeps
// the request and its reply out of the log. No idle limit. Each lives on the
// thread that started it; the owner reads result() after finished(id).
class GetLinksByUsernameTask : public NetworkRequest
{
    Q_OBJECT

public:
    GetLinksByUsernameTask(const QString &username,
                           MNetworkAccessManager *manager,
                           QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    Links result() const;

private:
    QString m_username;
    std::shared_ptr<LinksByUsernameResult> m_reply;
};

class GetLinksByCustomerGroupTask : public NetworkRequest
{
    Q_OBJECT

public:
    GetLinksByCustomerGroupTask(const QString &customerGroup,
                                MNetworkAccessManager *manager,
                                QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    Links result() const;

private:
    QString m_customerGroup;
    std::shared_ptr<LinksByCustomerGroupResult> m_reply;
};

} // namespace Mftp

#pragma once

#include "mftp/request/networkrequest.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <functional>

// A concrete request task for the tests: sends what it is told, keeps the
// body, the streamed chunks and how often each operation ran. With
// `restartOnRenew` it sends again after each renewed attempt, as the
// retrying tasks do.
class TestTask : public Mftp::NetworkRequest
{
    Q_OBJECT

public:
    enum class Kind { AuthorizedGet, Get, AuthorizedPost, AuthorizedPostData };

    TestTask(const QString &path,
             const Mftp::QStringHash &parameters,
             MNetworkAccessManager *manager,
             const ServerPath &serverPath = ServerPath(),
             int deliveryMode = 0,
             Mftp::DownloadRateController *rate = nullptr)
        : NetworkRequest(serverPath, manager, nullptr, deliveryMode, rate)
        , m_path(path)
        , m_parameters(parameters)
    {}

    Kind kind = Kind::AuthorizedGet;
    bool fileSystemPrefix = true;
    QByteArray postBody;
    QString contentType = QStringLiteral("application/json");
    QString local;
    bool restartOnRenew = false;
    // Runs at the end of each reply, before the request ends or retries.
    std::function<void()> onAfterReply;

    QByteArray body;
    QByteArray streamedData;
    int parsed = 0;
    int afterReplies = 0;
    int renewals = 0;
    QList<int> renewedAfter;           // the error code each renewal cleared
    QPointer<QNetworkReply> lastReply; // the reply of the latest afterReply

    QString describe() const override { return QStringLiteral("TEST %1").arg(m_path); }

    Error start() override
    {
        const QNetworkRequest request = makeRequest(m_path, m_parameters, fileSystemPrefix);
        switch (kind) {
        case Kind::Get:
            return sendGet(request);
        case Kind::AuthorizedPost:
            return sendAuthorizedPost(request, postBody);
        case Kind::AuthorizedPostData:
            return sendAuthorizedPostData(request, contentType, postBody);
        case Kind::AuthorizedGet:
            break;
        }
        return sendAuthorizedGet(request);
    }

    // Starts the task as the task launcher does: a start that fails at once
    // still ends with one finished().
    void launch()
    {
        const Error result = start();
        if (result.type() != Error::NoError)
            finish();
    }

    QString localPath() const override { return local; }
    void afterReply() override
    {
        ++afterReplies;
        lastReply = currentReply();
        if (onAfterReply)
            onAfterReply();
    }
    void parseData(const QByteArray &data) override
    {
        body = data;
        ++parsed;
    }
    void addData(const QByteArray &chunk) override { streamedData += chunk; }
    void renew() override
    {
        ++renewals;
        renewedAfter.append(requestError().type());
        NetworkRequest::renew();
        if (restartOnRenew)
            launch();
    }

private:
    QString m_path;
    Mftp::QStringHash m_parameters;
};

#pragma once

// What the files of the login share: the accepted connection of the wizard
// and the JSON text of a message.
#include "auth/login.h"
#include "auth/wizard/loginipc.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

// One accepted connection of the wizard.
struct login::Connection
{
    QPointer<QTcpSocket> socket;
    login_ipc::reader reader;
    std::shared_ptr<login_ipc::writer> writer;
    QByteArray openidconfigdata;
    bool initialsetup = false;
    quint64 generation = 0;
};

namespace loginprivate {

inline QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

} // namespace loginprivate

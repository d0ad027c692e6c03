#pragma once

#include "foundation/error.h"
#include "mftp/request/requestcore.h"

#include <QByteArray>
#include <QString>

#include <utility>

class QNetworkRequest;

// The one process-wide record of who this client is: the device it runs on,
// its session, the service it talks to and its User-Agent; filled at start-up
// from the settings store and the edition profile. Any thread may call every
// function here: one mutex guards the record, and readers get a copy.
// Beside it: the server-roots table, the allocation address and the headers
// of the older request stack.
struct ClientIdentity
{
    int flag = 0; // 1 once the account reply arrived without error
    QString deviceName;
    QString apiBase;
    QString clientId;
    QString sid;          // the device session id
    QByteArray userAgent; // Latin-1, built on first read

    // Sets the API base and takes the client id from the settings.
    static void set_api_base(const QString &base);
    // Sets the three fields, then stores the sid and the device name in the
    // settings (still under the identity mutex: identity first, then settings).
    static void set(const QString &clientId, const QString &sid, const QString &deviceName);
    static void set_flag(int flag);
    static QByteArray user_agent();
    // Parameter name, parameter value, base address of the host serving it.
    static std::pair<Mftp::ServerRoots, Error> server_roots();
    // The upload-allocation endpoint on the API host.
    static QString allocate_url();
    // "User-Agent", "X-MivraAPIVersion" 2.2 and, with a device name,
    // "X-Mfs-DeviceName": the headers of the older request stack.
    bool apply_legacy_headers(QNetworkRequest &request) const;
};

// A copy of the record; the first call builds the User-Agent from the
// edition's product name, the application version and the operating system.
ClientIdentity client_identity();

// "Desktop_" + product name with "_" for blanks + " " + version + " " +
// operating-system description, with a misread "ø" ("Ã¸") made "o"; Latin-1.
QByteArray user_agent_text(const QString &productName, const QString &version, const QString &os);

// "https://" + host. Plain "http://" only in the development edition, for
// 127.0.0.1, when its environment asks for it (MIVRA_DEV_PLAIN_HTTP=1): a host
// with a port keeps https, so the bearer token never travels in clear.
QString host_address(const QString &host);

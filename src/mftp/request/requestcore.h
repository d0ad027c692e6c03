#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

class QNetworkRequest;

// The process-wide values of the request core and the URL building that
// every request task uses. The values are set by the request layer's
// initialisation before the first request and only read afterwards; a lock
// keeps later changes (tests make them) safe all the same.
namespace Mftp {

// A request's parameters: its query items, which also choose the server root.
using QStringHash = QHash<QString, QString>;
// Parameter name, then parameter value, then the base address (scheme and
// host, no trailing "/") of the host that serves requests with it.
using ServerRoots = QHash<QString, QHash<QString, QString>>;

// The URL of a request: a whole "http://" or "https://" address as given,
// with the parameters added unchanged; otherwise the server root chosen by
// the parameters, "/mfs" when `fileSystemPrefix`, the path in form C
// percent-encoded ("%", "+" and "?" always), and the parameters with "%",
// "+" and "?" escaped in their values.
QUrl build_url(const QString &path, const QStringHash &parameters, bool fileSystemPrefix);

void set_server_roots(const ServerRoots &roots);
ServerRoots server_roots();
void set_user_agent(const QByteArray &userAgent);
// The User-Agent bytes as text ("Not a useragent" until it is set).
QString user_agent();
QByteArray user_agent_bytes();
void set_default_device_name(const QByteArray &deviceName);
QByteArray default_device_name();
// default_device_name() in base64, as the device header carries it ("" when
// there is none): encoded once as it is set, not per request.
QByteArray default_device_name_base64();
// A request for `url` with the headers every request sends, in this order:
// "User-Agent", "x-mftp-version" and, with `defaultDevice`, the default
// device's "X-Mfs-DeviceName-Base64". Made once as those values are set and
// copied per request.
QNetworkRequest request_with_common_headers(const QUrl &url, bool defaultDevice);
// The idle limit in seconds that every request starts with (60 unless set;
// a value below 1 is ignored). A task may set its own (setTimeout).
void set_request_idle_limit(int seconds);
int request_idle_limit();

// True when the address belongs to one of the server roots (same scheme,
// host and port): only such requests carry the bearer token.
bool is_server_root_url(const QUrl &url);

// Whether a request and its reply are logged: never with an "APIKEY"
// parameter; else with "dl", "dlDir" or "mode".
bool shouldLogRequest(const QUrl &url);
// The address as logs and error messages show it: without its query, where
// share tokens and keys travel.
QString urlForLog(const QUrl &url);
// The error text of a reply whose body broke its limit.
QString replyTooLargeText(int status, qint64 limit, const QUrl &url);
// `text` with every form of the address replaced by urlForLog(url).
QString withoutQuery(QString text, const QUrl &url);

} // namespace Mftp

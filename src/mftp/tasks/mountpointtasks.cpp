/*
 * Sends the form POSTs that register a device or create, delete or restore a mountpoint, and reads
 * the record in each reply. start() does its sending inside withUserName(), as the path needs the
 * user name, and parseData() turns the body into the record that result() returns. The mountpoint
 * tasks share the base's start() and readMountpoint(); they differ in their query and in which
 * state of the record's deleted flag they take for a failure, so a readable reply can still end in
 * Incomplete.
 */
#include "mftp/tasks/mountpointtasks.h"

#include "mftp/xml/xmlinput.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

// A display name "A&B" becomes "A%26B" and so stays one value instead of starting a new field.
QByteArray formValue(const QString &value)
{
    // Every byte outside the unreserved set is encoded.
    return QUrl::toPercentEncoding(value);
}

} // namespace

CreateDeviceTask::CreateDeviceTask(const ServerPath &root,
                                   MNetworkAccessManager *manager,
                                   QObject *parent)
    : AccountRequest(root, manager, parent)
{}

QString CreateDeviceTask::describe() const
{
    return QStringLiteral("Create/Link device %1").arg(serverPath().device);
}

Error CreateDeviceTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        const ServerPath &root = serverPath();
        QNetworkRequest request =
            makeRequest(QLatin1Char('/') + user + QLatin1Char('/') + root.device, {}, true);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        const QByteArray body = "cid=" + formValue(root.clientId)
                                + "&type=" + formValue(root.deviceType)
                                + "&display_name=" + formValue(root.displayName);
        return sendAuthorizedPost(request, body);
    });
}

void CreateDeviceTask::parseData(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_device = Device(reader);
}

// The verb shows up only in describe(); the parameters go into the query and tell the service
// which of the three actions is meant.
MountpointRequest::MountpointRequest(const ServerPath &root,
                                     MNetworkAccessManager *manager,
                                     QObject *parent,
                                     const QString &verb,
                                     const QStringHash &parameters)
    : AccountRequest(root, manager, parent)
    , m_verb(verb)
    , m_parameters(parameters)
{}

QString MountpointRequest::describe() const
{
    // The four-argument arg() fills all places in one pass, so a device name that itself holds
    // "%4" is left as it is.
    return QStringLiteral("%1 mountpoint /%2/%3/%4")
        .arg(m_verb, userName(), serverPath().device, serverPath().mountpoint);
}

Error MountpointRequest::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return withUserName([this](const QString &user) {
        const ServerPath &root = serverPath();
        const QString path = QLatin1Char('/') + user + QLatin1Char('/') + root.device
                             + QLatin1Char('/') + root.mountpoint;
        // The body stays empty: path and query carry the whole order.
        return sendAuthorizedPost(makeRequest(path, m_parameters, true), QByteArray());
    });
}

void MountpointRequest::readMountpoint(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    m_mountpoint = Mountpoint(reader);
}

CreateMountpointTask::CreateMountpointTask(const ServerPath &root,
                                           MNetworkAccessManager *manager,
                                           QObject *parent)
    : MountpointRequest(root, manager, parent, QStringLiteral("Creating"), {})
{}

Error CreateMountpointTask::start()
{
    // The limit is set only after the base has started, so a call refused with AlreadyStarted
    // leaves the running request's limit alone.
    const Error started = MountpointRequest::start();
    if (started.type() == Error::NoError)
        setTimeout(20);
    return started;
}

void CreateMountpointTask::parseData(const QByteArray &body)
{
    readMountpoint(body);
    // The record is kept although the task fails, and the error tells the owner that
    // RestoreMountpointTask has to follow.
    if (result().deleted)
        setError(
            Error(Error::Incomplete, QStringLiteral("The mountpoint is deleted. Needs restore")));
}

DeleteMountpointTask::DeleteMountpointTask(const ServerPath &root,
                                           MNetworkAccessManager *manager,
                                           QObject *parent)
    : MountpointRequest(root,
                        manager,
                        parent,
                        QStringLiteral("Deleting"),
                        {{QStringLiteral("dl"), QStringLiteral("true")}})
{}

void DeleteMountpointTask::parseData(const QByteArray &body)
{
    readMountpoint(body);
    // The flag is read the other way round from the create and restore tasks: here a record not
    // marked deleted is the failure.
    if (!result().deleted)
        setError(Error(Error::Incomplete, QStringLiteral("Mountpoint was not deleted")));
}

void DeleteMountpointTask::afterReply()
{
    // What the task wants is already so, which lets a repeated delete end well. Other errors,
    // Incomplete from parseData() included, stay.
    if (requestError().type() == Error::DoesNotExist)
        setError(Error());
}

RestoreMountpointTask::RestoreMountpointTask(const ServerPath &root,
                                             MNetworkAccessManager *manager,
                                             QObject *parent)
    : MountpointRequest(root,
                        manager,
                        parent,
                        QStringLiteral("Restoring"),
                        {{QStringLiteral("rs"), QStringLiteral("true")}})
{}

void RestoreMountpointTask::parseData(const QByteArray &body)
{
    readMountpoint(body);
    // An answer alone does not prove the restore; the flag in the record must be gone.
    if (result().deleted)
        setError(Error(Error::Incomplete,
                       QStringLiteral("The mountpoint is still deleted. Needs restore")));
}

} // namespace Mftp

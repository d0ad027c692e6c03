#pragma once

#include "mftp/tasks/accountrequest.h"
#include "mftp/xml/device.h"
#include "mftp/xml/mountpoint.h"

namespace Mftp {

// The server side of a device and its mountpoints, each a form POST below
// "/mfs/<user>/<device>" with the bearer token. A task lives on the thread
// that launched it (see mftp/request/launch.h); its owner reads the record and the error
// after finished(id) and deletes it.

// Registers or links this computer as a device: body "cid", "type" and
// "display_name" from the ServerPath, each value percent-encoded.
class CreateDeviceTask : public AccountRequest
{
    Q_OBJECT

public:
    CreateDeviceTask(const ServerPath &root,
                     MNetworkAccessManager *manager,
                     QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    void parseData(const QByteArray &body) override;
    const Device &result() const { return m_device; }

private:
    Device m_device;
};

// What the three mountpoint tasks share: the path "/<user>/<device>/<mountpoint>",
// an empty form body, and the mountpoint record of the reply.
class MountpointRequest : public AccountRequest
{
    Q_OBJECT

public:
    QString describe() const override;
    Error start() override;
    const Mountpoint &result() const { return m_mountpoint; }

protected:
    MountpointRequest(const ServerPath &root,
                      MNetworkAccessManager *manager,
                      QObject *parent,
                      const QString &verb,
                      const QStringHash &parameters);

    void readMountpoint(const QByteArray &body);

private:
    QString m_verb;
    QStringHash m_parameters;
    Mountpoint m_mountpoint;
};

// Creates the mountpoint; one the service reports deleted ends with
// Incomplete (17): it needs a restore. Aborted after 20 idle seconds.
class CreateMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    CreateMountpointTask(const ServerPath &root,
                         MNetworkAccessManager *manager,
                         QObject *parent = nullptr);

    Error start() override;
    void parseData(const QByteArray &body) override;
};

// Marks the mountpoint deleted ("dl"); a mountpoint the service does not
// know (404) counts as deleted.
class DeleteMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    DeleteMountpointTask(const ServerPath &root,
                         MNetworkAccessManager *manager,
                         QObject *parent = nullptr);

    void parseData(const QByteArray &body) override;
    void afterReply() override;
};

// Brings a deleted mountpoint back ("rs").
class RestoreMountpointTask : public MountpointRequest
{
    Q_OBJECT

public:
    RestoreMountpointTask(const ServerPath &root,
                          MNetworkAccessManager *manager,
                          QObject *parent = nullptr);

    void parseData(const QByteArray &body) override;
};

} // namespace Mftp

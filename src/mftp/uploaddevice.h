#pragma once

#include <QIODevice>

namespace Mftp {

// The read-only device through which one file upload is sent, paced by the
// process-wide upload rate controller (RateController). This is the part the
// controller relies on: the controller wakes a device that may read again,
// and the device then emits readyRead on its own thread so that the network
// stack asks it for data once more. Reading the file under the controller's
// budget is the upload pipeline's concrete device.
class UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    using QIODevice::QIODevice;

public slots:
    // Called (queued, on the device's thread) by the controller's tick.
    virtual void wakeReader();
};

} // namespace Mftp

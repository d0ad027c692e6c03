/*
 * Passes each wake-up on as readyRead, prompting another read.
 */
#include "mftp/uploaddevice.h"

namespace Mftp {

void UploadDevice::wakeReader()
{
    emit readyRead();
}

} // namespace Mftp

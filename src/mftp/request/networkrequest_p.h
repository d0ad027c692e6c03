#pragma once

namespace Mftp {

// The service's answers that tell the request nothing more than the status:
// their body is the task's data. Shared by the files of NetworkRequest.
inline bool isSuccessStatus(int status)
{
    return status == 200 || status == 201 || status == 206;
}

} // namespace Mftp

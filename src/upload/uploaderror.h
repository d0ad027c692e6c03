#pragma once

#include "foundation/error.h"

#include <QMetaType>
#include <QString>

#include <functional>

// One failed upload of the backup as the upload-error manager keeps it and
// hands it to the upload-error model (as UploadErrorManager::UploadError,
// registered under that name). A value; any thread.
struct UploadError
{
    enum State {
        Detected = 0,   // failed once
        Redetected = 1, // failed again
        Resolving = 2,  // the scanner found the file again: an upload is under way
    };

    Error error;      // the first failure's error, kept through later ones
    int id = 0;       // the file's row id in the scan database
    int parent = 0;   // the row id of the file's folder
    int folderId = 0; // the backup folder
    QString path;     // the file's local path
    int attempts = 1; // failures seen
    int state = Detected;
    // Monotonic milliseconds (the manager's clock) of the last failure or
    // the last rescan request that included the file.
    qint64 since = 0;
};

Q_DECLARE_METATYPE(UploadError)

// Milliseconds on a monotonic clock (QElapsedTimer's): no wrap after a day,
// no jump when the wall clock is set. The upload-error manager's timing
// reads it through a function that tests replace.
qint64 upload_error_clock_msecs();

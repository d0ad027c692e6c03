#pragma once

#include "foundation/error.h"

#include <QMetaType>
#include <QString>

#include <array>

// Small value types of the scanner that other managers read as well. Plain
// values, copied freely between threads.
namespace Scan {

// What kind of scan a report is about.
enum ScanType {
    Full = 1,       // tree scan of a whole backup folder
    Discovered = 2, // tree scan of a folder that a scan found new
    Partial = 3,    // scan of one folder after a change
};

// How a scan ended (the scanner worker's `done` signal; the worker names it
// ScanManagerWorker::ScanResults).
enum ScanResults {
    Completed = 1, // the scan ran to its end
    Aborted = 2,   // stopped early: a stop request, an abort or a missing folder row
};

// Progress of one scan. Declared for the worker's `progress` signal, which
// nothing emits yet.
struct ScanProgress
{
    qint32 mountpointId = -1;
    qint64 folders = 0;
    qint64 files = 0;
    qint64 bytes = 0;
};

// What the service answered to a removal the scanner asked for, as the scan
// manager hands it to the scanner worker. The fields without a name of their
// own keep the record's layout; nothing reads them.
struct ServerResult
{
    qint32 resultKind = 2; // a removal on the server
    Error error;           // NoError when the removal succeeded
    QString path;          // the local path of the removed entry
    std::array<qint32, 4> unusedNumbers{};
    QString unusedText;
    qint32 mountpoint = -1;
    qint32 unusedOne = 1;
    bool isFolder = false;
    bool unusedFlag = false;
    qint32 rowId = -1;    // the entry's row in the scan database
    qint32 parentId = -1; // its parent folder's row
};

// Registers the types above with Qt's meta-type system; safe to call more
// than once.
void registerScanMetaTypes();

} // namespace Scan

Q_DECLARE_METATYPE(Scan::ScanType)
Q_DECLARE_METATYPE(Scan::ScanResults)
Q_DECLARE_METATYPE(Scan::ScanProgress)
Q_DECLARE_METATYPE(Scan::ServerResult)

/*
 * Gives the scanner's value types their run-time names, spelled with their full scope, so that
 * queued signals can carry them between threads.
 */
#include "managers/messages/scantypes.h"

#include "managers/messages/scancounts.h"

namespace Scan {

void registerScanMetaTypes()
{
    qRegisterMetaType<Scan::ScanType>("Scan::ScanType");
    qRegisterMetaType<Scan::ScanResults>("Scan::ScanResults");
    qRegisterMetaType<Scan::ScanProgress>("Scan::ScanProgress");
    qRegisterMetaType<Scan::ServerResult>("Scan::ServerResult");
    qRegisterMetaType<ScanCounts::Counts>("ScanCounts::Counts");
}

} // namespace Scan

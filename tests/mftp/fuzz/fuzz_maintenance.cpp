// Fuzz target of the maintenance host's replies, each read whole as the
// request hands them over: the pending tasks, the re-upload list and the
// device check's file list. Any bytes give what was read before the first
// fault, and the device check counts every entry it keeps.
#include "fuzz/fuzzinput.h"
#include "mftp/tasks/maintenancetasks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);

    Mftp::GetMaintananceTaskTask tasks(nullptr);
    tasks.parseData(input);
    tasks.result();
    Mftp::GetReuploadListTask reuploads(nullptr);
    reuploads.parseData(input);
    reuploads.result();

    // The device check's list, kept in memory (the database file it moves
    // to for long lists has tests of its own).
    Mftp::GetBackupConfirmInfoTask check(nullptr, nullptr, QString(), [](qint32) { return false; });
    check.parseData(input);
    const auto store = check.result();
    if (store->count() != qint32(store->pending().size()))
        abort();
    return 0;
}

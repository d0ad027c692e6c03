/*
 * Keeps running totals per id in a hash. The adding methods create a missing record through
 * operator[], while the removing ones look it up with find, so a late removal cannot bring an
 * erased id back.
 */
#include "managers/messages/scancounts.h"

namespace {

// a - b, but never below 0: a file removed twice, or removed before it was
// counted, must not leave negative totals behind.
qint64 flooredMinus(qint64 a, qint64 b)
{
    // For example 5 - 8 gives 0 and 8 - 5 gives 3.
    return a > b ? a - b : 0;
}

} // namespace

void ScanCounts::reset(int id)
{
    // The key stays in the hash, so contains() is true afterwards, unlike after erase().
    m_records.insert(id, Record());
}

void ScanCounts::addFile(int id, qint64 bytes)
{
    Counts &counts = m_records[id].counts;
    counts.files += 1;
    counts.bytes += bytes;
}

void ScanCounts::removeFile(int id, qint64 bytes)
{
    const auto it = m_records.find(id);
    if (it == m_records.end())
        return;
    it->counts.files = flooredMinus(it->counts.files, 1);
    it->counts.bytes = flooredMinus(it->counts.bytes, bytes);
}

void ScanCounts::add(int id, qint64 folders, qint64 files, qint64 bytes)
{
    Record &record = m_records[id];
    record.folders += folders;
    record.counts.files += files;
    record.counts.bytes += bytes;
}

void ScanCounts::remove(int id, qint64 files, qint64 bytes)
{
    const auto it = m_records.find(id);
    if (it == m_records.end())
        return;
    it->folders -= 1;
    it->counts.files = flooredMinus(it->counts.files, files);
    it->counts.bytes = flooredMinus(it->counts.bytes, bytes);
}

ScanCounts::Counts ScanCounts::counts(int id) const
{
    // value() returns a default record for an unknown id without inserting it.
    return m_records.value(id).counts;
}

void ScanCounts::erase(int id)
{
    m_records.remove(id);
}

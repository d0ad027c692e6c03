#pragma once

#include <QHash>
#include <QMetaType>
#include <QtGlobal>

// The scanner's counters per backup folder: how many folders and files of
// the folder it has seen and their bytes. Owned by the scanner worker and
// used on its thread only; the numbers travel by value in scan reports.
class ScanCounts
{
public:
    struct Counts
    {
        qint64 files = 0;
        qint64 bytes = 0;

        bool operator==(const Counts &other) const
        {
            return files == other.files && bytes == other.bytes;
        }
        bool operator!=(const Counts &other) const { return !(*this == other); }
    };

    struct Record
    {
        qint64 folders = 0;
        Counts counts;
    };

    // The record becomes all zero; created when absent.
    void reset(int id);
    // One file more with its bytes; creates the record when absent.
    void addFile(int id, qint64 bytes);
    // One file less with its bytes, each floored at 0; nothing when absent.
    void removeFile(int id, qint64 bytes);
    // Adds the numbers; creates the record when absent.
    void add(int id, qint64 folders, qint64 files, qint64 bytes);
    // One folder with its files and bytes.
    void add(int id, qint64 files, qint64 bytes) { add(id, 1, files, bytes); }
    // One folder less (not floored) and its files and bytes (floored at 0);
    // nothing when absent.
    void remove(int id, qint64 files, qint64 bytes);
    // The files and bytes of the folder; zeros when absent.
    Counts counts(int id) const;
    void erase(int id);

    bool contains(int id) const { return m_records.contains(id); }
    Record record(int id) const { return m_records.value(id); }

private:
    QHash<int, Record> m_records;
};

Q_DECLARE_METATYPE(ScanCounts::Counts)

#pragma once

#include <QMetaType>
#include <QString>

// A progress amount: a number of files with their number of bytes. Carried by
// value in every progress signal (uploads, downloads, restore jobs, updates);
// registered with the meta-type system as "Count".
struct Count
{
    int files = 0;
    qint64 bytes = 0;

    Count() = default;
    Count(int fileCount, qint64 byteCount)
        : files(fileCount)
        , bytes(byteCount)
    {}

    Count &operator+=(const Count &other)
    {
        files += other.files;
        bytes += other.bytes;
        return *this;
    }
    Count operator+(const Count &other) const { return Count(*this) += other; }
    // Files are subtracted plainly (the result may be negative); the byte
    // count never goes below 0.
    Count operator-(const Count &other) const;

    bool operator==(const Count &other) const
    {
        return files == other.files && bytes == other.bytes;
    }
    bool operator!=(const Count &other) const { return !(*this == other); }

    // "<files> files <size text>", the size as format_size writes it.
    QString toString() const;
    // The text the user sees: "1 file ( <size> )" for one file, else
    // "<files> files ( <size> )", translated in the general context, the size
    // as format_size writes it.
    QString describe() const;

    // Registers "Count" and "CountPair"; calling it again is harmless.
    static void registerMetaTypes();
};

// Two counts: the completed amount and the total amount, as a restore job
// reports its queue's progress. Registered as "CountPair".
struct CountPair
{
    Count completed;
    Count total;

    bool operator==(const CountPair &other) const
    {
        return completed == other.completed && total == other.total;
    }
    bool operator!=(const CountPair &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(Count)
Q_DECLARE_METATYPE(CountPair)

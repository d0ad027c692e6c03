#pragma once

#include "managers/messages/downloadjobfile.h"

#include <QByteArray>
#include <QString>
#include <QVector>

struct sqlite3_stmt;

// Rows of a restore job on their way from the changelog parser through the
// job committer into the job file, packed: the texts of every row in one
// buffer, as the UTF-8 the file stores, and the rest in one array. A job
// holds up to millions of rows, and four texts and a list node a row, made
// on the parser's thread and freed on the committer's, cost both threads
// more than the rows' own work; packed, a batch is a few blocks made and
// freed whole, and SQLite takes its texts without converting them. A text
// holding a surrogate is kept as UTF-16 and handed to SQLite so, which then
// stores exactly what it stored of the text before.
//
// Of a DownloadJobFile it keeps what an insert stores: filename, uri,
// localpath, relativeuri, checksum (a null text stays null), status, bytes,
// modified, created and revision. A plain value, used by one thread at a
// time and moved between them.
class DownloadJobRows
{
public:
    enum Text { Filename, Uri, Localpath, Relativeuri, Checksum, TextCount };

    int size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    void reserve(int rows, int textBytes);

    void append(const DownloadJobFile &file);
    // Row `row` of other, as it is there.
    void append(const DownloadJobRows &other, int row);
    // Every row of other after these; other is moved when this holds none.
    void append(DownloadJobRows &&other);

    // The row as a file (the fields not kept are at their defaults).
    DownloadJobFile file(int row) const;
    QString text(int row, Text text) const;
    qint64 bytes(int row) const { return m_rows.at(row).bytes; }

    // Binds the row's values in the insert's column order (filename, uri,
    // localpath, relativeuri, checksum, status, bytes, modified, created,
    // revision) after the first `offset` values: texts in place, valid until
    // this is changed. SQLITE_OK or the first failure.
    int bind(sqlite3_stmt *statement, int offset, int row) const;

private:
    struct Row
    {
        // Where each text begins in its buffer and its length (in bytes of
        // m_utf8 or characters of m_utf16); -1: a null text.
        int begin[TextCount];
        int length[TextCount];
        int wide; // bit i: text i is in m_utf16
        int status;
        int revision;
        qint64 bytes;
        qint64 modified;
        qint64 created;
    };

    void appendText(Row &row, int text, const QChar *data, int size);
    // Room for bytes more at the end of the used part of m_utf8.
    char *utf8Room(int bytes);

    // The texts' UTF-8: the first m_utf8Used bytes (it grows ahead, so
    // that a text costs no resize).
    QByteArray m_utf8;
    int m_utf8Used = 0;
    QString m_utf16;
    QVector<Row> m_rows;
};

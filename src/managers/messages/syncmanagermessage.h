#pragma once

#include "managers/messagecontent.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The sync engine's bus record (message type 5). So far only the file record
// that sync downloads and uploads carry, by value, between the sync engine,
// the backup side and the download manager.
class SyncManagerMessage : public MessageContent
{
public:
    // One file revision. Every producer fills the fields it knows and leaves
    // the others at their defaults; times are seconds since 1970 UTC, held in
    // 64 bits so that files after 2038 and before 1970 keep their dates.
    struct SyncFile
    {
        enum State {
            Invalid = 0,
            Added = 1,
            Incomplete = 2,
            Completed = 3,
            Corrupt = 4,
        };

        qint64 size = 0;
        qint32 revision = 0;
        // The producer's own id, handed back with the result: the sync
        // database's file row for a download, a decreasing number for an upload.
        qint32 id = -1;
        qint32 folderid = 0; // the sync database's row of the containing folder
        QString md5;         // 32 lower-case hexadecimal digits
        qint64 modified = 0;
        qint64 created = 0;
        qint32 reserved2 = 0;
        QString name;
        QString localpath;
        QString remotepath;
        QString mountpoint; // the backup folder's name, for backup transfers
        // A download's: the sync folder that it is made below, never leaving
        // it nor following a link on the way (Mftp::FileMetaData::root).
        QString root;
        QString uuid;       // the notification's uuid as text
        QString origin;     // who made the change (agent text)
        bool existing = false;
        qint32 reserved3 = 0;
        bool deleted = false;
        qint32 state = Invalid;

        // "ADDED", "INCOMPLETE", "COMPLETED", "CORRUPT" in any letter case;
        // Invalid for any other text.
        static int stateFromText(const QString &text);
        // "SyncFile::Added" ... "SyncFile::Corrupt", else "SyncFile::Invalid".
        static QString stateName(int state);
    };

    // Registers "SyncManagerMessage::SyncFile" and its list; calling it again
    // is harmless.
    static void registerMetaTypes();

    bool hasPayload() const override { return false; }
};

Q_DECLARE_METATYPE(SyncManagerMessage::SyncFile)

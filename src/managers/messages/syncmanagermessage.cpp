/*
 * Converts file states between text and number and registers the file record for queued signals.
 * The two conversions are not inverses: one reads words such as "ADDED", the other writes names
 * such as "SyncFile::Added".
 */
#include "managers/messages/syncmanagermessage.h"

int SyncManagerMessage::SyncFile::stateFromText(const QString &text)
{
    static const struct
    {
        const char *text;
        State state;
    } states[] = {
        {"ADDED", Added},
        {"INCOMPLETE", Incomplete},
        {"COMPLETED", Completed},
        {"CORRUPT", Corrupt},
    };
    for (const auto &entry : states) {
        // The whole text must match: "added" gives Added, but "added " with a trailing blank falls
        // through to Invalid.
        if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0)
            return entry.state;
    }
    return Invalid;
}

QString SyncManagerMessage::SyncFile::stateName(int state)
{
    switch (state) {
    case Added:
        return QStringLiteral("SyncFile::Added");
    case Incomplete:
        return QStringLiteral("SyncFile::Incomplete");
    case Completed:
        return QStringLiteral("SyncFile::Completed");
    case Corrupt:
        return QStringLiteral("SyncFile::Corrupt");
    default:
        return QStringLiteral("SyncFile::Invalid");
    }
}

void SyncManagerMessage::registerMetaTypes()
{
    // The list is a separate type to Qt and needs its own name.
    qRegisterMetaType<SyncFile>("SyncManagerMessage::SyncFile");
    qRegisterMetaType<QList<SyncFile>>("QList<SyncManagerMessage::SyncFile>");
}

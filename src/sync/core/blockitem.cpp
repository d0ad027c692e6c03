/*
 * Holds one failed sync operation as a list row and answers the list's queries by column number,
 * taking the action texts from a shared record.
 */
#include "sync/core/blockitem.h"

blockitem::blockitem(int blockId_,
                     int action_,
                     const QString &path_,
                     const QString &message_,
                     std::shared_ptr<const Texts> texts_)
    : action(action_)
    , path(path_)
    , blockId(blockId_)
    , message(message_)
    , texts(std::move(texts_))
{}

QVariant blockitem::query(int column) const
{
    switch (column) {
    case PathQuery:
        return path;
    case ShortQuery:
        if (!message.isEmpty())
            return message;
        // The record or its function may be unset; the row then gets an empty string, since
        // calling an empty std::function would throw.
        return texts && texts->shortText ? texts->shortText(action) : QString();
    case LongQuery:
        return texts && texts->longText ? texts->longText(action) : QString();
    case IdQuery:
        return blockId;
    default:
        return QVariant();
    }
}

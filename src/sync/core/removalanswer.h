#pragma once

#include <QStringList>
#include <QtGlobal>

namespace MSync {

// Which deletes a held confirmation would have made: removals from this
// computer of files the service no longer lists (Here), or deletes at the
// service of synchronised files missing on this computer (AtService).
enum class RemovalSide { Here, AtService };

// The user's word on a held mass removal, and on recorded mount folders
// that are away, handed to the one full confirmation the answer starts.
// A plain value: it travels with that confirmation and with no other.
struct RemovalAnswer
{
    enum Word { Unanswered, Keep, Remove };

    // Files the service no longer lists: Keep uploads them again, Remove
    // takes them off this computer.
    Word here = Unanswered;
    // Synchronised files missing on this computer: Keep downloads them
    // again, Remove deletes them at the service.
    Word atService = Unanswered;
    // How many removals of each side the user was told of: Remove covers
    // no more than that, and a plan that grew since is asked about again.
    qint64 hereTold = 0;
    qint64 atServiceTold = 0;
    // Mount folders the user said are gone for good: the deletes below them
    // are the user's word, not counted as a mass removal.
    QStringList goneFolders;

    Word word(RemovalSide side) const { return side == RemovalSide::Here ? here : atService; }
    qint64 told(RemovalSide side) const
    {
        return side == RemovalSide::Here ? hereTold : atServiceTold;
    }
    void setWord(RemovalSide side, Word said, qint64 told)
    {
        (side == RemovalSide::Here ? here : atService) = said;
        (side == RemovalSide::Here ? hereTold : atServiceTold) = told;
    }
    // Whether the user's word removes that many files of the side.
    bool removes(RemovalSide side, qint64 removing) const
    {
        return word(side) == Remove && removing <= told(side);
    }
};

} // namespace MSync

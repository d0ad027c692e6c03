#pragma once

#include <QStringList>
#include <QtGlobal>

#include <algorithm>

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
    // The synchronised files of each side the user was told of, sorted (for
    // Here the service's paths of the files, for AtService their paths
    // here): Remove covers those files and no other, and a plan that would
    // remove another one since is asked about again.
    QStringList hereTold;
    QStringList atServiceTold;
    // Mount folders the user said are gone for good: the deletes below them
    // are the user's word, not counted as a mass removal.
    QStringList goneFolders;

    Word word(RemovalSide side) const { return side == RemovalSide::Here ? here : atService; }
    const QStringList &told(RemovalSide side) const
    {
        return side == RemovalSide::Here ? hereTold : atServiceTold;
    }
    void setWord(RemovalSide side, Word said, QStringList told)
    {
        std::sort(told.begin(), told.end());
        (side == RemovalSide::Here ? here : atService) = said;
        (side == RemovalSide::Here ? hereTold : atServiceTold) = std::move(told);
    }
    // Whether the user's word removes these files of the side (sorted):
    // each one among those told of.
    bool removes(RemovalSide side, const QStringList &removing) const
    {
        const QStringList &toldOf = told(side);
        return word(side) == Remove
               && std::includes(toldOf.cbegin(), toldOf.cend(), removing.cbegin(), removing.cend());
    }
};

} // namespace MSync

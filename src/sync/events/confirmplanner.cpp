#include "sync/events/confirmplanner.h"

namespace MSync {

namespace {

// Plans nothing: the stand-in until the comparison of the three pictures
// is built.
class EmptyConfirmPlanner : public ConfirmPlanner
{
public:
    void plan(const ConfirmPictures &, const ConfirmPlanContext &, ConfirmFollowUps &) override {}
    void reduceLocalDeletes(ConfirmFollowUps &) override {}
};

} // namespace

std::unique_ptr<ConfirmPlanner> makeConfirmPlanner()
{
    return std::make_unique<EmptyConfirmPlanner>();
}

} // namespace MSync

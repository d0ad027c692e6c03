#pragma once

#include "upload/mupl.h"

// The upload engine's handler for files that another program holds locked:
// it has their bytes read from a volume snapshot. Registered with the upload
// engine at start; the engine calls it on its own thread. So far it claims
// nothing; taking over uploads comes with the snapshot client.
class vss_error_handler : public mupl::error_handler
{
public:
    outcome handle(std::shared_ptr<mupl::uploadrequest> request, Error error) override;
    std::vector<std::shared_ptr<mupl::handled_error>> take_handled() override;
    bool abort(mupl::upload_id_t id) override;
    int aborttag(mupl::tag_t tag) override;
    QString name() const override;
};

#pragma once

#include "foundation/error.h"
#include "upload/uploaddata.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace mupl {

// A link of the engine's error-handler chain. The engine asks its handlers in
// registration order about every request that meets an error before its
// transfer starts; the first that claims it owns it until it hands it back
// through take_handled. Every operation is called on the engine thread.
class error_handler
{
public:
    struct outcome
    {
        bool claimed = false;
        // What the observers see while the handler holds the request.
        Action action = None;
    };

    virtual ~error_handler() = default;
    // The request's attempts already count this check (1 at the first error).
    virtual outcome handle(std::shared_ptr<uploadrequest> request, Error error) = 0;
    // Every request the handler is done with; they leave the handler.
    virtual std::vector<std::shared_ptr<handled_error>> take_handled() = 0;
    // True when the handler held the request: it comes back Cancelled.
    virtual bool abort(upload_id_t id) = 0;
    // How many held requests of the tag were dropped (they come back Cancelled).
    virtual int aborttag(tag_t tag) = 0;
    // The handler's name in log lines.
    virtual QString name() const = 0;
    // The request has ended with err (its finished result is on its way);
    // a handler lets go of what it keeps for it. Default: nothing.
    virtual void ended(const std::shared_ptr<uploadrequest> &request, const Error &err);
};

// Holds requests that met changed data or a time-out and hands them back to
// be checksummed again after a delay that grows with the request's attempts:
// 10 s per attempt for changed data, 5 s per attempt for a time-out, nothing
// past 50 attempts. Driven by the engine's scheduler pass; no lock.
class delay_error_handler : public error_handler
{
public:
    struct delayed
    {
        std::shared_ptr<uploadrequest> request;
        qint64 due = 0; // ms since 1970 (UTC)
    };
    using clock_t = std::function<qint64()>;

    // The clock gives the current time in ms since 1970 (UTC); empty: the system's.
    explicit delay_error_handler(clock_t clock = {});

    outcome handle(std::shared_ptr<uploadrequest> request, Error error) override;
    std::vector<std::shared_ptr<handled_error>> take_handled() override;
    bool abort(upload_id_t id) override;
    int aborttag(tag_t tag) override;
    QString name() const override;

    static constexpr int MaxAttempts = 50;

private:
    qint64 now() const;

    std::vector<std::shared_ptr<delayed>> m_delayed;
    std::vector<std::shared_ptr<handled_error>> m_cleared;
    clock_t m_clock;
};

} // namespace mupl

Q_DECLARE_METATYPE(std::shared_ptr<mupl::error_handler>)

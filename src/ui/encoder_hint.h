#pragma once
// The encoder status line's checks, off the UI thread: a check may start qaac and wait
// for it for up to 10 s, and the window must go on answering meanwhile. Only the result
// of the newest request reaches the line; an older one that ends later is dropped.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "toolchain/encoder_status.h"

class QLabel;
class QObject;

namespace vandrel {

// Shows `status` on `hint`: its text, in OK_GREEN when ok, else ERR_RED.
void show_encoder_status(QLabel* hint, const EncoderStatus& status);

// Runs status checks one at a time on a thread of their own and hands each result to
// `apply` on the thread that made this object (the UI thread), but only when no request
// came after it. Requests made while a check runs wait for it; only the last of them is
// run. Destroying this object does not wait for a running check: its thread ends on its
// own and its result is dropped.
class EncoderHintChecks {
public:
    using Check = std::function<EncoderStatus()>;

    explicit EncoderHintChecks(std::function<void(const EncoderStatus&)> apply);
    ~EncoderHintChecks();
    EncoderHintChecks(const EncoderHintChecks&) = delete;
    EncoderHintChecks& operator=(const EncoderHintChecks&) = delete;

    // Runs `check`, now or after the check that is running.
    void request(Check check);
    // Drops the results of every check requested so far (the line shows something newer).
    void invalidate();
    // Whether a check is running.
    bool busy() const { return running_; }

private:
    struct Mailbox;

    void launch(Check check, std::uint64_t generation);
    void arrived(std::uint64_t generation, const EncoderStatus& status);

    std::function<void(const EncoderStatus&)> apply_;
    std::shared_ptr<Mailbox> mailbox_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
    std::optional<Check> waiting_;
};

}  // namespace vandrel

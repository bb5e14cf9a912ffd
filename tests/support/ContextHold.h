#pragma once

#include <chrono>
#include <memory>

#include "platform/graph/Context.h"
#include "support/Gate.h"

namespace tallowmere::test {

// Keeps a context busy until released, or until its limit should the test
// stop before: what is queued on the context meanwhile waits.
class ContextHold {
public:
    explicit ContextHold(graph::Context& context, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
        // The block owns the gate: it may run after the hold is gone.
        context.perform([gate = gate_, limit] { gate->wait(limit); });
    }
    ~ContextHold() { release(); }
    ContextHold(const ContextHold&) = delete;
    ContextHold& operator=(const ContextHold&) = delete;
    void release() { gate_->open(); }

private:
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace tallowmere::test

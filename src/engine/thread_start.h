#pragma once
// Starting a thread of the run's own, where the system may refuse one.

#include <functional>
#include <string>
#include <thread>

#include "engine/run_error.h"

namespace vandrel {

// A thread the system would not start: too many tasks for the user's limit (ulimit -u,
// a container's pids limit, a service's task maximum), or no memory for its stack.
class PipelineStartError : public RunError {
public:
    explicit PipelineStartError(const std::string& what) : RunError(what) {}
};

// Starts `body` on a new thread, turning the system's refusal into PipelineStartError
// with a message that suggests fewer pipelines.
std::thread start_thread(std::function<void()> body);

}  // namespace vandrel

#include "engine/thread_start.h"

#include <system_error>

namespace vandrel {

std::thread start_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw PipelineStartError("cannot start another pipeline (" + std::string(e.what()) +
                                 "): the system allows this program no more threads; try "
                                 "fewer --jobs");
    }
}

}  // namespace vandrel

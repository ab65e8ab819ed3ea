#include "engine/pipeline_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/search/iteration.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

// How often a waiting owner looks at the cancel flag, which a signal handler sets and so
// cannot wake anyone.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(20);

}  // namespace

std::uintmax_t temporary_free_space() {
    std::error_code ec;
    const auto free = fs::space(work_folder_root(), ec);
    return ec ? UINTMAX_MAX : free.available;
}

PipelinePool::PipelinePool(std::size_t size, const RunContext& ctx, FreeSpace free_space)
    : size_(std::max<std::size_t>(1, size)), ctx_(ctx), free_space_(std::move(free_space)) {}

PipelinePool::~PipelinePool() {
    end_all();
    for (auto& task : tasks_) {
        if (task.thread.joinable()) task.thread.join();
    }
}

bool PipelinePool::cancelled() const {
    return ctx_.cancel_requested.load() ||
           (ctx_.current_proc != nullptr && ctx_.current_proc->terminate_requested());
}

bool PipelinePool::room_for(std::uintmax_t space, const std::function<void()>& check_alone) {
    if (tasks_.empty()) {
        free_when_idle_ = free_space_();
        if (check_alone) check_alone();
        return true;
    }
    return reserved_ + space <= free_when_idle_;
}

ProcessSlot& PipelinePool::start(Work work, Done done, std::uintmax_t space) {
    tasks_.emplace_back();
    const auto it = std::prev(tasks_.end());
    it->done = std::move(done);
    it->space = space;
    try {
        it->thread = start_thread([this, it, work = std::move(work)] {
            try {
                work(it->slot);
            } catch (...) {
                // Work reports its own failures; one that escapes (no memory left) still
                // ends the task, or its owner would wait for it forever.
            }
            {
                const std::lock_guard lock(mutex_);
                it->over = true;
            }
            wake_.notify_all();
        });
    } catch (...) {
        tasks_.erase(it);
        throw;
    }
    reserved_ += space;
    return it->slot;
}

void PipelinePool::post(std::function<void()> f) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(f));
    } catch (...) {
        return;  // no memory for it: a report of progress is dropped
    }
    wake_.notify_all();
}

void PipelinePool::wait() {
    std::deque<std::function<void()>> todo;
    std::vector<std::list<Task>::iterator> ended;
    {
        std::unique_lock lock(mutex_);
        const auto something = [&] {
            return !posted_.empty() ||
                   std::any_of(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.over; });
        };
        while (!tasks_.empty() && !something()) {
            wake_.wait_for(lock, CANCEL_POLL, something);
            if (cancelled()) break;
        }
        todo.swap(posted_);
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->over) ended.push_back(it);
        }
    }
    if (cancelled() && !ended_on_cancel_) {
        end_all();
        ended_on_cancel_ = true;
    }
    // What a task posted comes before its end.
    for (auto& f : todo)
        f();
    for (const auto it : ended)
        settle(it);
}

void PipelinePool::settle(std::list<Task>::iterator it) {
    it->thread.join();
    reserved_ -= it->space;
    // The slot lives while the end is taken in, and the task goes either way.
    struct Erase {
        std::list<Task>& tasks;
        std::list<Task>::iterator it;
        ~Erase() { tasks.erase(it); }
    } erase{tasks_, it};
    if (it->done) it->done();
}

void PipelinePool::end_all() {
    for (auto& task : tasks_)
        task.slot.terminate();
}

}  // namespace vandrel

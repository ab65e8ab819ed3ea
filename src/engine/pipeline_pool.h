#pragma once
// The run's pipelines: every stage that runs tools (the search's encodes, the delivery
// checks) starts its work here, each piece on a thread of its own with a process slot of
// its own, at most as many at once as the run has pipelines. The pool shares one
// reservation of temporary space among everything it runs, so a stage never starts more
// work at once than the temporary folder holds.
//
// The pool's owner starts work, then calls wait() again and again on its own thread:
// what the pieces posted (their progress) and their ends run there, in the order they
// happened, so nothing but the pool is shared between threads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "engine/run_events.h"
#include "engine/thread_start.h"
#include "toolchain/process.h"

namespace vandrel {

// The bytes free in the temporary folder; the most there is when the system cannot tell.
// Throws RunError when the temporary folder does not exist.
std::uintmax_t temporary_free_space();

class PipelinePool {
public:
    using Work = std::function<void(ProcessSlot&)>;
    using Done = std::function<void()>;
    using FreeSpace = std::function<std::uintmax_t()>;

    // `size` pipelines (at least one); `ctx` gives the run's cancel flag and Cancel's slot;
    // `free_space` measures the temporary folder whenever nothing runs.
    PipelinePool(std::size_t size, const RunContext& ctx,
                 FreeSpace free_space = temporary_free_space);
    // Ends every tool still running and waits for every thread.
    ~PipelinePool();
    PipelinePool(const PipelinePool&) = delete;
    PipelinePool& operator=(const PipelinePool&) = delete;

    std::size_t size() const { return size_; }
    std::size_t running() const { return tasks_.size(); }
    bool full() const { return running() >= size_; }

    // Whether work whose files take `space` bytes of the temporary folder may start now
    // beside what runs. With nothing running the free space is looked at again and
    // `check_alone` is called, to refuse (throwing) a piece that cannot fit at all.
    bool room_for(std::uintmax_t space, const std::function<void()>& check_alone = {});

    // Starts `work` on a thread of its own, holding `space` bytes of the reservation;
    // `done` runs on the owner's thread, within wait(), once `work` has returned (work
    // reports its own result; it must not throw). Returns the piece's process slot,
    // which lives until `done` has run. Throws PipelineStartError when the thread cannot
    // start (nothing is started then).
    ProcessSlot& start(Work work, Done done, std::uintmax_t space = 0);

    // From any thread: `f` runs on the owner's thread within the next wait().
    // Without memory for it, `f` is dropped: post only what may be lost, such as progress.
    void post(std::function<void()> f) noexcept;

    // Runs what was posted and the ends of the work that has ended, waiting until there
    // is at least one, or until the run's cancel flag or Cancel's slot is seen (every
    // running tool is then ended). Returns at once when nothing runs and nothing waits.
    void wait();

    // Ends the tools of every running piece; each still ends through wait().
    void end_all();

    // Whether the run was cancelled: the flag, or Cancel's slot.
    bool cancelled() const;

private:
    struct Task {
        ProcessSlot slot;
        std::thread thread;
        Done done;
        std::uintmax_t space = 0;
        bool over = false;  // its work has returned; guarded by mutex_
    };
    void settle(std::list<Task>::iterator it);

    const std::size_t size_;
    const RunContext& ctx_;
    const FreeSpace free_space_;
    std::list<Task> tasks_;  // changed on the owner's thread only
    std::uintmax_t reserved_ = 0;
    std::uintmax_t free_when_idle_ = 0;
    bool ended_on_cancel_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;  // guarded by mutex_
};

}  // namespace vandrel

// The run's pipelines: how many run at once, the order in which their reports reach the
// owner, the temporary space they share, Cancel, and a system that refuses threads.

#include "engine/pipeline_pool.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/search/iteration.h"

namespace vandrel {
namespace {

using ::testing::HasSubstr;

class Quiet : public RunEvents {
public:
    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double) override {}
};

// Work that waits until its slot is told to end, or until it is let go.
class Held {
public:
    PipelinePool::Work work() {
        return [this](ProcessSlot& slot) {
            ++started_;
            while (!go_.load() && !slot.terminate_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    void let_go() { go_ = true; }
    int started() const { return started_.load(); }

private:
    std::atomic<bool> go_{false};
    std::atomic<int> started_{0};
};

class PipelinePoolTest : public ::testing::Test {
protected:
    Quiet events_;
    std::atomic<bool> cancel_{false};
    ProcessSlot cancel_slot_;
    RunContext ctx_{events_, cancel_, &cancel_slot_};
};

TEST_F(PipelinePoolTest, WhatWorkPostsReachesTheOwnerBeforeItsEnd) {
    PipelinePool pool(3, ctx_);
    std::vector<std::string> seen;  // the owner's thread only
    for (int t = 0; t < 3; ++t) {
        pool.start(
            [&pool, &seen, t](ProcessSlot&) {
                for (int p = 0; p < 50; ++p)
                    pool.post([&seen, t, p] { seen.push_back(fmt::format("{}:{}", t, p)); });
            },
            [&seen, t] { seen.push_back(fmt::format("{}:end", t)); });
    }
    EXPECT_TRUE(pool.full());
    while (pool.running() > 0)
        pool.wait();
    ASSERT_EQ(seen.size(), 3u * 51u);
    for (int t = 0; t < 3; ++t) {
        std::vector<std::string> own;
        for (const auto& s : seen) {
            if (s.starts_with(std::to_string(t) + ":")) own.push_back(s);
        }
        ASSERT_EQ(own.size(), 51u);
        for (int p = 0; p < 50; ++p)
            EXPECT_EQ(own[p], fmt::format("{}:{}", t, p));
        EXPECT_EQ(own.back(), fmt::format("{}:end", t));
    }
}

TEST_F(PipelinePoolTest, WorkSharesTheTemporarySpace) {
    // The free space as the pool measures it: the test's own figure, which files other
    // programs write or delete meanwhile cannot move.
    std::uintmax_t free = 1'000'000;
    int measures = 0;
    PipelinePool pool(4, ctx_, [&] {
        ++measures;
        return free;
    });
    // Alone, anything may start (the check of a lone piece is the caller's).
    bool checked = false;
    EXPECT_TRUE(pool.room_for(UINTMAX_MAX, [&] { checked = true; }));
    EXPECT_TRUE(checked);
    Held first;
    pool.start(first.work(), {}, 500'001);
    // Beside running work the pool keeps to the space it measured when idle: what the
    // folder shows now includes the running work's own files.
    free = 100;
    EXPECT_FALSE(pool.room_for(500'001));
    EXPECT_TRUE(pool.room_for(250'000));
    Held second;
    pool.start(second.work(), {}, 250'000);
    EXPECT_FALSE(pool.room_for(250'000));
    EXPECT_TRUE(pool.room_for(249'999));
    EXPECT_EQ(measures, 1);
    first.let_go();
    second.let_go();
    while (pool.running() > 0)
        pool.wait();
    // Idle again, it measures again and every reservation has been given back.
    free = 2'000'000;
    EXPECT_TRUE(pool.room_for(500'001));
    EXPECT_EQ(measures, 2);
    Held third;
    pool.start(third.work(), {}, 1'500'000);
    EXPECT_TRUE(pool.room_for(500'000));
    EXPECT_FALSE(pool.room_for(500'001));
    third.let_go();
    while (pool.running() > 0)
        pool.wait();
}

TEST_F(PipelinePoolTest, CancelEndsEveryRunningPiece) {
    struct Case {
        const char* how;
        bool flag;  // the cancel flag, else Cancel's slot
    };
    for (const Case c : {Case{"flag", true}, Case{"slot", false}}) {
        SCOPED_TRACE(c.how);
        cancel_ = false;
        cancel_slot_.reset();
        PipelinePool pool(2, ctx_);
        Held a, b;
        int ended = 0;
        pool.start(a.work(), [&] { ++ended; });
        pool.start(b.work(), [&] { ++ended; });
        EXPECT_FALSE(pool.cancelled());
        if (c.flag) {
            cancel_ = true;
        } else {
            cancel_slot_.terminate();
        }
        EXPECT_TRUE(pool.cancelled());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pool.running() > 0 && std::chrono::steady_clock::now() < deadline)
            pool.wait();
        EXPECT_EQ(ended, 2);
    }
}

// The virtual memory the process has mapped now, from /proc.
std::uintmax_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Under a memory limit that leaves room for few thread stacks, the pool refuses the
// next piece with a clear error and still ends and joins those that started. Exits 0
// when it did.
[[noreturn]] void start_until_refused(const RunContext& ctx) {
    std::string message;
    int started = 0;
    bool ended_all = false;
    {
        PipelinePool pool(64, ctx);
        Held held;
        const rlimit tight{mapped_bytes() + (48u << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &tight);
        try {
            for (int t = 0; t < 64; ++t) {
                pool.start(held.work(), {});
                ++started;
            }
        } catch (const PipelineStartError& e) {
            message = e.what();
        }
        held.let_go();
        while (pool.running() > 0)
            pool.wait();
        ended_all = held.started() == started;
    }
    std::fprintf(stderr, "started %d; %s\n", started, message.c_str());
    std::_Exit(ended_all && started > 0 && started < 64 ? 0 : 1);
}

// Nothing ends the program; in a child process, so that the limit stays there.
TEST_F(PipelinePoolTest, AThreadTheSystemRefusesIsAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_until_refused(ctx_), ::testing::ExitedWithCode(0),
                "cannot start another pipeline .*try fewer --jobs");
}

}  // namespace
}  // namespace vandrel

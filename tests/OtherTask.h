//===- OtherTask.h - A second task that runs what a test hands it ---------===//
//
// Tests of locks need "another task": a thread of its own, so it has its own
// task identifier, that runs one job at a time. run() hands a job over and
// waits for its result; post() hands it over and returns a future. A job
// that does not finish within a generous bound means a hang: the process
// aborts instead of blocking ctest until its timeout.
//===----------------------------------------------------------------------===//
#ifndef VOK_TESTS_OTHER_TASK_H
#define VOK_TESTS_OTHER_TASK_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vok_test {

/// Long enough for a loaded machine under emulation, short of ctest's limit.
constexpr std::chrono::seconds kHangLimit{30};

template <class T>
T waitBounded(std::future<T>& future) {
    if (future.wait_for(kHangLimit) != std::future_status::ready) {
        std::fprintf(stderr, "a task did not finish within %lld s\n",
                     static_cast<long long>(kHangLimit.count()));
        std::abort();
    }
    return future.get();
}

class OtherTask {
public:
    OtherTask() : m_thread([this] { loop(); }) {}

    ~OtherTask() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    OtherTask(const OtherTask&) = delete;
    OtherTask& operator=(const OtherTask&) = delete;

    template <class F>
    auto post(F job) -> std::future<decltype(job())> {
        using Result = decltype(job());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_jobs.emplace_back([task] { (*task)(); });
        }
        m_wake.notify_one();
        return result;
    }

    template <class F>
    auto run(F job) -> decltype(job()) {
        auto result = post(std::move(job));
        return waitBounded(result);
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace vok_test

#endif // VOK_TESTS_OTHER_TASK_H

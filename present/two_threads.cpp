// The helper thread: a second thread for the pixel work of a transferred frame, half of the
// rows compared and copied and half of the window image made while the caller does the other half.
#include "present/present_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace presentation {

namespace {

// One thread, started on the first job, that runs one job at a time for the caller.
class helper_thread {
public:
    // Runs job on the helper; take_back() returns once it is done.
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        job_ = std::move(job);
        busy_ = true;
        changed_.notify_all();
    }
    // Takes back a job the helper has not started (on a busy machine it may not have been given
    // a core yet): true when the caller is to do it; otherwise waits until it is done.
    bool take_back()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (busy_ && !started_) {
            busy_ = false;
            job_ = nullptr;
            return true;
        }
        changed_.wait(lock, [this] { return !busy_; });
        return false;
    }
    ~helper_thread()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || quit_; });
            if (quit_) return;
            std::function<void()> job = std::move(job_);
            started_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = started_ = false;
            changed_.notify_all();
        }
    }
    std::thread thread_;                // started on the first job
    std::mutex mutex_;                  // guards everything below
    std::condition_variable changed_;   // busy_, started_ or quit_ changed
    std::function<void()> job_;         // the job given, until the helper takes it
    bool busy_ = false;                 // a job is given and not yet done
    bool started_ = false;              // the helper has taken the job given
    bool quit_ = false;                 // the process is ending
};

// The helper of the whole run.
helper_thread helper;

}  // namespace

void in_two(int n, const std::function<void(int, int)> &work)
{
    const int band = 32;  // rows a band
    std::atomic<int> next(0);
    auto bands = [&] {
        for (int y; (y = next.fetch_add(band)) < n;) work(y, std::min(y + band, n));
    };
    helper.run(bands);
    bands();
    helper.take_back();  // nothing left to do if it never started
}

}  // namespace presentation

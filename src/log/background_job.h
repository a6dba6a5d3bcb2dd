#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace qorvel::log {

// Runs a job on a thread of its own whenever asked, so that the asker does not wait for it. Requests
// that arrive while the job runs fold into one more run. The thread lives only while there is work: an
// idle thread still costs its stack (about 1 MB resident under Wine). A run under way or pending at
// destruction is carried out before the thread is joined.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<void()> job);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    void request();

private:
    void run();

    std::function<void()> job_;
    std::mutex mutex_;
    bool pending_ = false;
    bool running_ = false;  // a thread is running the job and will look at pending_ before it ends
    std::thread thread_;
};

}  // namespace qorvel::log

#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qorvel::log {

// Runs a job on a thread of its own whenever asked, so that the asker does not wait for it. Requests
// that arrive while the job runs fold into one more run. A request still pending at destruction is
// carried out before the thread is joined.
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
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts once the members it uses exist
};

}  // namespace qorvel::log

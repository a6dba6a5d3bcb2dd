#include "assistant/app/tasks.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "log/log.h"

namespace qorvel {
namespace {

namespace asio = boost::asio;

// A fault that escapes a handler costs that handler, not the loop.
void runForever(asio::io_context& loop) {
    const auto keepRunning = asio::make_work_guard(loop);
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& fault) {
            log::error().msgf("事件循环处理异常: %s", fault.what());
        }
    }
}

Result<asio::io_context*> startLoop() {
    // Never destroyed: its thread runs until the process ends.
    auto* loop = new asio::io_context(1);
    if (auto started = startTask([loop] { runForever(*loop); }); !started) {
        delete loop;
        return std::unexpected(started.error());
    }
    return loop;
}

}  // namespace

Status startTask(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        return fail("启动任务失败", Error(e.what()));
    }
    return {};
}

Result<asio::io_context*> sharedLoop() {
    static std::mutex mutex;
    static Result<asio::io_context*> loop = fail("事件循环尚未启动");
    const std::lock_guard lock(mutex);
    if (!loop) {
        loop = startLoop();
    }
    return loop;
}

}  // namespace qorvel

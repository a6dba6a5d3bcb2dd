#include "assistant/app/tasks.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <boost/asio/io_context.hpp>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "loop/event_loop.h"

namespace qorvel {
namespace {

namespace asio = boost::asio;

Result<asio::io_context*> startLoop() {
    // Never destroyed: its thread runs until the process ends.
    auto* shared = new asio::io_context(1);
    if (auto started = startTask([shared] { loop::runLoop(*shared, "事件循环处理异常"); }); !started) {
        delete shared;
        return std::unexpected(started.error());
    }
    return shared;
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

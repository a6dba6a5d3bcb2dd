#include "assistant/app/tasks.h"

#include <system_error>
#include <thread>
#include <utility>

namespace qorvel {

Status startTask(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& e) {
        return fail("启动任务失败", Error(e.what()));
    }
    return {};
}

}  // namespace qorvel

/*
 * Builds the data directory's path as text from the USERPROFILE variable; nothing here creates the
 * folder or checks that it exists.
 */
#include "assistant/localhttp/data_dir.h"

#include "log/log.h"
#include "platform/environment.h"

namespace qorvel {

std::string localPathFor(const std::optional<std::string>& userProfile) {
    if (!userProfile || userProfile->empty()) {
        return "./kiru-agent/";
    }
    std::string path = *userProfile;
    // "C:\Users\a" gains a backslash here, while "D:\" keeps its own, so the separator is never
    // doubled.
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + "AppData\\Local\\kiru-agent\\";
}

std::string getLocalPath() {
    const auto userProfile = platform::environmentVariable("USERPROFILE");
    if (!userProfile || userProfile->empty()) {
        log::error().err(Error("环境变量 USERPROFILE 未设置")).msg("获取用户目录失败，使用当前目录");
    }
    return localPathFor(userProfile);
}

}  // namespace qorvel

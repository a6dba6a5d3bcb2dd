/*
 * Keeps a registry in memory so that code written against UserRegistry can be tested without
 * touching the real one. Tests fill `keys` directly, pass the object to the code under test and
 * then look at `keys` and `writes`. The calls share these maps, so a write is seen by the next
 * read. Unlike the Windows registry, the lookup of keys and names here depends on letter case.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "assistant/install/user_registry.h"

namespace qorvel::testing {

// Keys by their path with their string values; a key or value not in the maps is missing.
class FakeRegistry final : public install::UserRegistry {
public:
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> keys;
    std::set<std::string, std::less<>> failingKeys;  // every call on these fails (no rights)
    int writes = 0;

    // A missing key and a missing value both give notFound, while a failing key gives an error
    // without that code, so callers can tell absence from refused access.
    Result<std::string> readString(std::string_view key, std::string_view name) override {
        if (failingKeys.contains(key)) {
            return fail("拒绝访问");
        }
        const auto found = keys.find(key);
        if (found == keys.end() || !found->second.contains(name)) {
            return fail("系统找不到指定的文件", ErrorCode::notFound);
        }
        return found->second.find(std::string(name))->second;
    }
    // Never makes a key: writing to one that is missing fails with notFound. If a key is both
    // listed as failing and missing, the failure counts and the code is `other`.
    Status writeString(std::string_view key, std::string_view name, std::string_view text) override {
        const auto found = keys.find(key);
        if (failingKeys.contains(key) || found == keys.end()) {
            return fail("打开注册表项失败",
                        failingKeys.contains(key) ? ErrorCode::other : ErrorCode::notFound);
        }
        found->second[std::string(name)] = text;
        // Counted after the value is stored, so refused writes and the deletions below leave the
        // number as it was.
        ++writes;
        return {};
    }
    Status deleteValue(std::string_view key, std::string_view name) override {
        const auto found = keys.find(key);
        if (failingKeys.contains(key) || found == keys.end() || found->second.erase(std::string(name)) == 0) {
            return fail("删除注册表值失败");
        }
        return {};
    }
    Status deleteKey(std::string_view key) override {
        const auto found = keys.find(key);
        if (failingKeys.contains(key) || found == keys.end()) {
            return fail("删除注册表项失败");
        }
        keys.erase(found);
        return {};
    }
};

}  // namespace qorvel::testing

/*
 * Carries out the registry interface on Windows, under the current user's root. No key stays open
 * between calls: each operation opens the key it needs with the access right for that one task,
 * works on it and lets it go. Errors from opening are handed on unchanged, because callers act on
 * their code.
 */
#include "assistant/install/user_registry.h"

#include <memory>
#include <string>

#include "platform/registry/registry.h"

namespace qorvel::install {
namespace {

using registry::Access;
using registry::Key;
using registry::Root;

class Win32UserRegistry final : public UserRegistry {
public:
    Result<std::string> readString(std::string_view key, std::string_view name) override {
        auto opened = Key::open(Root::currentUser, key, Access::queryValue);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        return opened->readString(name);
    }

    Status writeString(std::string_view key, std::string_view name, std::string_view text) override {
        auto opened = Key::open(Root::currentUser, key, Access::setValue);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        return opened->writeString(name, text);
    }

    Status deleteValue(std::string_view key, std::string_view name) override {
        auto opened = Key::open(Root::currentUser, key, Access::setValue);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        return opened->deleteValue(name);
    }

    Status deleteKey(std::string_view key) override {
        // A key is deleted through its parent, so the path is split at the last backslash: "A\B\C"
        // opens "A\B" and deletes "C". A path without a backslash is refused before anything is
        // opened.
        const auto split = key.rfind('\\');
        if (split == std::string_view::npos) {
            return fail("不删除顶层注册表项: " + std::string(key));
        }
        // Deleting a subkey asks nothing of the parent's access rights.
        auto parent = Key::open(Root::currentUser, key.substr(0, split), Access::queryValue);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        return parent->deleteSubkey(key.substr(split + 1));
    }
};

}  // namespace

std::unique_ptr<UserRegistry> platformUserRegistry() {
    return std::make_unique<Win32UserRegistry>();
}

}  // namespace qorvel::install

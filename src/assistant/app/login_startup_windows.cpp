#include <memory>
#include <utility>

#include "assistant/app/login_startup.h"
#include "platform/executable.h"
#include "platform/registry/registry.h"

namespace qorvel {
namespace {

class RegistryRunKey final : public RunKey {
public:
    explicit RegistryRunKey(registry::Key key) : key_(std::move(key)) {}

    Result<std::string> read() override { return key_.readString(runValueName); }
    Status write(std::string_view command) override { return key_.writeString(runValueName, command); }

private:
    registry::Key key_;
};

Result<std::unique_ptr<RunKey>> openUserRunKey() {
    // Reading and replacing the one value is all that is needed; no wider access is asked for.
    auto key = registry::Key::create(registry::Root::currentUser, runKeyPath,
                                     registry::Access::queryValue | registry::Access::setValue);
    if (!key) {
        return std::unexpected(key.error());
    }
    return std::make_unique<RegistryRunKey>(std::move(*key));
}

}  // namespace

void ensureWindowsStartup() {
    registerAtLogin(platform::executablePath(), openUserRunKey);
}

}  // namespace qorvel

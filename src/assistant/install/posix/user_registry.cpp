#include "assistant/install/user_registry.h"

#include <memory>

namespace qorvel::install {
namespace {

// The registry is Windows'; the portable code is tested with stand-ins in its place.
class NoRegistry final : public UserRegistry {
public:
    Result<std::string> readString(std::string_view, std::string_view) override { return missing(); }
    Status writeString(std::string_view, std::string_view, std::string_view) override { return missing(); }
    Status deleteValue(std::string_view, std::string_view) override { return missing(); }
    Status deleteKey(std::string_view) override { return missing(); }

private:
    static std::unexpected<Error> missing() { return fail("此平台没有注册表"); }
};

}  // namespace

std::unique_ptr<UserRegistry> platformUserRegistry() {
    return std::make_unique<NoRegistry>();
}

}  // namespace qorvel::install

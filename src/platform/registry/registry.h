#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

struct HKEY__;  // the registry's key handle, as <windows.h> declares it

namespace qorvel::registry {

enum class Root { currentUser, localMachine };

// Rights asked for when a key is opened; combine with |.
enum class Access : std::uint32_t {
    queryValue = 1U << 0,
    setValue = 1U << 1,
    createSubKey = 1U << 2,
};

constexpr Access operator|(Access a, Access b) {
    return static_cast<Access>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// An open registry key, closed when the object goes. Paths, names and texts are UTF-8.
class Key {
public:
    // Opens `path` under `root` with `access`, creating the missing keys on the way.
    static Result<Key> create(Root root, std::string_view path, Access access);

    // Opens `path` under `root` with `access` when it exists; fails with ErrorCode::notFound otherwise.
    static Result<Key> open(Root root, std::string_view path, Access access);

    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    // The stored text of a REG_SZ or REG_EXPAND_SZ value, environment variables not expanded. Fails
    // for a missing value (ErrorCode::notFound) and for a value of another type.
    [[nodiscard]] Result<std::string> readString(std::string_view name) const;

    // Writes `text` as a REG_SZ value, replacing the value of that name whatever its type.
    Status writeString(std::string_view name, std::string_view text) const;

    // Writes `value` as a REG_DWORD value, replacing the value of that name whatever its type.
    Status writeDword(std::string_view name, std::uint32_t value) const;

    // Deletes the value; fails with ErrorCode::notFound when there is none. Needs Access::setValue.
    Status deleteValue(std::string_view name) const;

    // Deletes the subkey `name` of this key with its values; fails when it has subkeys of its own, and
    // with ErrorCode::notFound when there is none.
    Status deleteSubkey(std::string_view name) const;

    // Opens the subkey `path` of this key with `access`, creating the missing keys on the way; this key
    // needs Access::createSubKey for a subkey that does not exist yet.
    [[nodiscard]] Result<Key> createSubkey(std::string_view path, Access access) const;

    // Closes the key now, for callers that report a failed close; the key is then empty.
    Status close();

private:
    explicit Key(HKEY__* handle) : handle_(handle) {}

    HKEY__* handle_ = nullptr;
};

}  // namespace qorvel::registry

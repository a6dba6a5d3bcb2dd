#pragma once

#include <windows.h>

namespace qorvel::win32 {

// Owns one system resource of the kind that `Traits` describes (its type, its empty value, how to close
// it) and closes it on every way out. Each handle kind gets its own alias below.
template <class Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    [[nodiscard]] Value get() const { return value_; }
    explicit operator bool() const { return Traits::isValid(value_); }

    [[nodiscard]] Value release() {
        Value value = value_;
        value_ = Traits::empty();
        return value;
    }

    void reset(Value value = Traits::empty()) {
        if (Traits::isValid(value_)) {
            Traits::close(value_);
        }
        value_ = value;
    }

private:
    Value value_ = Traits::empty();
};

// Kernel object handles. Functions disagree on how they say "no handle" (null or INVALID_HANDLE_VALUE),
// so both count as empty.
struct HandleTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static bool isValid(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(Value handle) { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace qorvel::win32

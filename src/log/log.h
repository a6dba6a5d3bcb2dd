#pragma once

// The process-wide structured logger: one JSON line per event into a size-rotating file in the
// current directory, and a coloured human-readable copy on standard error.
//
//   log::info().str("dir", dir).msg("[backup/write] 收到请求");
//   log::error().err(e).msg("创建目录失败");
//   log::printf("从 %s 读取 ServerID: %s\n", file, id);
//
// An event is written when msg() or msgf() finishes it; an event never finished writes nothing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

// MinGW's C++ library formats as C99 does, not as msvcrt, so formats are checked that way there.
#if defined(__MINGW32__)
#define QORVEL_PRINTF_LIKE(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define QORVEL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QORVEL_PRINTF_LIKE(fmt, args)
#endif

namespace qorvel::log {

enum class Level { debug, info, warn, error, fatal };

class Event {
public:
    explicit Event(Level level);
    Event(Event&&) noexcept = default;
    Event& operator=(Event&&) noexcept = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() = default;

    Event& str(std::string_view key, std::string_view value);
    Event& strs(std::string_view key, std::span<const std::string> values);
    Event& num(std::string_view key, std::int64_t value);
    Event& u32(std::string_view key, std::uint32_t value);
    Event& err(const Error& error);  // under the key "error"
    // Any value, given as its JSON encoding (records as objects, an empty list as null).
    Event& json(std::string_view key, std::string_view encoded);

    void msg(std::string_view message);
    void msgf(const char* format, ...) QORVEL_PRINTF_LIKE(2, 3);

    [[nodiscard]] Level level() const { return level_; }

private:
    void key(std::string_view name);

    Level level_;
    std::string fields_;  // the event's own fields as JSON members, each preceded by a comma
};

[[nodiscard]] Event debug();
[[nodiscard]] Event info();
[[nodiscard]] Event warn();
[[nodiscard]] Event error();
[[nodiscard]] Event fatal();  // once written, the process ends with status 1

// Level error with the error attached when there is one, level info without it when there is none.
[[nodiscard]] Event errorEvent(const Error* error);
[[nodiscard]] Event errorEvent(const Status& status);

// A debug event whose message is the formatted text; a final line feed stays in the message.
void printf(const char* format, ...) QORVEL_PRINTF_LIKE(1, 2);

}  // namespace qorvel::log

namespace qorvel {
// Sets up the global logger. Called once, first thing in the entry point, before other threads exist.
void InitLogging();
}  // namespace qorvel

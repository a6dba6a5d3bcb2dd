/*
 * Parses the updater's command line against one table that drives both the lookup and the usage
 * text. parseOptions splits each argument into name and value, finds its row and lets the row's
 * assign function convert and store the value. Any problem becomes an exit with status 2 and the
 * usage text, so the caller gets either complete options or a reason to end.
 */
#include "updater/app/options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace qorvel::updater {
namespace {

using Assign = Status (*)(UpdaterOptions&, std::string_view);

// One row per option. The assign member is a plain function pointer, instantiated for a single
// field of UpdaterOptions, which lets the whole table be constexpr. A new option needs a field and
// a row.
struct OptionSpec {
    std::string_view name;
    std::string_view typeName;
    std::string_view help;
    std::string_view defaultText;  // empty for a zero or empty default, which the usage leaves out
    Assign assign;
};

template <std::int64_t UpdaterOptions::*field>
Status assignInteger(UpdaterOptions& options, std::string_view value) {
    auto number = parseInteger(value);
    if (!number) {
        return std::unexpected(number.error());
    }
    options.*field = *number;
    return {};
}

template <std::string UpdaterOptions::*field>
Status assignText(UpdaterOptions& options, std::string_view value) {
    options.*field = std::string(value);
    return {};
}

// In the order of declaration, which the usage text keeps.
constexpr std::array<OptionSpec, 5> optionSpecs{{
    {"pid", "整数", "主程序 PID", "-1", assignInteger<&UpdaterOptions::pid>},
    {"dir", "文本", "安装目录", "", assignText<&UpdaterOptions::dir>},
    {"exe", "文本", "可执行文件名", "", assignText<&UpdaterOptions::exe>},
    {"app_id", "整数", "应用程序 ID", "", assignInteger<&UpdaterOptions::appId>},
    {"version", "文本", "当前版本号", "", assignText<&UpdaterOptions::version>},
}};

const OptionSpec* findSpec(std::string_view name) {
    const auto* found = std::ranges::find(optionSpecs, name, &OptionSpec::name);
    return found == optionSpecs.end() ? nullptr : found;
}

std::string usageText() {
    std::string text = "用法: updater [选项]\n";
    for (const auto& option : optionSpecs) {
        text.append("  -").append(option.name).append(" ").append(option.typeName).append("\n    \t");
        text.append(option.help);
        if (!option.defaultText.empty()) {
            text.append(" (默认值 ").append(option.defaultText).append(")");
        }
        text.append("\n");
    }
    return text;
}

OptionsExit rejected(const std::string& problem) {
    return OptionsExit{.status = 2, .message = problem + "\n" + usageText()};
}

struct Digits {
    int base = 10;
    std::string_view digits;
};

// The base that a prefix selects, and the digits after it.
Digits splitBase(std::string_view text) {
    // A lone "0" is too short for a prefix and stays decimal. "0x1F" gives base 16 with "1F", and
    // "017" gives base 8 with "17", which is 15; "08" is later refused because 8 is no octal
    // digit.
    if (text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
            case 'x':
            case 'X':
                return {16, text.substr(2)};
            case 'o':
            case 'O':
                return {8, text.substr(2)};
            case 'b':
            case 'B':
                return {2, text.substr(2)};
            default:
                return {8, text.substr(1)};
        }
    }
    return {10, text};
}

// Letters count on from 10 whatever the base, so 'z' is 35; the caller must compare the result
// with its base.
std::optional<int> digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

Result<std::int64_t> parseInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    const auto [base, digits] = splitBase(text);
    // Reached by an empty text, a sign alone or a bare prefix such as "0x".
    if (digits.empty()) {
        return fail("不是整数");
    }
    // The magnitude of the most negative value is one more than that of the largest.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        const auto digit = digitValue(c);
        if (!digit || *digit >= base) {
            return fail("不是整数");
        }
        // Tests before multiplying, so the magnitude never passes the limit or wraps. In decimal,
        // 922337203685477580 followed by 7 is accepted as the largest positive value; followed by
        // 8 it passes only with a minus sign, where the limit is one higher.
        if (magnitude > (limit - static_cast<std::uint64_t>(*digit)) / static_cast<std::uint64_t>(base)) {
            return fail("超出范围");
        }
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(*digit);
    }
    if (negative) {
        // Negates while still unsigned: a magnitude of 2^63 has no positive signed counterpart,
        // but wraps to the bit pattern of the most negative value.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::variant<UpdaterOptions, OptionsExit> parseOptions(std::span<const std::string> args) {
    UpdaterOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            break;  // the first argument that is no option ends the options
        }
        if (arg == "--") {
            break;
        }
        // "-pid" and "--pid" both give "pid"; a third dash stays in the name and is refused next.
        std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name.front() == '-' || name.front() == '=') {
            return rejected("选项格式错误: " + arg);
        }
        std::optional<std::string_view> value;
        // Splits at the first "=", so "-dir=a=b" keeps "a=b". "-dir=" has a value, an empty one,
        // and doesn't consume the next argument.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec* option = findSpec(name);
        if (option == nullptr) {
            if (name == "h" || name == "help") {
                return OptionsExit{.status = 0, .message = usageText()};
            }
            return rejected("未定义的选项: -" + std::string(name));
        }
        if (!value) {
            if (i + 1 == args.size()) {
                return rejected("选项缺少值: -" + std::string(name));
            }
            // The next argument is taken whatever it looks like, so "-pid -1" works; advancing i
            // keeps it from being read as an option.
            value = args[++i];
        }
        if (auto assigned = option->assign(options, *value); !assigned) {
            return rejected("选项 -" + std::string(name) + " 的值 \"" + std::string(*value) +
                            "\" 无效: " + assigned.error().text());
        }
    }
    return options;
}

}  // namespace qorvel::updater

#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "common/utf8.h"

namespace qorvel::json::detail {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Builds the tree described at `Node` from the parser's events. Containers are filled through pointers
// kept on a stack, so nesting depth costs no recursion.
class NodeBuilder {
public:
    using Exception = nlohmann::json::exception;

    bool null() { return place(Node(nullptr)); }
    bool boolean(bool value) { return place(Node(value)); }
    bool number_integer(Node::number_integer_t value) { return place(Node(value)); }
    bool number_unsigned(Node::number_unsigned_t value) { return place(Node(value)); }
    bool number_float(Node::number_float_t value, const std::string& /*literal*/) {
        return place(Node(value));
    }
    bool string(std::string& value) { return place(Node(std::move(value))); }
    bool binary(Node::binary_t& value) { return place(Node::binary(std::move(value))); }

    bool start_object(std::size_t /*elements*/) { return open(Node::object()); }
    bool start_array(std::size_t /*elements*/) { return open(Node::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Node& occurrences = (*open_.back())[asciiLower(name)];
        if (occurrences.is_null()) {
            occurrences = Node::array();
        }
        occurrences.push_back(nullptr);
        memberSlot_ = &occurrences.back();
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        error_ = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag, which tells a reader nothing.
        if (const auto tagEnd = error_.find("] "); error_.starts_with('[') && tagEnd != std::string::npos) {
            error_.erase(0, tagEnd + 2);
        }
        return false;
    }

    [[nodiscard]] Node& root() { return root_; }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    Node* insert(Node value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Node& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *memberSlot_ = std::move(value);
        return memberSlot_;
    }

    bool place(Node value) {
        insert(std::move(value));
        return true;
    }

    bool open(Node container) {
        open_.push_back(insert(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Node root_;
    std::vector<Node*> open_;     // containers still being filled, innermost last
    Node* memberSlot_ = nullptr;  // where the value after an object key goes
    std::string error_;
};

std::string_view kindName(const Node& node) {
    switch (node.type()) {
        case Node::value_t::null:
            return "null";
        case Node::value_t::boolean:
            return "布尔值";
        case Node::value_t::number_integer:
        case Node::value_t::number_unsigned:
            return "整数";
        case Node::value_t::number_float:
            return "小数";
        case Node::value_t::string:
            return "文本";
        case Node::value_t::array:
            return "数组";
        case Node::value_t::object:
            return "对象";
        default:
            return "其他值";
    }
}

// "<", ">" and "&" can only stand inside strings of the dumped text, so they can be replaced blindly.
std::string escapeMarkupCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "\\u003c";
                break;
            case '>':
                escaped += "\\u003e";
                break;
            case '&':
                escaped += "\\u0026";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The UTF-16 unit of the escape \uXXXX at `at`, if one stands there.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    const auto digits = text.substr(at + 2, 4);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), unit, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies the escape at `at` (a backslash inside a string) and returns where the text goes on. A
// surrogate escape that is not half of a pair becomes \ufffd, as bad UTF-8 becomes U+FFFD.
std::size_t copyEscape(std::string_view text, std::size_t at, std::string& out) {
    const auto unit = escapedUnit(text, at);
    if (!unit) {
        out.append(text.substr(at, 2));  // a one-letter escape, or a broken one the parser reports
        return at + 2;
    }
    if (isHighSurrogate(*unit)) {
        if (const auto next = escapedUnit(text, at + 6); next && isLowSurrogate(*next)) {
            out.append(text.substr(at, 12));
            return at + 12;
        }
    } else if (!isLowSurrogate(*unit)) {
        out.append(text.substr(at, 6));
        return at + 6;
    }
    out += "\\ufffd";
    return at + 6;
}

// Whether `literal` is a number by JSON's grammar.
bool isJsonNumber(std::string_view literal) {
    std::size_t at = 0;
    const auto skipDigits = [&] {
        const std::size_t start = at;
        while (at < literal.size() && isDigit(literal[at])) {
            ++at;
        }
        return at > start;
    };
    if (at < literal.size() && literal[at] == '-') {
        ++at;
    }
    if (at < literal.size() && literal[at] == '0') {
        ++at;
    } else if (!skipDigits()) {
        return false;
    }
    if (at < literal.size() && literal[at] == '.') {
        ++at;
        if (!skipDigits()) {
            return false;
        }
    }
    if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
        ++at;
        if (at < literal.size() && (literal[at] == '+' || literal[at] == '-')) {
            ++at;
        }
        if (!skipDigits()) {
            return false;
        }
    }
    return at == literal.size();
}

// Copies the number that starts at `at` (outside strings) and returns where the text goes on. The
// parser refuses a number beyond the range of a double, which must not fail a body whose record
// ignores that key. No field kind takes a fraction, so a small one stands in for it: a field that
// reads it still fails, as it would for any fraction.
std::size_t copyNumber(std::string_view text, std::size_t at, std::string& out) {
    const std::size_t end = std::min(text.find_first_not_of("+-.0123456789eE", at), text.size());
    const std::string_view literal = text.substr(at, end - at);
    double value = 0;
    const bool outOfRange =
        isJsonNumber(literal) && std::from_chars(literal.data(), literal.data() + literal.size(), value).ec ==
                                     std::errc::result_out_of_range;
    out.append(outOfRange ? std::string_view("0.5") : literal);
    return end;
}

// Prepares a body for the parser: bad UTF-8 and lone surrogate escapes become U+FFFD, and numbers the
// parser cannot hold become fractions it can. Backslashes stand only inside strings in valid JSON, so
// tracking the quotes is enough to tell strings from the rest.
std::string prepareForParser(std::string_view body) {
    const std::string text = sanitizeUtf8(body);
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t special = std::min(
            text.find_first_of(inString ? std::string_view("\"\\") : std::string_view("\"-0123456789"), at),
            text.size());
        out.append(text, at, special - at);
        at = special;
        if (at == text.size()) {
            break;
        }
        if (text[at] == '"') {
            inString = !inString;
            out += '"';
            ++at;
        } else if (inString) {
            at = copyEscape(text, at, out);
        } else {
            at = copyNumber(text, at, out);
        }
    }
    return out;
}

}  // namespace

Result<Node> parseBody(std::string_view body, Extent extent) {
    // The parser would skip a byte-order mark; JSON on the wire carries none.
    if (body.starts_with(byteOrderMark)) {
        return fail("不是有效的 JSON", Error("以字节顺序标记开头"));
    }
    const std::string text = prepareForParser(body);
    NodeBuilder builder;
    try {
        const bool strict = extent == Extent::wholeBody;  // then only white space may follow the value
        if (!Node::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                             strict)) {
            return fail("不是有效的 JSON", Error(builder.error()));
        }
    } catch (const nlohmann::json::exception& error) {
        return fail("不是有效的 JSON", Error(error.what()));
    }
    return std::move(builder.root());
}

Error wrongType(std::string_view expected, const Node& node) {
    return Error("需要" + std::string(expected) + "，得到" + std::string(kindName(node)));
}

Error outOfRange(const Node& number) {
    return Error("整数超出范围: " + number.dump());
}

Error fieldError(std::string_view name, Error cause) {
    return Error("字段 \"" + std::string(name) + "\"", std::move(cause));
}

Error itemError(std::size_t index, Error cause) {
    return Error("第 " + std::to_string(index + 1) + " 项", std::move(cause));
}

Status decodeValue(const Node& node, std::string& out) {
    if (!node.is_string()) {
        return std::unexpected(wrongType("文本", node));
    }
    out = node.get_ref<const std::string&>();
    return {};
}

Status decodeValue(const Node& node, bool& out) {
    if (!node.is_boolean()) {
        return std::unexpected(wrongType("布尔值", node));
    }
    out = node.get<bool>();
    return {};
}

OrderedNode toNode(std::string_view text) {
    return OrderedNode(sanitizeUtf8(text));
}

std::string dump(const OrderedNode& node) {
    // Strings were made valid UTF-8 already; replacing is only the fallback that keeps dump from throwing.
    return escapeMarkupCharacters(node.dump(-1, ' ', false, OrderedNode::error_handler_t::replace));
}

}  // namespace qorvel::json::detail

namespace qorvel::json {

std::string encodeString(std::string_view text) {
    return detail::dump(detail::toNode(text));
}

}  // namespace qorvel::json

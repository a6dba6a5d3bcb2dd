#pragma once

// A declarative JSON codec: a record lists its fields once, in `jsonFields`, and that list serves both
// directions.
//
//   struct BackupWriteRequest {
//       std::string taskId, type, data;
//       static constexpr auto jsonFields = std::tuple{
//           json::field("task_id", &BackupWriteRequest::taskId),
//           json::field("type", &BackupWriteRequest::type),
//           json::field("data", &BackupWriteRequest::data)};
//   };
//
// Field kinds: std::string, integers, bool, a nested record and std::vector of any of these. The top
// level of a body may be any field kind, typically a record or a list of records.
//
// Decoding: keys are matched to field names without regard to ASCII letter case; when a key occurs more
// than once (in any case), the values apply in document order, so the last one wins. Keys that match no
// field are ignored; their values need only be valid JSON, numbers of any size included. A null value or a
// missing key leaves the field value-initialised, and a null body gives a value-initialised result. A value
// of the wrong JSON type anywhere fails the whole decoding: a fraction (200.0, 1e2) or a number outside the
// field's range for an integer, anything but a string for a text, anything but true/false for a flag, a
// non-object for a record, a non-array for a list. The body is one JSON value with nothing but white space
// around it: text after the value (except for decodeFirstValue) or a byte-order mark before it fails the
// decoding. Bytes that are not valid UTF-8 and surrogate escapes that are not half of a pair ("\ud800"
// alone, as a browser writes for text cut inside an emoji) become U+FFFD. An empty body or one that is not
// JSON fails.
//
// Encoding: one compact object, keys in declared order, no line end. By default every field is written,
// an empty list as []; json::omitEmpty leaves out a field whose value is empty ("", 0, false, an empty
// list) and json::nullWhenEmpty writes an empty list as null. Inside strings "<", ">" and "&" are written
// as \u003c, \u003e and \u0026, and invalid UTF-8 as U+FFFD. Encoding cannot fail.
//
// Field names of one record must differ by more than letter case.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/strings.h"

namespace qorvel::json {

// How a field is written when its value is empty.
enum class WhenEmpty {
    write,  // written like any other value
    omit,   // left out of the object
    null,   // written as null (lists only)
};
inline constexpr WhenEmpty omitEmpty = WhenEmpty::omit;
inline constexpr WhenEmpty nullWhenEmpty = WhenEmpty::null;

template <class Owner, class Value>
struct Field {
    std::string_view name;
    Value Owner::*member;
    WhenEmpty whenEmpty;
};

template <class T>
concept Record = requires {
    T::jsonFields;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class T>
inline constexpr bool isList = false;
template <class T>
inline constexpr bool isList<std::vector<T>> = true;

template <class Owner, class Value>
consteval Field<Owner, Value> field(std::string_view name, Value Owner::*member,
                                    WhenEmpty whenEmpty = WhenEmpty::write) {
    // A throw cannot be evaluated at compile time, so a wrong option stops the build here.
    if (whenEmpty == WhenEmpty::null && !isList<Value>) {
        throw "json::nullWhenEmpty is for list fields only";
    }
    if (whenEmpty == WhenEmpty::omit && Record<Value>) {
        throw "json::omitEmpty does not apply to record fields";
    }
    return {name, member, whenEmpty};
}

namespace detail {

// A parsed body. Every object maps each key, lower-cased, to the array of the values written under that
// key in document order: matching needs no case, repeated keys keep their order, and each of them is
// still checked.
using Node = nlohmann::json;
using OrderedNode = nlohmann::ordered_json;

// How much of a body the value takes: all of it but white space, or its beginning.
enum class Extent { wholeBody, firstValue };

[[nodiscard]] Result<Node> parseBody(std::string_view body, Extent extent);
[[nodiscard]] Error wrongType(std::string_view expected, const Node& node);
[[nodiscard]] Error outOfRange(const Node& number);
[[nodiscard]] Error fieldError(std::string_view name, Error cause);
[[nodiscard]] Error itemError(std::size_t index, Error cause);

[[nodiscard]] Status decodeValue(const Node& node, std::string& out);
[[nodiscard]] Status decodeValue(const Node& node, bool& out);
template <Integer T>
[[nodiscard]] Status decodeValue(const Node& node, T& out);
template <Record T>
[[nodiscard]] Status decodeValue(const Node& node, T& out);
template <class T>
[[nodiscard]] Status decodeValue(const Node& node, std::vector<T>& out);

// A null leaves the value as it is.
template <class T>
[[nodiscard]] Status decodeUnlessNull(const Node& node, T& out) {
    if (node.is_null()) {
        return {};
    }
    return decodeValue(node, out);
}

template <Integer T, class Number>
Status assignInRange(Number number, const Node& node, T& out) {
    if (!std::in_range<T>(number)) {
        return std::unexpected(outOfRange(node));
    }
    out = static_cast<T>(number);
    return {};
}

template <Integer T>
Status decodeValue(const Node& node, T& out) {
    if (node.is_number_unsigned()) {
        return assignInRange(node.get<std::uint64_t>(), node, out);
    }
    if (node.is_number_integer()) {
        return assignInRange(node.get<std::int64_t>(), node, out);
    }
    return std::unexpected(wrongType("整数", node));
}

template <class Owner, class Value>
Status decodeField(const Node& object, Owner& record, const Field<Owner, Value>& declared) {
    const auto occurrences = object.find(asciiLower(declared.name));
    if (occurrences == object.end()) {
        return {};
    }
    for (const Node& value : *occurrences) {
        if (auto decoded = decodeUnlessNull(value, record.*declared.member); !decoded) {
            return std::unexpected(fieldError(declared.name, std::move(decoded.error())));
        }
    }
    return {};
}

template <Record T>
Status decodeValue(const Node& node, T& out) {
    if (!node.is_object()) {
        return std::unexpected(wrongType("对象", node));
    }
    Status status;
    std::apply([&](const auto&... fields) { (void)((status = decodeField(node, out, fields)) && ...); },
               T::jsonFields);
    return status;
}

template <class T>
Status decodeValue(const Node& node, std::vector<T>& out) {
    if (!node.is_array()) {
        return std::unexpected(wrongType("数组", node));
    }
    std::vector<T> items(node.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto decoded = decodeUnlessNull(node[i], items[i]); !decoded) {
            return std::unexpected(itemError(i, std::move(decoded.error())));
        }
    }
    out = std::move(items);
    return {};
}

[[nodiscard]] OrderedNode toNode(std::string_view text);
template <std::same_as<bool> T>
[[nodiscard]] OrderedNode toNode(T flag) {
    return OrderedNode(flag);
}
template <Integer T>
[[nodiscard]] OrderedNode toNode(T number) {
    return OrderedNode(number);
}
template <Record T>
[[nodiscard]] OrderedNode toNode(const T& record);
template <class T>
[[nodiscard]] OrderedNode toNode(const std::vector<T>& items);

template <class T>
[[nodiscard]] bool isEmptyValue(const T& value) {
    if constexpr (Record<T>) {
        return false;  // a record is always written: the options refuse it
    } else if constexpr (std::integral<T>) {
        return value == T{};  // 0 or false
    } else {
        return value.empty();
    }
}

template <class Owner, class Value>
void addField(OrderedNode& object, const Owner& record, const Field<Owner, Value>& declared) {
    const Value& value = record.*declared.member;
    const std::string key(declared.name);
    if (declared.whenEmpty != WhenEmpty::write && isEmptyValue(value)) {
        if (declared.whenEmpty == WhenEmpty::null) {
            object[key] = nullptr;
        }
        return;
    }
    object[key] = toNode(value);
}

template <Record T>
OrderedNode toNode(const T& record) {
    OrderedNode object = OrderedNode::object();
    std::apply([&](const auto&... fields) { (addField(object, record, fields), ...); }, T::jsonFields);
    return object;
}

template <class T>
OrderedNode toNode(const std::vector<T>& items) {
    OrderedNode array = OrderedNode::array();
    for (const T& item : items) {
        array.push_back(toNode(item));
    }
    return array;
}

[[nodiscard]] std::string dump(const OrderedNode& node);

template <class T>
[[nodiscard]] Result<T> decodeBody(std::string_view body, Extent extent) {
    auto root = parseBody(body, extent);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    T value{};
    if (auto decoded = decodeUnlessNull(*root, value); !decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    return value;
}

}  // namespace detail

// Decodes the JSON value that is `body` by the rules above. The error describes what did not fit; callers
// wrap it with their own context.
template <class T>
[[nodiscard]] Result<T> decode(std::string_view body) {
    return detail::decodeBody<T>(body, detail::Extent::wholeBody);
}

// Decodes the first JSON value of `body` and ignores whatever follows it, as the local service's routes
// take their requests.
template <class T>
[[nodiscard]] Result<T> decodeFirstValue(std::string_view body) {
    return detail::decodeBody<T>(body, detail::Extent::firstValue);
}

template <class T>
[[nodiscard]] std::string encode(const T& value) {
    return detail::dump(detail::toNode(value));
}

// One text as a JSON string, quotes included, escaped as in `encode`: for answers built by hand.
[[nodiscard]] std::string encodeString(std::string_view text);

}  // namespace qorvel::json

/*
 * Builds each log event as a string of JSON members and hands it to the current logger when a
 * message finishes it. The level functions make an Event, and its field methods append to one
 * string and return the event for chaining. msg() looks up the current logger only then, so a
 * logger installed after the event was begun still receives it. A fatal event ends the process
 * straight after its write.
 */
#include "log/log.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "log/json_text.h"
#include "log/logger.h"

namespace qorvel::log {
namespace {

std::string formatPrintf(const char* format, std::va_list args) {
    // vsnprintf uses up the list it is given, so the measuring pass gets a copy and args stays
    // fresh for the pass that fills the text.
    std::va_list measuring;
    va_copy(measuring, args);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0) {
        return format;  // a broken format still says more than nothing
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

template <class Number>
void appendNumber(std::string& out, Number value) {
    // The lowest std::int64_t takes 20 characters, so to_chars can't run out of room and its error
    // code isn't looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

[[noreturn]] void endProcess() {
    // std::_Exit doesn't promise to flush C streams, so their buffers are emptied first.
    std::fflush(nullptr);
    // Other threads keep running, so no static destructors and exit handlers.
    std::_Exit(1);
}

}  // namespace

Event::Event(Level level) : level_(level) {
    fields_.reserve(128);
}

void Event::key(std::string_view name) {
    fields_ += ',';
    appendJsonString(fields_, name);
    fields_ += ':';
}

Event& Event::str(std::string_view key, std::string_view value) {
    this->key(key);
    appendJsonString(fields_, value);
    return *this;
}

Event& Event::strs(std::string_view key, std::span<const std::string> values) {
    this->key(key);
    fields_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            fields_ += ',';
        }
        appendJsonString(fields_, values[i]);
    }
    fields_ += ']';
    return *this;
}

Event& Event::num(std::string_view key, std::int64_t value) {
    this->key(key);
    appendNumber(fields_, value);
    return *this;
}

Event& Event::u32(std::string_view key, std::uint32_t value) {
    this->key(key);
    appendNumber(fields_, value);
    return *this;
}

Event& Event::err(const Error& error) {
    return str("error", error.text());
}

Event& Event::json(std::string_view key, std::string_view encoded) {
    this->key(key);
    // Goes in unescaped and unchecked: anything but one complete JSON value would spoil the whole
    // line.
    fields_ += encoded;
    return *this;
}

void Event::msg(std::string_view message) {
    currentLogger().write(level_, fields_, message);
    if (level_ == Level::fatal) {
        endProcess();
    }
}

void Event::msgf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = formatPrintf(format, args);
    va_end(args);
    msg(message);
}

Event debug() {
    return Event(Level::debug);
}

Event info() {
    return Event(Level::info);
}

Event warn() {
    return Event(Level::warn);
}

Event error() {
    return Event(Level::error);
}

Event fatal() {
    return Event(Level::fatal);
}

Event errorEvent(const Error* error) {
    if (error == nullptr) {
        return info();
    }
    Event event = log::error();
    event.err(*error);
    return event;
}

Event errorEvent(const Status& status) {
    return errorEvent(status ? nullptr : &status.error());
}

void printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = formatPrintf(format, args);
    va_end(args);
    debug().msg(message);
}

}  // namespace qorvel::log

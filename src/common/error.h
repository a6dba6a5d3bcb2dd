#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace qorvel {

// What kind of failure an error stands for, where a caller has to tell them apart (the HTTP client's
// refused connection or passed deadline, for instance). Most errors are just `other`.
enum class ErrorCode {
    other,
    connectionRefused,
    timeout,
    certificate,
    cancelled,
    notFound,
};

// An error is a Chinese context text with an optional wrapped cause, printed as "context: cause".
class Error {
public:
    explicit Error(std::string context, ErrorCode code = ErrorCode::other)
        : context_(std::move(context)), code_(code) {}

    Error(std::string context, Error cause)
        : context_(std::move(context)), code_(ErrorCode::other),
          cause_(std::make_shared<const Error>(std::move(cause))) {}

    // For texts that go on after the cause: "读取响应体失败: <cause> (状态: 404 Not Found)".
    Error(std::string context, Error cause, std::string afterCause)
        : context_(std::move(context)), afterCause_(std::move(afterCause)), code_(ErrorCode::other),
          cause_(std::make_shared<const Error>(std::move(cause))) {}

    [[nodiscard]] const std::string& context() const { return context_; }
    [[nodiscard]] const Error* cause() const { return cause_.get(); }

    // The code of the innermost error that has one other than `other`.
    [[nodiscard]] ErrorCode code() const {
        if (cause_ && cause_->code() != ErrorCode::other) {
            return cause_->code();
        }
        return code_;
    }
    [[nodiscard]] bool is(ErrorCode code) const { return this->code() == code; }

    [[nodiscard]] std::string text() const {
        if (!cause_) {
            return context_;
        }
        return context_ + ": " + cause_->text() + afterCause_;
    }

private:
    std::string context_;
    std::string afterCause_;
    ErrorCode code_;
    std::shared_ptr<const Error> cause_;  // shared so that errors stay cheap to copy
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations that give nothing back.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string context, ErrorCode code = ErrorCode::other) {
    return std::unexpected(Error(std::move(context), code));
}

inline std::unexpected<Error> fail(std::string context, Error cause) {
    return std::unexpected(Error(std::move(context), std::move(cause)));
}

}  // namespace qorvel

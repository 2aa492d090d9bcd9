#pragma once
// Errors as values. An error's text names the operation and wraps its cause:
// "context: cause". Nothing in this code base throws across a task or a C boundary.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velkor {

// What kind of failure an error is, for code that must react to it (the broker forgot us, a
// stop was requested, a deadline passed). The text stays the message for people; code asks
// the kind and never searches the text.
enum class ErrorKind {
    other,
    notFound,      // the other side does not know the thing asked for (HTTP 404)
    unauthorized,  // credentials missing or refused (HTTP 401, 403)
    canceled,      // a stop was requested
    timeout,       // a deadline passed
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}
    Error(ErrorKind kind, std::string text) : text_(std::move(text)), kind_(kind) {}
    // Wraps `cause` as "context: cause"; the cause stays reachable through cause() and its
    // kind is the kind of the whole.
    Error(std::string_view context, const Error& cause)
        : text_(std::string(context) + ": " + cause.text_), cause_(std::make_shared<Error>(cause)) {}

    // This error's kind; for a wrapper without one of its own, its cause's.
    ErrorKind kind() const {
        if (kind_ != ErrorKind::other || !cause_) return kind_;
        return cause_->kind();
    }
    bool is(ErrorKind k) const { return kind() == k; }
    const std::string& text() const { return text_; }
    const char* what() const { return text_.c_str(); }
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain.
    const Error& root() const { return cause_ ? cause_->root() : *this; }

private:
    std::string text_;
    ErrorKind kind_ = ErrorKind::other;
    std::shared_ptr<Error> cause_;
};

inline Error wrap(std::string_view context, const Error& cause) { return Error(context, cause); }

// Result<T>: a value or an Error. Result<void> (alias Status) carries only success or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : err_(std::move(err)) {}
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *err_; }

private:
    std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace velkor

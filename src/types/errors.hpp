// The six command error types and their JSON form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zorvik {

using json = nlohmann::json;

// Every error variant is a (kind, message) pair; the variant list of each type is fixed and
// ordered. `has_message` says whether the variant carries "message" in its JSON form.
template <typename Derived, typename KindT>
struct ErrorBase {
    using Kind = KindT;
    Kind kind{};
    std::string message;

    ErrorBase() = default;
    ErrorBase(Kind k, std::string m = {}) : kind(k), message(std::move(m)) {}

    std::string_view name() const { return Derived::variant_name(kind); }
    bool operator==(const ErrorBase&) const = default;
};

struct ProjectError : ErrorBase<ProjectError, int> {
    enum : int {
        IoError,
        NotFound,
        AlreadyExists,
        ProcessError,
        ValidationError,
        SetupError,
        NetworkError
    };
    using ErrorBase::ErrorBase;
    static std::string_view variant_name(int kind);
    static bool has_message(int) { return true; }
    // "IO error: {}" etc.
    std::string display() const;
    // `ValidationError { message: "..." }`
    std::string diagnostic() const;
};

struct AuthError : ErrorBase<AuthError, int> {
    enum : int { NotAuthenticated, TokenExpired, NetworkError, IoError, ExchangeFailed };
    using ErrorBase::ErrorBase;
    static std::string_view variant_name(int kind);
    static bool has_message(int kind) { return kind != NotAuthenticated && kind != TokenExpired; }
};

struct WorkspaceError : ErrorBase<WorkspaceError, int> {
    enum : int { NotAuthenticated, NetworkError, NotFound, ServerError };
    using ErrorBase::ErrorBase;
    static std::string_view variant_name(int kind);
    static bool has_message(int kind) { return kind == NetworkError || kind == ServerError; }
};

struct DeployError : ErrorBase<DeployError, int> {
    enum : int { NotAuthenticated, NetworkError, SlugTaken, AppNotFound, ServerError };
    using ErrorBase::ErrorBase;
    static std::string_view variant_name(int kind);
    static bool has_message(int kind) { return kind != NotAuthenticated; }
};

struct ChatError : ErrorBase<ChatError, int> {
    enum : int { NotInstalled, ProcessError, NotFound };
    using ErrorBase::ErrorBase;
    static std::string_view variant_name(int kind);
    static bool has_message(int) { return true; }
};

struct RecoveryError : ErrorBase<RecoveryError, int> {
    enum : int { FileNotFound, ValidationError, DataTooLarge, IoError, ParseError };
    using ErrorBase::ErrorBase;
    std::uint32_t max_bytes = 0;  // DataTooLarge only
    static RecoveryError too_large(std::uint32_t max) {
        RecoveryError e(DataTooLarge);
        e.max_bytes = max;
        return e;
    }
    static std::string_view variant_name(int kind);
    static bool has_message(int kind) { return kind != FileNotFound && kind != DataTooLarge; }
};

// {"message": ..., "type": ...}: keys in alphabetical order, message only where carried.
template <typename E>
json error_to_json(const E& e) {
    json out = json::object();
    out["type"] = std::string(e.name());
    if (E::has_message(e.kind)) out["message"] = e.message;
    if constexpr (std::is_same_v<E, RecoveryError>) {
        if (e.kind == RecoveryError::DataTooLarge) out["max_bytes"] = e.max_bytes;
    }
    return out;
}

// Rust-style debug quoting of a text: "..." with \" \\ and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace zorvik

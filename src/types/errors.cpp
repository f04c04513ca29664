/*
 * Gives each error type the names and text used in its JSON form and in its messages. Every
 * variant_name indexes a fixed array by kind, in the same order as that type's enum, so a new
 * variant needs its name at the matching position, and ProjectError also needs its prefix there.
 */
#include "types/errors.hpp"

#include <fmt/format.h>

#include <array>

#include "utils/text.hpp"

namespace zorvik {

namespace {
// Bounds-checks the kind, so a negative or too-large value, such as 7 for ProjectError, yields
// "Unknown" instead of reading past the array.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, int kind) {
    return kind >= 0 && static_cast<std::size_t>(kind) < N ? names[kind]
                                                           : std::string_view("Unknown");
}
}  // namespace

std::string_view ProjectError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 7> names{
        "IoError",         "NotFound",   "AlreadyExists", "ProcessError",
        "ValidationError", "SetupError", "NetworkError"};
    return pick(names, kind);
}

// Prefixes follow the variant order, so kind ValidationError with message "bad slug" gives
// "Validation error: bad slug".
std::string ProjectError::display() const {
    static constexpr std::array<std::string_view, 7> prefixes{
        "IO error: ",         "Not found: ",   "Already exists: ", "Process error: ",
        "Validation error: ", "Setup error: ", "Network error: "};
    return std::string(pick(prefixes, kind)) + message;
}

// The doubled braces print literal braces. The result is, for example, NotFound { message: "x" },
// with the message debug-quoted.
std::string ProjectError::diagnostic() const {
    return fmt::format("{} {{ message: {} }}", name(), debug_quote(message));
}

std::string_view AuthError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 5> names{
        "NotAuthenticated", "TokenExpired", "NetworkError", "IoError", "ExchangeFailed"};
    return pick(names, kind);
}

std::string_view WorkspaceError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 4> names{"NotAuthenticated", "NetworkError",
                                                           "NotFound", "ServerError"};
    return pick(names, kind);
}

std::string_view DeployError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 5> names{
        "NotAuthenticated", "NetworkError", "SlugTaken", "AppNotFound", "ServerError"};
    return pick(names, kind);
}

std::string_view ChatError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 3> names{"NotInstalled", "ProcessError",
                                                           "NotFound"};
    return pick(names, kind);
}

std::string_view RecoveryError::variant_name(int kind) {
    static constexpr std::array<std::string_view, 5> names{"FileNotFound", "ValidationError",
                                                           "DataTooLarge", "IoError", "ParseError"};
    return pick(names, kind);
}

std::string debug_quote(std::string_view text) { return quote_escaped(text, QuoteStyle::Debug); }

}  // namespace zorvik

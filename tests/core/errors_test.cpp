/*
 * Fixes the JSON that error_to_json gives each error variant, and the display and diagnostic text
 * of ProjectError. A variant built with a message gives an object with message and type. A variant
 * built without one gives only type. RecoveryError::too_large carries max_bytes in place of a
 * message. Messages pass through unchanged, whether empty, escaped or non-ASCII.
 */
#include "types/errors.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// actual is built when the table is initialized; expected is the compact dump text it must equal.
struct Case {
    json actual;
    const char* expected;
};

// type is always the variant name, even where kinds share one, such as NotAuthenticated in
// AuthError, WorkspaceError and DeployError. Whether message appears depends on the constructor
// used, for example AuthError::TokenExpired and WorkspaceError::NotFound have none.
TEST(ErrorJson, EveryVariantHasItsFixedForm) {
    const Case cases[] = {
        {error_to_json(ProjectError(ProjectError::IoError, "m")),
         R"({"message":"m","type":"IoError"})"},
        {error_to_json(ProjectError(ProjectError::NotFound, "m")),
         R"({"message":"m","type":"NotFound"})"},
        {error_to_json(ProjectError(ProjectError::AlreadyExists, "m")),
         R"({"message":"m","type":"AlreadyExists"})"},
        {error_to_json(ProjectError(ProjectError::ProcessError, "m")),
         R"({"message":"m","type":"ProcessError"})"},
        {error_to_json(ProjectError(ProjectError::ValidationError, "m")),
         R"({"message":"m","type":"ValidationError"})"},
        {error_to_json(ProjectError(ProjectError::SetupError, "m")),
         R"({"message":"m","type":"SetupError"})"},
        {error_to_json(ProjectError(ProjectError::NetworkError, "m")),
         R"({"message":"m","type":"NetworkError"})"},
        {error_to_json(AuthError(AuthError::NotAuthenticated)), R"({"type":"NotAuthenticated"})"},
        {error_to_json(AuthError(AuthError::TokenExpired)), R"({"type":"TokenExpired"})"},
        {error_to_json(AuthError(AuthError::NetworkError, "m")),
         R"({"message":"m","type":"NetworkError"})"},
        {error_to_json(AuthError(AuthError::IoError, "m")), R"({"message":"m","type":"IoError"})"},
        {error_to_json(AuthError(AuthError::ExchangeFailed, "m")),
         R"({"message":"m","type":"ExchangeFailed"})"},
        {error_to_json(WorkspaceError(WorkspaceError::NotAuthenticated)),
         R"({"type":"NotAuthenticated"})"},
        {error_to_json(WorkspaceError(WorkspaceError::NetworkError, "m")),
         R"({"message":"m","type":"NetworkError"})"},
        {error_to_json(WorkspaceError(WorkspaceError::NotFound)), R"({"type":"NotFound"})"},
        {error_to_json(WorkspaceError(WorkspaceError::ServerError, "m")),
         R"({"message":"m","type":"ServerError"})"},
        {error_to_json(DeployError(DeployError::NotAuthenticated)),
         R"({"type":"NotAuthenticated"})"},
        {error_to_json(DeployError(DeployError::NetworkError, "m")),
         R"({"message":"m","type":"NetworkError"})"},
        {error_to_json(DeployError(DeployError::SlugTaken, "m")),
         R"({"message":"m","type":"SlugTaken"})"},
        {error_to_json(DeployError(DeployError::AppNotFound, "m")),
         R"({"message":"m","type":"AppNotFound"})"},
        {error_to_json(DeployError(DeployError::ServerError, "m")),
         R"({"message":"m","type":"ServerError"})"},
        {error_to_json(ChatError(ChatError::NotInstalled, "m")),
         R"({"message":"m","type":"NotInstalled"})"},
        {error_to_json(ChatError(ChatError::ProcessError, "m")),
         R"({"message":"m","type":"ProcessError"})"},
        {error_to_json(ChatError(ChatError::NotFound, "m")),
         R"({"message":"m","type":"NotFound"})"},
        {error_to_json(RecoveryError(RecoveryError::FileNotFound)), R"({"type":"FileNotFound"})"},
        {error_to_json(RecoveryError(RecoveryError::ValidationError, "m")),
         R"({"message":"m","type":"ValidationError"})"},
        {error_to_json(RecoveryError::too_large(10485760)),
         R"({"max_bytes":10485760,"type":"DataTooLarge"})"},
        {error_to_json(RecoveryError(RecoveryError::IoError, "m")),
         R"({"message":"m","type":"IoError"})"},
        {error_to_json(RecoveryError(RecoveryError::ParseError, "m")),
         R"({"message":"m","type":"ParseError"})"},
    };
    // Comparing dump strings checks keys, values and number format at once, for example 10485760
    // staying an integer rather than text.
    for (const auto& c : cases) EXPECT_EQ(c.actual.dump(), c.expected);
}

TEST(ErrorJson, MessagesAreCarriedUnchanged) {
    EXPECT_EQ(error_to_json(ProjectError(ProjectError::IoError, "")).dump(),
              R"({"message":"","type":"IoError"})");
    // tricky holds a quote, a backslash, a newline and a two-byte UTF-8 sequence, so any escaping
    // or re-encoding of the message would show.
    std::string tricky = "a \"quoted\" \\ line\nnext \xC3\xA9";
    // The comparison is on the JSON value, not its dump, so the escaping that dump adds does not
    // enter the check.
    EXPECT_EQ(error_to_json(ChatError(ChatError::NotFound, tricky))["message"], tricky);
}

// display is a fixed prefix for each kind followed by the message, so an empty message still
// leaves the trailing space in "Not found: ". diagnostic is the kind name with the message quoted
// in braces.
TEST(ProjectErrorText, DisplayAndDiagnosticForms) {
    EXPECT_EQ(ProjectError(ProjectError::NotFound, "").display(), "Not found: ");
    EXPECT_EQ(ProjectError(ProjectError::IoError, "disk").display(), "IO error: disk");
    EXPECT_EQ(ProjectError(ProjectError::NetworkError, "x").display(), "Network error: x");
    EXPECT_EQ(
        ProjectError(ProjectError::ValidationError, "Project name cannot be empty").diagnostic(),
        R"(ValidationError { message: "Project name cannot be empty" })");
    EXPECT_EQ(ProjectError(ProjectError::IoError, "a\"b\\c\nd").diagnostic(),
              R"(IoError { message: "a\"b\\c\nd" })");
}

}  // namespace
}  // namespace zorvik

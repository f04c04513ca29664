// Sign-in and session: auth_sign_in, auth_exchange_code, auth_get_session, auth_sign_out.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace zorvik {

// Hands a URL to the default browser. Error: the system's reason.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Replaces the opener that auth_sign_in uses (tests: never start a browser); an empty
// function restores the default, a detached and reaped "xdg-open <url>".
void set_url_opener(UrlOpener opener);

}  // namespace zorvik

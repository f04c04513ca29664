// Sign-in and session: auth_sign_in, auth_exchange_code, auth_get_session, auth_sign_out.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace zorvik {

// Hands a URL to the default browser and calls `done` once, on any thread, when the launch
// has been decided. Error: the reason, as the person is to read it.
using OpenDone = std::function<void(std::expected<void, std::string>)>;
using UrlOpener = std::function<void(const std::string& url, OpenDone done)>;

// Sets the opener that auth_sign_in hands its page to: the shell's, or a test's. Without one
// (an empty function) sign-in fails, as nothing could show the page.
void set_url_opener(UrlOpener opener);

}  // namespace zorvik

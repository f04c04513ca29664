// zorvik:// links: the ones a launch was started with, and those a later launch hands over to
// the running instance.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/single_instance.hpp"
#include "types/context.hpp"

namespace zorvik {

// The setup hook's part: logs why single instance is off (`alone`, when not empty), emits every
// zorvik:// link of `args` once as "deep-link-received", and hands later launches to
// `on_second_instance`, raising `main` with `present`.
void install_deep_links(EventSink& events, const std::vector<std::string>& args,
                        std::string_view alone, std::function<void()> present);

// Cold start: the zorvik:// links among the arguments (the program path excluded), in the
// URL parser's form, each emitted once; one that does not parse is dropped with a Warn.
void forward_cold_start_links(EventSink& events, const std::vector<std::string>& args);

// A second launch: each argument that starts with "zorvik://" is emitted unchanged, then
// `present` raises and de-iconifies `main`. Logs nothing.
void on_second_instance(EventSink& events, const SecondLaunch& launch,
                        const std::function<void()>& present);

// An absolute URL in the form the URL standard writes back for a non-special scheme (scheme
// lower-cased, surrounding blanks and embedded tabs and newlines removed, "." and ".." path
// segments resolved, the port without leading zeros, characters outside each part's set
// percent-encoded); nullopt where the standard's parser fails (no scheme, a forbidden character
// in the host, a bad port).
std::optional<std::string> normalize_url(std::string_view text);

// The link with the value of every `code` query parameter replaced by "<redacted>".
std::string redact_link(std::string_view link);

}  // namespace zorvik

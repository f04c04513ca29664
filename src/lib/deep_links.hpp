// zorvik:// links: the ones a launch was started with, and those a later launch hands over to
// the running instance.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/single_instance.hpp"
#include "types/context.hpp"

namespace zorvik {

// The setup hook's part: logs why single instance is off (`alone`, when not empty), emits every
// zorvik:// link of `args` once as "deep-link-received", and hands later launches to
// `on_second_instance`, raising `main` with `present`.
void install_deep_links(EventSink& events, const std::vector<std::string>& args,
                        std::string_view alone, std::function<void()> present);

// Cold start: the zorvik:// links among the arguments (the program path excluded), in the
// URL parser's form, each emitted once.
void forward_cold_start_links(EventSink& events, const std::vector<std::string>& args);

// A second launch: each argument that starts with "zorvik://" is emitted unchanged, then
// `present` raises and de-iconifies `main`. Logs nothing.
void on_second_instance(EventSink& events, const SecondLaunch& launch,
                        const std::function<void()>& present);

// An absolute URL in its parsed form (scheme lower-cased, surrounding blanks and embedded
// tabs and newlines removed); nullopt when the text has no valid scheme.
std::optional<std::string> normalize_url(std::string_view text);

// The link with the value of every `code` query parameter replaced by "<redacted>".
std::string redact_link(std::string_view link);

}  // namespace zorvik

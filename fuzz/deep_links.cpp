// zorvik:// links: from the command line at a cold start, from a second launch's hand-over
// (GtkApplication delivers its argv already decoded; only the choice of links is ours), and
// the URL normalisation and code redaction they go through. Input: arguments separated by NUL.
#include "app/deep_links.hpp"

#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

// The hand-over registration belongs to the GTK part of the shell, not linked here.
namespace zorvik::shell {
void set_second_launch_handler(SecondLaunchHandler) {}
}  // namespace zorvik::shell

namespace {

constexpr std::string_view kPrefix = "zorvik://";

struct Recorder final : EventSink {
    std::vector<std::pair<std::string, json>> events;
    void emit(std::string_view event, const json& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    std::vector<std::string> links() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) {
            check(name == "deep-link-received" && payload.is_string(), "only link events, as text");
            out.push_back(payload.get<std::string>());
        }
        return out;
    }
};

// Whether the URL has a host part ("scheme://..."), read after the blanks that normalising
// drops.
bool has_authority(std::string_view text) {
    std::string cleaned;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    auto colon = cleaned.find(':');
    return colon != std::string::npos &&
           std::string_view(cleaned).substr(colon + 1).starts_with("//");
}

void check_url(std::string_view arg) {
    auto url = normalize_url(arg);
    if (!url) return;
    check(has_authority(arg) == has_authority(*url), "normalising never turns a path into a host",
          *url);
    for (unsigned char c : *url)
        check(c >= 0x20 && c < 0x7F, "a normalised URL is printable ASCII", *url);
    auto colon = url->find(':');
    check(colon != std::string::npos && colon > 0, "a normalised URL has a scheme", *url);
    for (char c : url->substr(0, colon))
        check(!(c >= 'A' && c <= 'Z'), "the scheme is lower-case", *url);
    // What the page receives parses to itself: its meaning does not change on a second read.
    auto again = normalize_url(*url);
    check(again.has_value() && *again == *url, "normalising a URL is idempotent",
          *url + " -> " + again.value_or("(fails)"));
}

void check_redaction(std::string_view arg) {
    std::string once = redact_link(arg);
    check(redact_link(once) == once, "redaction is idempotent", once);
    check(once.substr(0, once.find('?')) == arg.substr(0, arg.find('?')),
          "redaction leaves everything before the query alone", once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet_logs();
    std::vector<std::string> args{"zorvik"};
    for (auto field : fuzz::split(fuzz::text_of(data, size), '\0')) args.emplace_back(field);

    std::vector<std::string> expected;
    for (std::size_t i = 1; i < args.size(); ++i) {
        check_url(args[i]);
        check_redaction(args[i]);
        if (auto url = normalize_url(args[i]); url && url->starts_with(kPrefix))
            expected.push_back(*url);
    }
    Recorder cold;
    forward_cold_start_links(cold, args);
    check(cold.links() == expected, "a cold start emits each of its links once, in order");

    expected.clear();
    for (const auto& arg : args) {
        if (arg.starts_with(kPrefix)) expected.push_back(arg);
    }
    Recorder second;
    int presented = 0;
    on_second_instance(second, SecondLaunch{args, "/"}, [&] { ++presented; });
    check(second.links() == expected && presented == 1,
          "a second launch hands over its links unchanged and raises the window once");
    return 0;
}

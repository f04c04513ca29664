/*
 * Checks open_outside against a throwaway desktop built from XDG environment variables, where a
 * recording script is the only handler, registered for https, and appends each address it gets to
 * opened.txt. Each case goes through open(), which spins this thread's default main context until
 * the result callback fires. The file is then polled, because the handler runs on its own
 * schedule. The environment is set once in SetUpTestSuite, is never restored, and must be in place
 * before anything reads the desktop's handler settings.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "shell/gtk/shell.hpp"
#include "support.hpp"
#include "utils/fs_util.hpp"

namespace zorvik::shell {
namespace {

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A desktop where a recording script is the default handler of https only, set the standard way
// (a desktop entry and mimeapps.list), before GIO first reads the user's directories.
class OpenOutside : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        paths_ = new test::TempPaths();
        const fs::path root = paths_->root();
        const fs::path apps = root / "xdg-data" / "applications";
        fs::create_directories(apps);
        fs::create_directories(root / "xdg-config");
        // The script appends its first argument plus a newline to opened.txt; quoting "$1" hands
        // the whole address over as one argument, shell characters included.
        test::write_script(root / "record", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                (root / "opened.txt").string() + "'\n");
        // The %u in Exec is where the address is placed when the entry is launched.
        write_text(apps / "record.desktop",
                   "[Desktop Entry]\nType=Application\nName=Record\nExec=" +
                       (root / "record").string() + " %u\n");
        // Only the https scheme is mapped, so http and mailto find no handler; XDG_DATA_DIRS then
        // points at a directory that is never created, keeping system-wide handlers out of view.
        write_text(root / "xdg-config" / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=record.desktop\n");
        ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    }
    // Deleting the paths removes the whole tree, opened.txt and the script with it.
    static void TearDownTestSuite() { delete paths_; }

    // A file that does not exist yet reads as empty, so the wait loop treats it as nothing opened.
    static std::string opened() {
        auto text = read_file(paths_->root() / "opened.txt");
        return text ? *text : "";
    }

    // The outcome that `open_outside` reports, waited for on this thread's loop.
    static std::expected<void, std::string> open(const std::string& url) {
        std::optional<std::expected<void, std::string>> outcome;
        // The callback writes into a local captured by reference, so the loop below has to keep
        // iterating until it has run or the deadline passes.
        open_outside(url, [&](std::expected<void, std::string> r) { outcome = std::move(r); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Blocking iteration sleeps until a source is ready, so the deadline is checked only
        // between dispatches.
        while (!outcome && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, TRUE);
        // A missing report becomes an error that matches no expected outcome, so the case fails
        // and names its URL.
        if (!outcome) return std::unexpected(std::string("no report"));
        return *outcome;
    }

    static test::TempPaths* paths_;
};

test::TempPaths* OpenOutside::paths_ = nullptr;

TEST_F(OpenOutside, HandsAllowedAddressesToTheDefaultHandlerAndReportsWhereThereIsNone) {
    struct Case {
        const char* url;
        std::expected<void, std::string> outcome;
    };
    // The first address carries shell substitution characters and must arrive unchanged; the last
    // shows an upper-case scheme is refused like any other.
    const Case cases[] = {
        {"https://example.com/a?b=c&d=$(id)", {}},
        {"http://127.0.0.1:1/page",
         std::unexpected(std::string("No web browser is set up to open it"))},
        {"mailto:a@example.com",
         std::unexpected(std::string("No application is set up to open it"))},
        {"file:///etc/passwd",
         std::unexpected(std::string("Not allowed to open url file:///etc/passwd: only http, "
                                     "https, mailto and tel addresses"))},
        {"HTTPS://example.com/",
         std::unexpected(std::string("Not allowed to open url HTTPS://example.com/: only http, "
                                     "https, mailto and tel addresses"))},
    };
    for (const auto& c : cases) EXPECT_EQ(open(c.url), c.outcome) << c.url;
    // The handler runs detached: the one address it was given arrives in its own time.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only the https case reaches the script, so exactly one line is expected; poll every 10 ms
    // for up to 20 s.
    while (opened().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(opened(), "https://example.com/a?b=c&d=$(id)\n");
}

}  // namespace
}  // namespace zorvik::shell

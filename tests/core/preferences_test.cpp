/*
 * Tests the preferences commands both through a dispatcher and by direct calls. Loading with no
 * file gives defaults, and saving writes a fixed key order that drops unknown keys. A theme
 * outside the allowed three is refused before anything is written, and a broken file surfaces as
 * an error rather than as defaults. Concurrent saves must leave one whole record. Each test gets a
 * fresh harness whose data directory holds preferences.json, and SetUp registers the commands on
 * the dispatcher before any call.
 */
#include "commands/preferences.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"

namespace zorvik {
namespace {

// Members are built in declaration order: harness, then pool, then dispatcher. The dispatcher is
// therefore constructed from a context and pool that already exist, and moving it above them would
// hand it uninitialised members.
class Preferences : public ::testing::Test {
  protected:
    void SetUp() override { register_preferences_commands(d); }
    // Overwrites the whole file. The temporary stream is flushed and closed at the end of the
    // statement, before the next command reads the file.
    void write(const std::string& text) { std::ofstream(file()) << text; }
    fs::path file() const { return h.paths.data_dir() / "preferences.json"; }
    test::Harness h;
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
};

TEST_F(Preferences, DefaultsWithoutAFile) {
    auto r = test::call(d, "load_preferences");
    ASSERT_TRUE(r);
    // With nothing stored, language is present as null and theme falls back to system.
    EXPECT_EQ(r->dump(), R"({"language":null,"theme":"system"})");
}

TEST_F(Preferences, RoundTripWritesTheExactFileForm) {
    auto saved = test::call(
        d, "save_preferences",
        json::parse(
            R"({"preferences":{"onboarding_completed":true,"theme":"dark","language":"fr","x":1}})"));
    ASSERT_TRUE(saved) << saved.error();
    // The saved text keeps theme, language, onboarding_completed in that order, indented by two
    // spaces with no trailing newline. The unknown key x is not written.
    EXPECT_EQ(
        *read_file(file()),
        "{\n  \"theme\": \"dark\",\n  \"language\": \"fr\",\n  \"onboarding_completed\": true\n}");
    auto loaded = test::call(d, "load_preferences");
    EXPECT_EQ(loaded->dump(), R"({"language":"fr","onboarding_completed":true,"theme":"dark"})");
    // A later record without the key removes it; null means absent.
    ASSERT_TRUE(test::call(
        d, "save_preferences",
        json::parse(R"({"preferences":{"theme":"light","onboarding_completed":null}})")));
    // A language absent from the record is still written, as null, while onboarding_completed is
    // left out once it is null.
    EXPECT_EQ(*read_file(file()), "{\n  \"theme\": \"light\",\n  \"language\": null\n}");
}

TEST_F(Preferences, RefusesThemesOutsideTheThreeWithoutWriting) {
    // Case matters and surrounding whitespace is not trimmed, so "Dark" and " dark" fail like
    // "blue". The empty string fails too.
    for (const char* theme : {"blue", "Dark", " dark", ""}) {
        auto r = test::call(d, "save_preferences", json{{"preferences", {{"theme", theme}}}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid theme: must be 'light', 'dark', or 'system'");
    }
    // Every refusal comes before any write, so the file was never created.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Preferences, UnreadableFilesFailWithoutFallingBackToDefaults) {
    write(R"({"theme":"blue"})");
    // A theme outside the three still loads: only saving checks it.
    EXPECT_EQ(test::call(d, "load_preferences")->at("theme"), "blue");
    struct {
        const char* content;
        const char* needle;
    } cases[] = {
        {R"({"language":"en"})", "theme"},
        {"", "end of input"},
        {R"({"theme":"dark","theme":"light"})", "duplicate"},
        {R"({"theme":"dark","onboarding_completed":"yes"})", "onboarding_completed"},
    };
    for (const auto& c : cases) {
        write(c.content);
        auto r = test::call(d, "load_preferences");
        ASSERT_FALSE(r) << c.content;
        std::string message = r.error().get<std::string>();
        EXPECT_EQ(message.rfind("Failed to parse preferences: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.needle), std::string::npos) << message;
    }
    // This content fails while the file is read, not while it is parsed, so the message carries
    // the read prefix instead.
    write("{\"theme\":\"dark\xFF\"}");
    EXPECT_EQ(test::call(d, "load_preferences")
                  .error()
                  .get<std::string>()
                  .rfind("Failed to read preferences file: ", 0),
              0u);
}

// Eight threads each save a 2000-character id made of one letter. Whichever save lands last, the
// file must hold one thread's id whole, never a mix, and no temporary file may be left behind.
TEST_F(Preferences, ConcurrentSavesLeaveOneWholeRecord) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            AppPreferences p;
            p.theme = i % 2 ? "dark" : "light";
            p.last_active_project_id = std::string(2000, static_cast<char>('a' + i));
            EXPECT_TRUE(save_preferences(h.ctx, p));
        });
    }
    for (auto& t : threads) t.join();
    auto loaded = load_preferences(h.ctx);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->last_active_project_id->size(), 2000u);
    // Searching for a character other than the first one and getting npos shows that all 2000
    // characters are the same letter.
    EXPECT_EQ(
        loaded->last_active_project_id->find_first_not_of(loaded->last_active_project_id->front()),
        std::string::npos);
    EXPECT_FALSE(fs::exists(h.paths.data_dir() / "preferences.tmp"));
}

}  // namespace
}  // namespace zorvik

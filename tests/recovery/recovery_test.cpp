/*
 * Drives the recovery commands through a dispatcher and checks what they leave in the recovery
 * directory and the captured log. The fixture registers the commands and routes every log record
 * into a mutex-guarded vector. It wraps the three commands as save, load and cleanup calls, and
 * tests then read and plant files under the data directory's recovery subfolder directly. Cases
 * cover the filename rule, the stored pretty text, the size and depth limits, and load, write and
 * rename failures. They also cover log escaping, age-based cleanup against the harness clock, and
 * concurrent saves to one name.
 */
#include "commands/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// One captured log call; logged() requires all three fields to match.
struct LogRecord {
    std::string target;
    log::Level level;
    std::string message;
};

class RecoveryTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so h and pool exist before dispatcher's constructor
    // takes h.ctx and pool.
    RecoveryTest() : dispatcher(h.ctx, pool) {
        register_recovery_commands(dispatcher);
        // The capture callback can run on whichever thread logs, so each push takes log_mu; the
        // destructor clears the capture before logs and log_mu are destroyed.
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                std::lock_guard lock(log_mu);
                logs.push_back({target, level, message});
            });
    }
    ~RecoveryTest() override { log::set_capture(nullptr); }

    test::PageReply save(const std::string& name, const json& data) {
        return test::call(dispatcher, "save_emergency_data", {{"filename", name}, {"data", data}});
    }
    test::PageReply load(const std::string& name) {
        return test::call(dispatcher, "load_emergency_data", {{"filename", name}});
    }
    test::PageReply cleanup() { return test::call(dispatcher, "cleanup_old_recovery_files"); }

    // Every stored file is expected here as <name>.json.
    fs::path dir() const { return h.paths.data_dir() / "recovery"; }

    // Only records under the recovery module's target count, and the message must match exactly,
    // so lines from other modules never satisfy a check.
    bool logged(log::Level level, const std::string& message) {
        std::lock_guard lock(log_mu);
        for (const auto& r : logs) {
            if (r.target == "zorvik_lib::commands::recovery" && r.level == level &&
                r.message == message)
                return true;
        }
        return false;
    }

    // Sets access and modification time to whole seconds so cleanup's age test sees the chosen
    // mtime; a failing ASSERT_EQ here returns only from touch, not from the calling test.
    void touch(const fs::path& p, std::int64_t mtime_secs) {
        timespec times[2] = {{mtime_secs, 0}, {mtime_secs, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    test::Harness h;
    TaskPool pool;
    Dispatcher dispatcher;
    std::mutex log_mu;
    std::vector<LogRecord> logs;
};

// Shared message for names refused by the character rule.
constexpr const char* kInvalid =
    "Invalid filename: only alphanumeric characters, dashes, underscores, and dots allowed";

TEST_F(RecoveryTest, FilenameRule) {
    struct Case {
        std::string name;
        const char* error;  // nullptr: valid
    };
    // The outcomes show the order of checks: empty first, then length counted in characters, then
    // the character rule. So 101 two-byte characters report the length error, while 100 of them
    // pass the length check and fail on characters. The names a.b.c, .hidden, name., x.tar-gz and
    // x.tar_gz are refused even though every character in them is allowed, so the rule also limits
    // where a dot may stand.
    const std::vector<Case> cases = {
        {"crash-42", nullptr},
        {"backup_2", nullptr},
        {"state.txt", nullptr},
        {"crash.json", nullptr},
        {std::string(100, 'a'), nullptr},
        {"", "Filename cannot be empty"},
        {std::string(101, 'a'), "Filename too long (max 100 characters)"},
        // 100 two-byte characters: counted as characters, so the length check passes.
        {[] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xc3\xa9";
             return s;
         }(),
         kInvalid},
        {[] {
             std::string s;
             for (int i = 0; i < 101; ++i) s += "\xc3\xa9";
             return s;
         }(),
         "Filename too long (max 100 characters)"},
        {"a.b.c", kInvalid},
        {".hidden", kInvalid},
        {"name.", kInvalid},
        {"with blank", kInvalid},
        {"a/b", kInvalid},
        {"../etc", kInvalid},
        {"x.tar-gz", kInvalid},
        {"x.tar_gz", kInvalid},
        {"caf\xc3\xa9", kInvalid},
        {"ok\n", kInvalid},
    };
    for (const auto& c : cases) {
        // Names may hold newlines or raw bytes, so the trace label is escaped.
        SCOPED_TRACE(log::escape_control(c.name));
        auto r = save(c.name, json{{"v", 1}});
        // A valid name lands as <name>.json and reads back equal.
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << r.error();
            EXPECT_TRUE(fs::is_regular_file(dir() / (c.name + ".json")));
            auto back = load(c.name);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, (json{{"v", 1}}));
        } else {
            // A refused name is refused by load as well, with the same error type.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), (json{{"type", "ValidationError"}, {"message", c.error}}));
            auto l = load(c.name);
            ASSERT_FALSE(l.has_value());
            EXPECT_EQ(l.error()["type"], "ValidationError");
        }
    }
    // Nothing but the valid names' files (and no temporary leftovers) exists.
    std::size_t files = 0;
    // Exactly the five valid cases may have left files, the 100-character name among them.
    for (const auto& e : fs::directory_iterator(dir())) {
        EXPECT_EQ(e.path().extension(), ".json") << e.path();
        ++files;
    }
    EXPECT_EQ(files, 5u);
}

TEST_F(RecoveryTest, StoredTextAndRoundTrip) {
    struct Case {
        json value;
        std::string text;
    };
    // The expected text shows the stored format: two-space indentation, keys sorted ascending at
    // every level (a before b, c before d), and no trailing newline.
    const std::vector<Case> cases = {
        {json::parse(R"({"b":1,"a":{"d":[1,2],"c":null}})"),
         "{\n  \"a\": {\n    \"c\": null,\n    \"d\": [\n      1,\n      2\n    ]\n  },\n  \"b\": "
         "1\n}"},
        {nullptr, "null"},
        {42, "42"},
        {"text", "\"text\""},
        {json::array(), "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case saves to the same name, so each round overwrites the file.
        ASSERT_TRUE(save("crash-1", c.value).has_value());
        auto stored = read_file(dir() / "crash-1.json");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.text);
        auto back = load("crash-1");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value);
        EXPECT_EQ(back->dump(), c.value.dump());  // keys in ascending order on the way back too
    }
    // Saves go through crash-1.tmp, and none may remain after they succeed.
    EXPECT_FALSE(fs::exists(dir() / "crash-1.tmp"));
    EXPECT_TRUE(logged(log::Level::Info, "Saving emergency data to file: crash-1"));
    EXPECT_TRUE(logged(log::Level::Info, "Successfully saved emergency data to " +
                                             (dir() / "crash-1.json").string()));
    EXPECT_TRUE(logged(log::Level::Info, "Loading emergency data from file: crash-1"));
    EXPECT_TRUE(logged(log::Level::Info, "Successfully loaded emergency data"));
}

TEST_F(RecoveryTest, SizeLimit) {
    // Worked example: limit - 2 characters dump with their two quotes to exactly limit bytes and
    // are accepted. limit - 1 characters dump to limit + 1 bytes and are refused, so the limit is
    // inclusive.
    const std::size_t limit = RECOVERY_MAX_BYTES;
    // A JSON string dumps as its text plus two quotes.
    ASSERT_TRUE(save("big", std::string(limit - 2, 'a')).has_value());
    EXPECT_EQ(fs::file_size(dir() / "big.json"), limit);

    auto over = save("big", std::string(limit - 1, 'b'));
    ASSERT_FALSE(over.has_value());
    // The refusal is a structured error that carries the limit in max_bytes; dump() orders the
    // keys.
    EXPECT_EQ(over.error().dump(), R"({"max_bytes":10485760,"type":"DataTooLarge"})");
    // The earlier file is untouched.
    EXPECT_EQ(fs::file_size(dir() / "big.json"), limit);
    auto first = read_file(dir() / "big.json");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->substr(0, 3), "\"aa");
}

// Pretty text grows with the square of the depth: a deep value that passes the limit is
// refused without ever being written out in full (unbounded, this one would be gigabytes).
TEST_F(RecoveryTest, DeepValuePastTheLimitIsRefusedBeforeItIsWritten) {
    json deep = json::array();
    for (int i = 0; i < 20000; ++i) deep.push_back(0);
    // Wraps the 20000-element array until the total depth reaches kFreeJsonDepth, the deepest
    // value load accepts below; the indentation before each zero grows with the depth.
    for (std::size_t i = 1; i < kFreeJsonDepth; ++i) deep = json::array({std::move(deep)});
    auto r = save("deep", deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()["type"], "DataTooLarge");
    // No partial file is left behind.
    EXPECT_FALSE(fs::exists(dir() / "deep.json"));

    // Stored data is read back up to the bridge's nesting limit, and no deeper.
    fs::create_directories(dir());
    // Loading succeeds at exactly kFreeJsonDepth brackets and fails as a ParseError one level
    // deeper.
    for (std::size_t depth : {kFreeJsonDepth, kFreeJsonDepth + 1}) {
        {
            // The temporary stream closes at the end of the block, so the file is complete before
            // loading.
            std::ofstream(dir() / "nested.json")
                << std::string(depth, '[') << std::string(depth, ']');
        }
        auto loaded = load("nested");
        EXPECT_EQ(loaded.has_value(), depth == kFreeJsonDepth) << depth;
        if (!loaded) {
            EXPECT_EQ(loaded.error()["type"], "ParseError");
        }
    }
}

TEST_F(RecoveryTest, LoadFailures) {
    // A missing file is a bare FileNotFound with no message, logged at Info with its full path.
    auto missing = load("never-saved");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), (json{{"type", "FileNotFound"}}));
    EXPECT_TRUE(logged(log::Level::Info,
                       "Recovery file not found: " + (dir() / "never-saved.json").string()));

    ASSERT_TRUE(save("edited", json{{"a", 1}}).has_value());
    { std::ofstream(dir() / "edited.json") << "{\"a\": 1,"; }
    auto broken = load("edited");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error()["type"], "ParseError");
    EXPECT_FALSE(broken.error()["message"].get<std::string>().empty());
    EXPECT_EQ(*read_file(dir() / "edited.json"), "{\"a\": 1,");  // the file is left as it was

    { std::ofstream(dir() / "binary.json") << "\"\xff\xfe\""; }
    auto binary = load("binary");
    ASSERT_FALSE(binary.has_value());
    EXPECT_EQ(binary.error()["type"], "IoError");

    // A directory carrying the recovery file's name is refused as not a regular file.
    fs::create_directories(dir() / "adir.json");
    auto is_dir = load("adir");
    ASSERT_FALSE(is_dir.has_value());
    EXPECT_EQ(is_dir.error(), (json{{"type", "IoError"}, {"message", "not a regular file"}}));
}

TEST_F(RecoveryTest, WriteAndRenameFailures) {
    // A directory where the temporary file or the recovery file must go makes that step fail.
    struct Case {
        std::string name;
        std::string blocker;  // created as a non-empty directory in the recovery directory
        std::string logged;   // the Error line
    };
    const std::vector<Case> cases = {
        // The temporary file of a name with its own extension replaces only "json".
        {"crash.1", "crash.1.tmp",
         "Failed to write emergency data file: Is a directory (os error 21)"},
        {"blocked", "blocked.json",
         "Failed to finalize emergency data file: Is a directory (os error 21)"},
    };
    // Each blocker is non-empty, so neither a write nor a rename can replace it. The reply carries
    // the OS message, and the logged line says which step failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir() / c.blocker / "inside");
        auto r = save(c.name, json{{"k", 1}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(),
                  (json{{"type", "IoError"}, {"message", "Is a directory (os error 21)"}}));
        EXPECT_TRUE(logged(log::Level::Error, c.logged));
        // The blocker survives the failed save.
        EXPECT_TRUE(fs::is_directory(dir() / c.blocker / "inside"));
    }
    // A failed rename removes its temporary file.
    EXPECT_FALSE(fs::exists(dir() / "blocked.tmp"));
}

TEST_F(RecoveryTest, DirectoryCannotBeCreated) {
    // The data directory is a plain file: every command fails with the directory's message.
    fs::remove_all(h.paths.data_dir());
    // With a plain file in place of the data directory, creating recovery/ under it fails; load
    // and cleanup run into the same step as save.
    std::ofstream(h.paths.data_dir()) << "x";
    for (auto r : {save("a", 1), load("a"), cleanup()}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error()["type"], "IoError");
        // rfind(prefix, 0) returning 0 is a starts-with test.
        EXPECT_EQ(r.error()["message"].get<std::string>().rfind(
                      "Failed to create recovery directory: ", 0),
                  0u)
            << r.error();
    }
}

TEST_F(RecoveryTest, RejectedNamesAreLoggedEscaped) {
    // The name holds a newline followed by text shaped like a log prefix. It is refused, yet still
    // logged on one line with the newline written as backslash-n.
    auto r = save("x\n[2026-01-01][00:00:00][zorvik_lib][INFO] forged", 1);
    ASSERT_FALSE(r.has_value());
    // Reading logs directly needs log_mu, since the capture can run on other threads.
    std::lock_guard lock(log_mu);
    ASSERT_FALSE(logs.empty());
    for (const auto& l : logs) {
        EXPECT_EQ(l.message.find('\n'), std::string::npos) << l.message;
    }
    EXPECT_EQ(logs.front().message,
              "Saving emergency data to file: x\\n[2026-01-01][00:00:00][zorvik_lib][INFO] forged");
}

TEST_F(RecoveryTest, CleanupByAge) {
    // Cleanup measures age against the harness clock, which is set here.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    h.clock.set(now);
    // A file goes only when its mtime is strictly before cutoff: at-cutoff stays, cutoff - 1 goes.
    const std::int64_t cutoff = 1'800'000'000 - RECOVERY_MAX_AGE_SECS;

    // An empty directory yields a count of 0 and still logs completion.
    EXPECT_EQ(*cleanup(), json(0));  // empty directory
    EXPECT_TRUE(logged(log::Level::Info, "Cleanup complete. Removed 0 old recovery files"));

    struct Case {
        std::string file;
        std::int64_t mtime;
        bool removed;
    };
    // Three rows are removed: past-cutoff, long-ago and crash.1.json. Only a lower-case .json
    // extension qualifies, so the .tmp, upper-case, extensionless and dot files survive however
    // old.
    const std::vector<Case> cases = {
        {"at-cutoff.json", cutoff, false},
        {"past-cutoff.json", cutoff - 1, true},
        {"long-ago.json", 1000, true},
        {"fresh.json", cutoff + 1, false},
        {"leftover.tmp", 1000, false},  // failed saves' temporary files are never removed
        {"upper.JSON", 1000, false},    // the extension test is case-sensitive
        {"noext", 1000, false},
        {".json", 1000, false},  // a dot file has no extension
        {"crash.1.json", cutoff - 100, true},
    };
    for (const auto& c : cases) {
        std::ofstream(dir() / c.file) << "{}";
        touch(dir() / c.file, c.mtime);
    }
    // An old directory named like a recovery file passes the age and extension test but cannot be
    // removed. It is only warned about and not counted, and cleanup still succeeds.
    fs::create_directories(dir() / "old.json");
    touch(dir() / "old.json", 1000);

    auto r = cleanup();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, json(3));
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir() / c.file), !c.removed) << c.file;
        EXPECT_EQ(
            logged(log::Level::Info, "Removed old recovery file: " + (dir() / c.file).string()),
            c.removed)
            << c.file;
    }
    EXPECT_TRUE(fs::is_directory(dir() / "old.json"));
    EXPECT_TRUE(logged(log::Level::Warn,
                       "Failed to remove old recovery file: Is a directory (os error 21)"));
    EXPECT_TRUE(logged(log::Level::Info, "Cleanup complete. Removed 3 old recovery files"));
}

TEST_F(RecoveryTest, ConcurrentSavesToOneNameNeverMix) {
    // Large payloads make an unserialised write interleave; each save must land whole.
    constexpr int kWriters = 6;
    std::vector<std::string> payloads;
    // Each payload repeats one distinct letter, so any mix of two saves would match none of them.
    for (int i = 0; i < kWriters; ++i)
        payloads.push_back(std::string(400000, static_cast<char>('a' + i)));
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> threads;
        // Calls the command functions directly, so the six saves run on these threads at the same
        // time.
        std::vector<std::expected<void, RecoveryError>> results(kWriters);
        for (int i = 0; i < kWriters; ++i) {
            threads.emplace_back(
                [&, i] { results[i] = save_emergency_data(h.ctx, "shared", payloads[i]); });
        }
        for (auto& t : threads) t.join();
        for (const auto& r : results) EXPECT_TRUE(r.has_value()) << r.error().message;
        auto back = load_emergency_data(h.ctx, "shared");
        ASSERT_TRUE(back.has_value());
        // The loaded text must equal one whole payload; which writer wins does not matter.
        EXPECT_NE(std::find(payloads.begin(), payloads.end(), back->get<std::string>()),
                  payloads.end());
    }
}

}  // namespace
}  // namespace zorvik

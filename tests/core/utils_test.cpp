/*
 * Unit tests for shared helpers: name tables, lossy UTF-8 repair, quoting styles, base64 checked
 * against GLib, number and RFC 3339 parsing, strict and bounded JSON, directory listing, atomic
 * writes, bounded file reads, private directories, logging, child processes, line splitting and
 * PATH building. Directory listing is driven through a replaceable read function, so read failures
 * can be placed at chosen calls using a global counter. Tests that change PATH, HOME or other
 * environment variables do so in the process itself. The log tests reinitialise the global logger
 * and reset it with an empty configuration afterwards.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "service/tool_paths.hpp"
#include "support/support.hpp"
#include "types/deploy.hpp"
#include "types/project.hpp"
#include "types/window_shortcut.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/name_table.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik {
namespace {

// Each table reads back every name it writes, and nothing else.
template <typename E, std::size_t N>
void expect_round_trip(const NameTable<E, N>& table) {
    // For each entry, name and value must map to each other exactly. Adding a trailing space makes
    // the name unknown, so lookups neither trim nor match prefixes.
    for (const auto& entry : table) {
        EXPECT_EQ(to_name(table, entry.value), entry.name);
        EXPECT_EQ(from_name(table, entry.name), entry.value);
        EXPECT_FALSE(from_name(table, std::string(entry.name) + " "));
    }
    // The empty name matches no entry in any table.
    EXPECT_FALSE(from_name(table, ""));
}

TEST(NameTable, EveryTableReadsBackWhatItWrites) {
    expect_round_trip(kAgentTemplateNames);
    expect_round_trip(kDeployKindNames);
    expect_round_trip(kDeployStatusNames);
    expect_round_trip(kWindowShortcutNames);
    // Two values sharing one name must fail names_unique at compile time, so a static_assert can
    // catch a duplicate in a real table.
    constexpr NameTable<int, 2> kRepeated{{{1, "a"}, {2, "a"}}};
    static_assert(!names_unique(kRepeated));
    // Each name is wrapped in the given quote and the names are joined with a comma and a space,
    // in table order.
    EXPECT_EQ(quoted_names(kDeployKindNames, "`"), "`managed`, `own`");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceAndKeepsValidText) {
    struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    // On failure the raw input is printed, so a mismatch shows which bytes were involved.
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(QuoteEscaped, EachStyleWritesControlCharactersInItsOwnNotation) {
    struct Case {
        std::string in, debug, toml;
    };
    // The two styles agree on quotes, backslashes, tab, newline and return. They differ for other
    // control bytes: Debug uses \0 and braced hex, while Toml uses \b, \f and four-digit uppercase
    // hex. Bytes from 0x80 upward pass through unescaped in both, even when they are not valid
    // UTF-8.
    for (const auto& c : std::vector<Case>{
             {"", R"("")", R"("")"},
             {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
             {"\t\n\r", R"("\t\n\r")", R"("\t\n\r")"},
             {std::string("\0", 1), R"("\0")", R"("\u0000")"},
             {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")"},
             {"\x1b\x7f", R"("\u{1b}\u{7f}")", R"("\u001B\u007F")"},
             {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xFF\"", "\"caf\xC3\xA9 \xFF\""},
         }) {
        EXPECT_EQ(quote_escaped(c.in, QuoteStyle::Debug), c.debug) << c.in;
        EXPECT_EQ(quote_escaped(c.in, QuoteStyle::Toml), c.toml) << c.in;
    }
}

TEST(Base64, EncodeMatchesGLibForEveryLengthAndByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Every length from 0 to 256 is tried, so each remainder modulo 3, and with it each padding
    // case, is compared against GLib.
    for (std::size_t len = 0; len <= all.size(); ++len) {
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            // Starting at offsets 1 and 2 shifts which byte lands in which position of a
            // three-byte group. The skip keeps each slice inside the 256-byte buffer.
            if (from + len > all.size()) continue;
            std::string_view piece = std::string_view(all).substr(from, len);
            // GLib returns a newly allocated string that has to be released with g_free.
            gchar* want = g_base64_encode(reinterpret_cast<const guchar*>(piece.data()), len);
            ASSERT_EQ(base64_encode(piece), want) << "length " << len << " from " << from;
            g_free(want);
        }
    }
}

TEST(ParseNumbers, AcceptsSignsTheHelpersAllow) {
    // A leading plus is accepted. A minus, 4294967296 (one past the largest 32-bit unsigned value)
    // and an embedded space are each refused.
    EXPECT_EQ(parse_u32("+12"), 12u);
    EXPECT_FALSE(parse_u32("-1"));
    EXPECT_FALSE(parse_u32("4294967296"));
    EXPECT_FALSE(parse_u32("1 2"));
    EXPECT_EQ(parse_i32("-5"), -5);
    // 2147483648 is one past the largest signed 32-bit value.
    EXPECT_FALSE(parse_i32("2147483648"));
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
    auto a = parse_rfc3339("2026-01-02T03:04:05Z");
    auto b = parse_rfc3339("2026-01-02T05:04:05.5+02:00");
    ASSERT_TRUE(a && b);
    // b is 05:04:05.5 at +02:00, which is 03:04:05.5 UTC, so it lies 500 ms after a. Offsets and
    // fractions are both applied.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count(), 500);
    // Month 13 is refused even though the text is well formed.
    EXPECT_FALSE(parse_rfc3339("2026-13-02T03:04:05Z"));
    EXPECT_FALSE(parse_rfc3339("yesterday"));
    // Whatever rfc3339_now produces must parse back.
    EXPECT_TRUE(parse_rfc3339(rfc3339_now()));
}

// The clock's nanosecond count ends in 2262: dates beyond it keep their order instead of
// wrapping, so a session that expires in 9999 is never taken as expired.
TEST(Rfc3339, DatesBeyondTheClocksRangeKeepTheirOrder) {
    auto now = std::chrono::system_clock::now();
    auto far = parse_rfc3339("9999-12-31T23:59:59.999999999Z");
    // The +14:00 offset only moves this back to 10:00 UTC on the last day of 2262, which is still
    // past the clock's end.
    auto late = parse_rfc3339("2263-01-01T00:00:00+14:00");
    auto early = parse_rfc3339("0001-01-01T00:00:00-12:00");
    ASSERT_TRUE(far && late && early);
    EXPECT_GT(*far, now);
    EXPECT_GT(*late, now);
    EXPECT_LT(*early, now);
    EXPECT_LT(*parse_rfc3339("2262-04-11T23:47:15Z"), *far);  // the last whole second in range
}

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepth) {
    // The same key in two different objects is allowed; only a repeat within one object is
    // refused.
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
    EXPECT_FALSE(parse_json_strict(R"({"x":{"a":1,"a":2}})"));
    EXPECT_FALSE(parse_json_strict(""));
    // An invalid byte inside a string is written as the same replacement sequence that utf8_lossy
    // produces, rather than failing the dump.
    EXPECT_EQ(dump_json(json("\xFF")), "\"\xEF\xBF\xBD\"");
}

// Depth n gives n opening brackets then n closing ones; for example, 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Containers deeper than the limit stop the parse, at the limit and in objects alike.
TEST(StrictJson, RefusesNestingPastItsLimit) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t max_depth;
        bool ok;
    };
    std::string objects_17;
    // Seventeen objects nested through the key a, with 1 in the centre. The case expects this to
    // exceed kRecordJsonDepth, so objects count toward depth the same way arrays do.
    for (int i = 0; i < 17; ++i) objects_17 += R"({"a":)";
    objects_17 += "1" + std::string(17, '}');
    const Case cases[] = {
        {"arrays at the record limit", nested_arrays(kRecordJsonDepth), kRecordJsonDepth, true},
        {"arrays one past the record limit", nested_arrays(kRecordJsonDepth + 1), kRecordJsonDepth,
         false},
        {"objects one past the record limit", objects_17, kRecordJsonDepth, false},
        {"arrays at the free limit", nested_arrays(kFreeJsonDepth), kFreeJsonDepth, true},
        {"arrays one past the free limit", nested_arrays(kFreeJsonDepth + 1), kFreeJsonDepth,
         false},
        {"an unterminated deep text", std::string(100000, '['), kFreeJsonDepth, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text, c.max_depth);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.what;
        // For long texts the refusal must come from the depth check. Otherwise the 100000 unclosed
        // brackets could instead fail by running out of input.
        if (!c.ok && c.text.size() > 1000) {
            EXPECT_NE(parsed.error().find("nesting too deep"), std::string::npos);
        }
        // The order-keeping parser must give the same verdict as parse_json_strict on every case.
        EXPECT_EQ(parse_ordered_json_strict(c.text, c.max_depth).has_value(), c.ok) << c.what;
    }
}

// The bounded writer writes exactly what dump_json writes, and nothing once past the limit.
TEST(BoundedDump, MatchesTheFullTextAndStopsAtTheLimit) {
    // Covers null, a string with an invalid byte, both empty containers, and a nested mix of
    // arrays, objects and numbers.
    const json values[] = {json(nullptr), json("caf\xC3\xA9 \xFF"), json::array(), json::object(),
                           json::parse(R"({"b":[1,{"c":[]},"x"],"a":{"d":null,"e":2.5}})")};
    for (const auto& v : values) {
        for (int indent : {-1, 2}) {
            std::string full = dump_json(v, indent);
            // A limit equal to the full length gives the full text, and one byte less gives
            // nullopt. The bound is inclusive, and nothing partial is ever returned.
            EXPECT_EQ(dump_json_bounded(v, indent, full.size()), full) << full;
            EXPECT_EQ(dump_json_bounded(v, indent, full.size() - 1), std::nullopt) << full;
        }
    }
}

// A listing goes on past an entry it cannot read, and ends on a stream that only fails.
int g_reads = 0;
// Calls 1 and 3 (the second and fourth) fail with EIO; every other call goes to readdir. The case
// expects all six files plus two errors, so a failed read is reported and the listing continues.
struct dirent* fails_second_and_fourth(DIR* d) {
    int n = g_reads++;
    if (n == 1 || n == 3) {
        errno = EIO;
        return nullptr;
    }
    return ::readdir(d);
}
// Every call fails. The case expects exactly 8 errors and no names, so list_dir ends after a fixed
// number of failed reads instead of looping.
struct dirent* always_fails(DIR*) {
    ++g_reads;
    errno = EIO;
    return nullptr;
}

TEST(ListDir, GoesOnPastAFailedReadAndEndsOnAStreamThatOnlyFails) {
    test::TempPaths paths;
    const fs::path dir = paths.root() / "listed";
    fs::create_directories(dir);
    std::vector<std::string> want;
    for (int i = 0; i < 6; ++i) {
        want.push_back("f" + std::to_string(i));
        std::ofstream(dir / want.back());
    }
    struct Case {
        const char* what;
        ReadDirFn read;
        std::vector<std::string> names;
        std::size_t errors;
    };
    const Case cases[] = {
        {"system reader", ::readdir, want, 0},
        {"two failed reads", fails_second_and_fourth, want, 2},
        {"nothing but failures", always_fails, {}, 8},
    };
    for (const auto& c : cases) {
        g_reads = 0;
        std::vector<std::string> names, errors;
        auto listed = list_dir(
            dir, [&](const std::string& n) { names.push_back(n); },
            [&](const std::string& e) { errors.push_back(e); }, c.read);
        ASSERT_TRUE(listed) << c.what;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(errors.size(), c.errors) << c.what;
        // Each reported error is the text os_error gives for EIO.
        for (const auto& e : errors) EXPECT_EQ(e, os_error(EIO)) << c.what;
    }
    // A missing directory fails the call itself instead of reporting through the error callback.
    EXPECT_FALSE(list_dir(
        paths.root() / "missing", [](const std::string&) {}, [](const std::string&) {}));
}

TEST(AtomicWrite, ReplacesWholeFileAndHonoursMode) {
    test::TempPaths paths;
    fs::path file = paths.root() / "state.json";
    // The first write names its own temporary path. The second chooses a unique one and applies
    // mode 0600, which the later stat checks on the replaced file.
    ASSERT_TRUE(write_file_atomic(file, temp_sibling(file), "one"));
    ASSERT_TRUE(write_file_atomic_unique(file, "two", 0600));
    EXPECT_EQ(*read_file(file), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temp_sibling(file)));
    auto failed = write_file_atomic(paths.root() / "missing" / "x.json",
                                    paths.root() / "missing" / "x.tmp", "x");
    // With the parent directory missing, the failure is reported at the Write step.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().step, WriteStep::Write);
}

// What stands where a state file goes: a regular file (or a link to one) reads whole; a FIFO
// with no writer, a device or a directory is refused at once; a file past the bound is refused.
TEST(ReadFile, ReadsRegularFilesAndRefusesOddOnesWithoutWaitingOrReadingWithoutEnd) {
    test::TempPaths paths;
    const fs::path dir = paths.root();
    ASSERT_TRUE(write_file_atomic(dir / "state.json", dir / "state.tmp", "{\"a\":1}"));
    fs::create_symlink(dir / "state.json", dir / "link.json");
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_directory(dir / "dir.json");
    fs::create_symlink(dir / "missing" / "x", dir / "dangling.json");
    struct Case {
        const char* name;
        std::size_t max;
        std::string want;  // the text, or the error when `ok` is false
        bool ok;
    };
    const std::vector<Case> cases = {
        {"state.json", kMaxReadFileBytes, "{\"a\":1}", true},
        {"link.json", kMaxReadFileBytes, "{\"a\":1}", true},
        {"state.json", 7, "{\"a\":1}", true},
        {"state.json", 6, "larger than 6 bytes", false},
        {"fifo.json", kMaxReadFileBytes, "not a regular file", false},
        {"zero.json", kMaxReadFileBytes, "not a regular file", false},
        {"dir.json", kMaxReadFileBytes, "not a regular file", false},
        {"dangling.json", kMaxReadFileBytes, os_error(ENOENT), false},
    };
    for (const auto& c : cases) {
        auto got = read_file(dir / c.name, c.max);
        ASSERT_EQ(got.has_value(), c.ok) << c.name << " " << c.max;
        EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.name << " " << c.max;
    }
    // A kernel file is sized 0 and grows as it is read: still bounded.
    EXPECT_EQ(read_file("/proc/self/status", 16).error(), "larger than 16 bytes");
    // The default limit is large enough for this kernel file.
    EXPECT_TRUE(read_file("/proc/self/status").has_value());
}

// A data directory that cannot be made says what stands in its way.
TEST(PrivateDirs, AreMadeOwnerOnlyOrSayWhatIsInTheirPlace) {
    test::TempPaths paths;
    const fs::path dir = paths.root();
    ASSERT_TRUE(create_private_dirs(dir / "a" / "b"));
    // Only the owner read, write and execute bits remain.
    EXPECT_EQ(fs::status(dir / "a" / "b").permissions() & fs::perms::all, fs::perms::owner_all);
    // Creating a private directory that already exists succeeds.
    EXPECT_TRUE(create_private_dirs(dir / "a" / "b"));
    ASSERT_TRUE(write_file_atomic(dir / "file", dir / "file.tmp", "x"));
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_EQ(create_private_dirs(dir / "file").error(),
              "something that is no directory is in its place");
    EXPECT_EQ(create_private_dirs(dir / "dangling").error(),
              "a link to no directory is in its place");
    // A path running through a regular file gets the same message as the file itself.
    EXPECT_EQ(create_private_dirs(dir / "file" / "below").error(),
              "something that is no directory is in its place");
}

TEST(LogLine, HasBracketedDateTimeTargetAndLevel) {
    auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                std::chrono::minutes{6} + std::chrono::seconds{7};
    // The date and the time are each bracketed, followed by the bracketed target and upper-case
    // level, then the message after one space.
    EXPECT_EQ(log::format_line(when, "zorvik_lib", log::Level::Info, "Application starting up"),
              "[2026-03-04][05:06:07][zorvik_lib][INFO] Application starting up");
}

TEST(LogFile, BeginsAgainPastTheLimitKeepingOneFile) {
    test::TempPaths paths;
    fs::path file = paths.log_dir() / "zorvik.log";
    log::init({file, 200, false});
    for (int i = 0; i < 20; ++i) log::info("zorvik_lib", "line {}", i);
    // Re-initialising with an empty configuration releases the file before its size and contents
    // are checked.
    log::init({});
    // Twenty lines far exceed 200 bytes, yet the file stays within twice the limit. It begins
    // again rather than growing, no second file is kept, and the last line is present.
    EXPECT_LE(fs::file_size(file), 400u);
    int files = 0;
    for (auto& e : fs::directory_iterator(paths.log_dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_NE(read_file(file)->find("line 19"), std::string::npos);
}

TEST(Spawn, ResetsSignalsAndKeepsDescriptorsFromTheChild) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // deliberately not close-on-exec
    SpawnOptions o;
    // The child counts its own open descriptors and prints its blocked and ignored signal masks.
    // The two pipe ends must not appear in the count.
    o.argv = {"sh", "-c", "ls /proc/self/fd | wc -l; grep -E '^(SigBlk|SigIgn)' /proc/self/status"};
    auto out = run_capture(o);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success());
    // 0, 1, 2 and the directory fd of ls.
    EXPECT_EQ(trim(out->out.substr(0, out->out.find('\n'))), "4");
    EXPECT_NE(out->out.find("SigBlk:\t0000000000000000"), std::string::npos) << out->out;
    // Standard signals (1-31) are back to their defaults; the C library keeps its own above.
    auto ign = out->out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // Reads the sixteen hex digits after the tab. The low 31 bits stand for signals 1 to 31 and
    // must all be clear.
    EXPECT_EQ(std::stoull(out->out.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffull, 0u)
        << out->out;
}

// set_for_app_only changes the value the app itself sees. Children spawned afterwards, with or
// without an explicit inherited Env, still get the value from launch, or nothing if there was none
// at launch.
TEST(Spawn, ChildrenKeepTheLaunchValuesOfWhatTheAppSetForItself) {
    struct Case {
        const char* key;
        const char* at_launch;  // nullptr: unset
        bool overwrite;
        const char* in_app;
    };
    const Case cases[] = {
        {"ZORVIK_TEST_APP_ONLY_NEW", nullptr, true, "app"},
        {"ZORVIK_TEST_APP_ONLY_REPLACED", "user", true, "app"},
        {"ZORVIK_TEST_APP_ONLY_KEPT", "user", false, "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.at_launch) ::setenv(c.key, c.at_launch, 1);
        set_for_app_only(c.key, "app", c.overwrite);
        EXPECT_STREQ(std::getenv(c.key), c.in_app);
        std::string launch = c.at_launch ? c.at_launch : "unset";
        for (bool explicit_env : {false, true}) {
            SpawnOptions o;
            // Doubled braces are literal braces for fmt, so the shell runs printf on ${KEY-unset},
            // which prints unset when the variable is absent.
            o.argv = {"sh", "-c", fmt::format("printf %s \"${{{}-unset}}\"", c.key)};
            if (explicit_env) o.env = Env::inherit().set("ZORVIK_TEST_OTHER", "1");
            auto out = run_capture(o);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->out, launch) << (explicit_env ? "given Env::inherit()" : "no env given");
        }
    }
}

TEST(Spawn, ReadsBothPipesWithoutDeadlockAndReportsMissingPrograms) {
    SpawnOptions o;
    // 300000 bytes on stderr is more than a default pipe buffer holds, and it comes before
    // anything on stdout. Unless both pipes are drained together, the child would block and the
    // call would hang.
    o.argv = {"sh", "-c", "head -c 300000 /dev/zero >&2; echo done"};
    auto out = run_capture(o);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->err.size(), 300000u);
    EXPECT_EQ(out->out, "done\n");
    SpawnOptions missing;
    missing.argv = {"zorvik-no-such-program"};
    // A program that cannot be found fails the call itself rather than yielding a failed exit
    // status.
    EXPECT_FALSE(run_capture(missing));
}

TEST(ChildWaitFor, GivesNothingWhileTheChildRunsAndItsStatusOnceItEnds) {
    // The child ends only when its stdin closes, so the first wait cannot see it end.
    SpawnOptions o;
    o.argv = {"sh", "-c", "read line; exit 3"};
    o.in = Stdio::Pipe;
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    auto child = spawn(o);
    ASSERT_TRUE(child) << child.error();
    // The child is blocked reading stdin, so a 20 ms wait returns nothing and leaves it unreaped.
    EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(20)).has_value());
    EXPECT_FALSE(child->reaped());
    // Resetting the stdin handle closes the pipe. read then sees end of input and the shell exits
    // with 3.
    child->stdin_fd().reset();
    auto status = child->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    EXPECT_TRUE(child->reaped());
    // Reaped: the kept status, at once.
    EXPECT_EQ(child->wait_for(std::chrono::milliseconds(0))->code, 3);
}

TEST(LineSplitter, SplitsAcrossChunksAndFlushesTheTail) {
    std::vector<std::string> lines;
    LineSplitter s([&](std::string l) { lines.push_back(std::move(l)); });
    s.feed("a\r\nb");
    s.feed("c\n\xFF\n");
    s.feed("tail");
    s.flush();
    // "\r\n" ends one line and the \r is dropped. "b" and "c" from separate feeds join into one
    // line, the invalid byte is replaced as in utf8_lossy, and flush emits the unterminated tail.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "\xEF\xBF\xBD", "tail"}));
}

// A stream without line ends is held only up to the bound: the line is cut there, the rest of
// it dropped, and the next line is whole again.
TEST(LineSplitter, CutsALineAtTheBoundAndDropsItsRest) {
    std::vector<std::string> lines;
    LineSplitter s([&](std::string l) { lines.push_back(std::move(l)); }, 4);
    // With bound 4: "abcd" fits exactly. "ab" and "cd" fill the next line, and "ef", "gh" and "ij"
    // are dropped until the newline. "xy" is whole, "123456" is cut to "1234", and flush gives
    // "tail".
    s.feed("abcd\nab");
    s.feed("cdef");
    s.feed("gh");
    s.feed("ij\nxy\n");
    s.feed("123456\n");
    s.feed("tail");
    s.flush();
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "abcd", "xy", "1234", "tail"}));
}

TEST(BuildPathEnv, PutsDirectoriesBeforeTheInheritedPath) {
    // PATH is saved so it can be restored after the unset and empty cases.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("PATH");
    // With PATH unset, a default list follows the given directories.
    EXPECT_EQ(build_path_env({"/t/go/bin", "/t/gopath/bin"}),
              "/t/go/bin:/t/gopath/bin:/usr/local/bin:/usr/bin:/bin");
    ::setenv("PATH", "", 1);
    // An empty PATH still gets the separator, leaving an empty last entry.
    EXPECT_EQ(build_path_env({"/a"}), "/a:");
    ::setenv("PATH", saved.c_str(), 1);
    test::TempPaths paths;
    paths.set_home(std::nullopt);
    // With no home, the path stays relative.
    EXPECT_EQ(claude_binary_path(paths), fs::path(".local/bin/claude"));
    Env env = Env::inherit().unset("HOME");
    set_home_env(env, paths);
    // With no home, set_home_env leaves HOME unset rather than setting it to something.
    EXPECT_FALSE(env.get("HOME"));
}

}  // namespace
}  // namespace zorvik

/*
 * Tests for the projects store, in two groups. The string-only tests check the exact text
 * serialize_projects_file writes, how loosely or strictly parse_projects_file reads, and how
 * format_created_at writes fractions of a second. The ProjectStoreFile tests use the fixture's
 * data directory, its settable clock h.clock and the helpers spit, slurp, run and store. They
 * drive load_projects, save_projects, ProjectStore::update and the list, create and cleanup
 * commands. They check that kept unknown members survive saves, that broken or odd files are
 * refused and left untouched, that concurrent updates lose nothing, and that the cached parse
 * notices outside edits.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fixture.hpp"
#include "utils/json_util.hpp"

namespace zorvik::test {
namespace {

// The variable exists only for the side effect of registering the environment, hence maybe_unused.
// release() hands the raw pointer to googletest, which takes ownership of registered environments.
const auto kEnv [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(std::make_unique<ProjectsEnvironment>().release());

// The name holds a quote and a newline so that serialization has to escape both. The other fields
// are fixed, so two samples differ only in id and port.
Project sample(std::string id, std::uint16_t port) {
    Project p;
    p.id = std::move(id);
    p.name = "My \"App\"\n";
    p.slug = "my-app";
    p.path = "/data/projects/my-app";
    p.port = port;
    p.template_ = AgentTemplate::Gemini;
    p.created_at = "2026-01-02T03:04:05.123+00:00";
    return p;
}

// The expected text pins the key order, the two-space indentation and the absence of a trailing
// newline. It also shows the rule for optionals: go_server_pid is written as null when absent,
// while deployed_slug, deployed_kind and template_version are left out entirely.
TEST(ProjectStoreForm, WritesKeysInOrderWithNullPidAndWithoutAbsentOptionals) {
    ProjectsFile f;
    f.next_port = 3102;
    f.projects.push_back(sample("a", 3100));
    Project full = sample("b", 3101);
    full.template_ = AgentTemplate::Codex;
    full.go_server_pid = 4242;
    full.deployed_slug = "site";
    full.deployed_kind = DeployKind::Own;
    full.template_version = 3;
    f.projects.push_back(full);

    EXPECT_EQ(serialize_projects_file(f),
              "{\n"
              "  \"projects\": [\n"
              "    {\n"
              "      \"id\": \"a\",\n"
              "      \"name\": \"My \\\"App\\\"\\n\",\n"
              "      \"slug\": \"my-app\",\n"
              "      \"path\": \"/data/projects/my-app\",\n"
              "      \"port\": 3100,\n"
              "      \"template\": \"gemini\",\n"
              "      \"go_server_pid\": null,\n"
              "      \"created_at\": \"2026-01-02T03:04:05.123+00:00\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"b\",\n"
              "      \"name\": \"My \\\"App\\\"\\n\",\n"
              "      \"slug\": \"my-app\",\n"
              "      \"path\": \"/data/projects/my-app\",\n"
              "      \"port\": 3101,\n"
              "      \"template\": \"codex\",\n"
              "      \"go_server_pid\": 4242,\n"
              "      \"deployed_slug\": \"site\",\n"
              "      \"deployed_kind\": \"own\",\n"
              "      \"template_version\": 3,\n"
              "      \"created_at\": \"2026-01-02T03:04:05.123+00:00\"\n"
              "    }\n"
              "  ],\n"
              "  \"next_port\": 3102\n"
              "}");
    // A default ProjectsFile has no projects and next_port 3100, the same starting port an absent
    // file yields below.
    EXPECT_EQ(serialize_projects_file(ProjectsFile{}),
              "{\n  \"projects\": [],\n  \"next_port\": 3100\n}");

    // The round trip needs parse to rebuild every field the writer emits, including the null pid,
    // so that operator== holds.
    auto back = parse_projects_file(serialize_projects_file(f));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, f);
}

// kGood is a project object without its closing brace, so that cases can append further members
// and then close it with "}".
const std::string kGood =
    R"({"id":"i","name":"n","slug":"s","path":"/p","port":3100,"template":"claude","created_at":"c")";

// next_port comes before projects here, the reverse of the written order, so every read through
// this helper also shows that key order is not enforced.
std::string file_with(const std::string& project_members) {
    return R"({"next_port": 3101, "projects": [)" + project_members + "]}";
}

TEST(ProjectStoreForm, ReadFormIsLaxInOrderAndOptionals) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::uint32_t> pid;
        std::optional<std::string> deployed;
        std::optional<std::uint32_t> version;
        // Only kind has a default, so the cases that expect no deploy kind can leave it out of
        // their braces.
        std::optional<DeployKind> kind = std::nullopt;
    };
    const Case cases[] = {
        {"all optionals absent", file_with(kGood + "}"), {}, {}, {}},
        {"optionals null",
         file_with(kGood + R"(,"go_server_pid":null,"deployed_slug":null,"template_version":null)"
                           R"(,"deployed_kind":null})"),
         {},
         {},
         {}},
        {"optionals set, largest pid",
         file_with(kGood + R"(,"go_server_pid":4294967295,"deployed_slug":"d","template_version":0)"
                           R"(,"deployed_kind":"managed"})"),
         4294967295u, "d", 0u, DeployKind::Managed},
        {"unknown keys and white space",
         "\n  " + file_with(kGood + R"(,"extra":{"x":[1,2]}})") + R"( )",
         {},
         {},
         {}},
        // A kind written by a later version reads as unknown, not as a broken file.
        {"unknown deploy kind",
         file_with(kGood + R"(,"deployed_slug":"d","deployed_kind":"x"})"),
         {},
         "d",
         {}},
        // Only the store's own keys must not repeat; a repeated ignored key is ignored too.
        {"repeated unknown keys",
         R"({"x": 1, "x": 2, "next_port": 3101, "projects": [)" + kGood +
             R"(,"extra":{"id":1,"id":2},"extra":3}]})",
         {},
         {},
         {}},
    };
    // Every case must parse to one Claude project with next_port 3101, and each optional must
    // match the expectation in its row.
    for (const auto& c : cases) {
        auto f = parse_projects_file(c.text);
        ASSERT_TRUE(f.has_value()) << c.what << ": " << f.error();
        ASSERT_EQ(f->projects.size(), 1u) << c.what;
        EXPECT_EQ(f->next_port, 3101) << c.what;
        EXPECT_EQ(f->projects[0].go_server_pid, c.pid) << c.what;
        EXPECT_EQ(f->projects[0].deployed_slug, c.deployed) << c.what;
        EXPECT_EQ(f->projects[0].deployed_kind, c.kind) << c.what;
        EXPECT_EQ(f->projects[0].template_version, c.version) << c.what;
        EXPECT_EQ(f->projects[0].template_, AgentTemplate::Claude) << c.what;
    }
    // Unknown keys are kept as read, a repeated one once with its last value.
    auto f = parse_projects_file(cases[3].text);
    // cases[3] is the "unknown keys and white space" row; its nested object must come back intact,
    // not flattened or dropped.
    EXPECT_EQ(f->projects[0].unknown_members, ordered_json::parse(R"({"extra":{"x":[1,2]}})"));
    // cases[5] repeats "x" at the top level and "extra" inside the project; for each, only the
    // last value (2 and 3) is kept.
    auto repeated = parse_projects_file(cases[5].text);
    EXPECT_EQ(repeated->unknown_members, ordered_json::parse(R"({"x":2})"));
    EXPECT_EQ(repeated->projects[0].unknown_members, ordered_json::parse(R"({"extra":3})"));
}

TEST(ProjectStoreForm, ReadFormRefusesWrongTypesRangesAndShapes) {
    // with_member adds one member to an otherwise valid project, so a refusal can only come from
    // that member.
    auto with_member = [](const std::string& member) {
        return file_with(kGood + "," + member + "}");
    };
    // replacing swaps the first occurrence of from in the closed kGood. For "3100" that occurrence
    // is the port value, since the file_with wrapper is added afterwards.
    auto replacing = [](const std::string& from, const std::string& to) {
        std::string g = kGood + "}";
        return file_with(g.replace(g.find(from), from.size(), to));
    };
    // These cover a missing or wrong top-level shape, ports outside 0..65535, 3100.0 refused
    // because a number with a fraction part is not an integer even when the fraction is zero, pids
    // outside the unsigned 32-bit range, repeated own keys and wrong member types.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"empty object", "{}"},
        {"no next_port", R"({"projects": []})"},
        {"no projects", R"({"next_port": 3100})"},
        {"projects not an array", R"({"projects": {}, "next_port": 3100})"},
        {"next_port too large", R"({"projects": [], "next_port": 65536})"},
        {"next_port negative", R"({"projects": [], "next_port": -1})"},
        {"trailing text", R"({"projects": [], "next_port": 3100} x)"},
        {"duplicate key", R"({"projects": [], "next_port": 3100, "next_port": 3101})"},
        {"duplicate key in a project", with_member(R"("slug":"other")")},
        {"duplicate optional key in a project",
         with_member(R"("go_server_pid":null,"go_server_pid":7)")},
        {"unknown template", replacing(R"("claude")", R"("copilot")")},
        {"template case", replacing(R"("claude")", R"("Claude")")},
        {"port 70000", replacing("3100", "70000")},
        {"port with fraction", replacing("3100", "3100.5")},
        {"port as float", replacing("3100", "3100.0")},
        {"port as text", replacing("3100", R"("3100")")},
        {"no created_at", replacing(R"(,"created_at":"c")", "")},
        {"id not a string", replacing(R"("id":"i")", R"("id":7)")},
        {"pid negative", with_member(R"("go_server_pid":-5)")},
        {"pid above 32 bits", with_member(R"("go_server_pid":4294967296)")},
        {"version as text", with_member(R"("template_version":"3")")},
        {"deployed_slug not text", with_member(R"("deployed_slug":false)")},
        {"project not an object", file_with("[]")},
    };
    // Parsing must fail for every row. Whether or how it reports an error is not checked here.
    for (const auto& [what, text] : cases) {
        EXPECT_FALSE(parse_projects_file(text).has_value()) << what << ": " << text;
    }
}

// An ignored key may hold nested values, but only so deep: the store is a small record.
TEST(ProjectStoreForm, NestingIsReadUpToTheLimitOnly) {
    // The brackets are the value of the unknown key x. Counting the enclosing object, the accepted
    // call nests kRecordJsonDepth levels and the refused call nests one more.
    auto with_extra = [](std::size_t arrays) {
        return R"({"projects": [], "next_port": 3100, "x": )" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE(parse_projects_file(with_extra(kRecordJsonDepth - 1)).has_value());
    auto past = parse_projects_file(with_extra(kRecordJsonDepth));
    ASSERT_FALSE(past.has_value());
    // The error text is checked so that the refusal is known to come from the depth limit and not
    // from some other parse failure.
    EXPECT_NE(past.error().find("nesting too deep"), std::string::npos) << past.error();
}

TEST(ProjectStoreForm, CreatedAtFractionDigits) {
    // A zero fraction is left out. Otherwise the digits are cut to 3, 6 or 9: 5,000,000 ns is a
    // whole number of milliseconds and gives .005, 120,000 ns needs six digits (.000120), and 1 ns
    // needs all nine.
    const std::tuple<std::int64_t, std::uint32_t, const char*> cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1765800000, 0, "2025-12-15T12:00:00+00:00"},
        {1765800000, 5'000'000, "2025-12-15T12:00:00.005+00:00"},
        {1765800000, 120'000, "2025-12-15T12:00:00.000120+00:00"},
        {1765800000, 123'456'789, "2025-12-15T12:00:00.123456789+00:00"},
        {1765800000, 1, "2025-12-15T12:00:00.000000001+00:00"},
    };
    for (const auto& [secs, nanos, want] : cases) EXPECT_EQ(format_created_at(secs, nanos), want);
}

class ProjectStoreFile : public ProjectsTest {
  protected:
    // The store's single file lives directly in the fixture's data directory; tests below create
    // or replace it there by hand.
    fs::path file() const { return h.paths.data_dir() / "projects.json"; }
};

// Reading alone must not create the file; only a save does. list_projects then answers an empty
// array instead of an error.
TEST_F(ProjectStoreFile, MissingFileIsTheEmptyStoreAndIsNotCreated) {
    auto f = load_projects(h.ctx);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->projects.empty());
    EXPECT_EQ(f->next_port, 3100);
    EXPECT_FALSE(fs::exists(file()));
    auto list = run("list_projects");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, json::array());
}

// The listing is answered as prepared text, which the bridge sends as it is; any other reader
// of the reply reads the projects themselves.
TEST_F(ProjectStoreFile, TheListingIsPreparedTextThatEveryReaderReadsAsTheProjects) {
    ProjectsFile f;
    f.projects = {sample("a", 3100), sample("b", 3101)};
    ASSERT_TRUE(save_projects(h.ctx, f).has_value());
    // call_reply returns the whole reply, so the test can look at how the reply is held and not
    // only at its value.
    auto reply = call_reply(d, "list_projects");
    ASSERT_TRUE(reply.has_value()) << reply.error().dump();
    const auto* prepared = std::get_if<PreparedJson>(&reply->form());
    ASSERT_NE(prepared, nullptr);
    // Read as JSON, the reply is exactly the project array, with no wrapper object.
    EXPECT_EQ(reply->to_json(), json(f.projects));
    // The prepared text must be what dump_json produces for that same value, so senders of the
    // text and readers of the value agree.
    EXPECT_EQ(dump_json(reply->to_json()), prepared->text());
}

TEST_F(ProjectStoreFile, UnreadableAndUnparsableFilesFailAndStayAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* prefix;
    };
    // The prefix tells the two kinds of failure apart: a file that cannot be read as text, and
    // text that is not a valid store.
    const Case cases[] = {
        {"directory", [&] { fs::create_directories(file()); }, "Failed to read projects file: "},
        {"not UTF-8",
         [&] { spit(file(), "{\"projects\": [], \"next_port\": 3100, \"x\": \"\xff\"}"); },
         "Failed to read projects file: "},
        {"empty", [&] { spit(file(), ""); }, "Failed to parse projects file: "},
        {"bad port",
         [&] { spit(file(), file_with(kGood.substr(0, kGood.size()) + R"(,"port":1})")); },
         "Failed to parse projects file: "},
    };
    // The projects directory is made once, before the loop; each case then changes only the store
    // file.
    fs::create_directories(h.paths.data_dir() / "projects");
    for (const auto& c : cases) {
        std::error_code ec;
        // The error_code form does not throw when nothing is there, and it removes whatever the
        // previous case left behind, file or directory.
        fs::remove_all(file(), ec);
        c.make();
        // A snapshot is taken only when there is a regular file to compare afterwards. The
        // directory case has nothing to read.
        auto before = fs::is_regular_file(file()) ? slurp(file()) : std::string();
        // Both commands read the store first, so both must fail with the same IoError and message
        // prefix.
        for (const char* cmd : {"list_projects", "cleanup_orphan_projects"}) {
            auto r = run(cmd);
            ASSERT_FALSE(r.has_value()) << c.what << " " << cmd;
            EXPECT_EQ(r.error()["type"], "IoError") << c.what;
            EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with(c.prefix))
                << c.what << r.error().dump();
        }
        // Creation also starts from the store, so it must fail, and it must not overwrite the bad
        // file with a fresh one.
        auto created = run("create_project", {{"name", "x"}, {"template", "claude"}});
        ASSERT_FALSE(created.has_value()) << c.what;
        if (fs::is_regular_file(file())) {
            EXPECT_EQ(slurp(file()), before) << c.what;
        }
    }
}

// 50 MB of "[" is refused at its seventeenth byte, not after gigabytes of nested arrays
// (bench_hostile_store measures the time and memory).
TEST_F(ProjectStoreFile, HostileNestingIsRefusedWithTheParseError) {
    fs::create_directories(h.paths.data_dir());
    // 50u << 20 is 52,428,800 bytes, all opening brackets.
    spit(file(), std::string(50u << 20, '['));
    auto r = run("list_projects");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()["type"], "IoError");
    EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with(
        "Failed to parse projects file: nesting too deep"))
        << r.error().dump();
}

// An odd file in the store's place is refused at once, neither waited on nor read without end,
// and a creation leaves it as it is.
TEST_F(ProjectStoreFile, AFifoADeviceOrADirectoryInItsPlaceIsRefusedAtOnce) {
    fs::create_directories(h.paths.data_dir());
    // The symlink resolves to a character device, the fifo would block an open for reading, and
    // the directory cannot be read as a file. All three are refused with the same message.
    const std::vector<std::pair<std::string, std::function<void()>>> odd = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
        {"device", [&] { fs::create_symlink("/dev/zero", file()); }},
        {"directory", [&] { fs::create_directory(file()); }},
    };
    for (const auto& [what, make] : odd) {
        make();
        // Creation is tried as well as listing, to show that a failed read keeps create_project
        // from writing a store in the odd file's place.
        for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
                 {"list_projects", json::object()},
                 {"create_project", {{"name", "Odd"}, {"template", "claude"}}}}) {
            auto r = run(name, args);
            ASSERT_FALSE(r.has_value()) << what << " " << name;
            EXPECT_EQ(r.error()["message"], "Failed to read projects file: not a regular file")
                << what << " " << name;
        }
        // The odd entry is still there and still not a regular file, so no save replaced it.
        EXPECT_FALSE(fs::is_regular_file(file())) << what;
        // fs::remove deletes the fifo, the link itself (not /dev/zero) or the empty directory,
        // ready for the next case.
        fs::remove(file());
    }
}

TEST_F(ProjectStoreFile, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    ProjectsFile f;
    f.projects.push_back(sample("a", 3100));
    ASSERT_TRUE(save_projects(h.ctx, f).has_value());
    f.projects.clear();
    f.next_port = 3101;
    // The second save has fewer projects, so any leftover bytes from the first, longer file would
    // make the comparison fail.
    ASSERT_TRUE(save_projects(h.ctx, f).has_value());
    EXPECT_EQ(slurp(file()), serialize_projects_file(f));
    std::vector<std::string> names;
    // Only projects.json may be left in the directory; anything the save writes along the way must
    // be gone once it returns.
    for (const auto& e : fs::directory_iterator(h.paths.data_dir()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"projects.json"});
}

// Members of a later build's (new keys, a deploy kind this build does not know, at the top
// level and in a project) are kept as they were read: every save writes them back unchanged
// after the record's own, and no reply shows them.
TEST_F(ProjectStoreFile, MembersOfALaterBuildSurviveEverySave) {
    // Besides nesting, the value holds a fraction and 2^64-1, a number above the signed 64-bit
    // range, both of which must be written back unchanged.
    const std::string later = R"({"tags":["a",{"b":null}],"ratio":1.5,"big":18446744073709551615})";
    // Project i carries an unknown deploy kind and unknown keys; project j has only its own
    // members; the top level has an extra "format" object.
    spit(file(), R"({"next_port": 3102, "format": {"since": 2}, "projects": [)" + kGood +
                     R"(,"deployed_slug":"shop","deployed_kind":"team","color":"teal","later":)" +
                     later + "}," + R"({"id":"j","name":"n","slug":"t","path":"/q","port":3101,)" +
                     R"("template":"codex","created_at":"c"}]})");
    // The creation and the update are two separate saves, so the kept members must survive being
    // loaded and saved again.
    auto created = run("create_project", {{"name", "Another"}, {"template", "claude"}});
    ASSERT_TRUE(created.has_value()) << created.error().dump();
    ASSERT_TRUE(
        ProjectStore::update(h.ctx, [](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            // find returns a pointer to the project with that id; the id "i" was written into the
            // file above.
            f.find("i")->name = "renamed";
            return true;
        }));

    ordered_json saved = ordered_json::parse(slurp(file()));
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    // The top-level kept member follows the record's own keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"projects", "next_port", "format"}));
    EXPECT_EQ(saved["format"], ordered_json::parse(R"({"since": 2})"));
    const ordered_json& kept = saved["projects"][0];
    keys.clear();
    for (auto it = kept.begin(); it != kept.end(); ++it) keys.push_back(it.key());
    // The record's own members in their order, then the kept ones in the parser's (by name).
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "slug", "path", "port", "template",
                                              "go_server_pid", "deployed_slug", "created_at",
                                              "color", "deployed_kind", "later"}));
    EXPECT_EQ(kept["name"], "renamed");
    EXPECT_EQ(kept["deployed_slug"], "shop");
    EXPECT_EQ(kept["deployed_kind"], "team");
    EXPECT_EQ(kept["color"], "teal");
    // The kept value is ordered_json, so both sides are parsed into plain json before the values
    // are compared.
    EXPECT_EQ(json::parse(kept["later"].dump()), json::parse(later));
    // Eight members is exactly the record's own keys with a null pid: id, name, slug, path, port,
    // template, go_server_pid and created_at.
    EXPECT_EQ(saved["projects"][1].size(), 8u) << "another record gets none of them";
    EXPECT_EQ(saved["projects"][2]["name"], "Another");
    EXPECT_FALSE(saved["projects"][2].contains("color"));

    auto list = run("list_projects");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((*list)[0]["deployed_slug"], "shop");
    for (const char* key : {"deployed_kind", "color", "later", "format"})
        EXPECT_FALSE((*list)[0].contains(key)) << key << " " << list->dump();
    // Nine members: project j's eight plus deployed_slug. The unknown kind and every kept member
    // stay out of the reply.
    EXPECT_EQ((*list)[0].size(), 9u) << list->dump();
}

TEST_F(ProjectStoreFile, OverlappingUpdatesLoseNoChange) {
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread reads next_port inside its callback and takes it as its new project's port.
        // Only a store that runs whole callbacks one at a time ends with 16 projects, next_port
        // 3116 and 16 different ports.
        threads.emplace_back([&, i] {
            auto r = ProjectStore::update(
                h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                    f.projects.push_back(sample("id-" + std::to_string(i), f.next_port));
                    f.next_port = static_cast<std::uint16_t>(f.next_port + 1);
                    return true;
                });
            EXPECT_TRUE(r.has_value());
        });
    }
    for (auto& t : threads) t.join();
    // store() reads the saved store back, so the counts below are checked on what was written.
    auto f = store();
    ASSERT_EQ(f.projects.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(f.next_port, 3100 + kThreads);
    std::set<std::uint16_t> ports;
    for (const auto& p : f.projects) ports.insert(p.port);
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(ProjectStoreFile, UpdateThatFailsOrDeclinesSavesNothing) {
    // A callback that returns false makes update succeed without saving, so no file appears.
    ASSERT_TRUE(ProjectStore::update(
        h.ctx, [](ProjectsFile&) -> std::expected<bool, ProjectError> { return false; }));
    EXPECT_FALSE(fs::exists(file()));
    // The callback changes next_port and then fails. The error reaches the caller unchanged and
    // the change is dropped; there is still no file.
    auto r = ProjectStore::update(h.ctx, [](ProjectsFile& f) -> std::expected<bool, ProjectError> {
        f.next_port = 9;
        return std::unexpected(ProjectError{ProjectError::NotFound, "gone"});
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "gone");
    EXPECT_FALSE(fs::exists(file()));
}

// The parsed store is kept between calls; every way another program can change the file must
// still reach the next call, also an edit that keeps the size and puts the times back.
TEST_F(ProjectStoreFile, OutsideEditsAreSeenByTheNextCall) {
    // "aaaa" and "bbbb" have the same length, so an edit between them keeps the file size
    // unchanged.
    auto store_named = [](const std::string& name) {
        ProjectsFile f;
        f.projects.push_back(sample("a", 3100));
        f.projects.back().name = name;
        f.next_port = 3101;
        return serialize_projects_file(f);
    };
    // On failure the reply or error is returned in angle brackets, so that a mismatch shows the
    // actual output in the assertion message.
    auto listed_name = [&]() -> std::string {
        auto list = run("list_projects");
        if (!list || list->size() != 1)
            return "<" + (list ? list->dump() : list.error().dump()) + ">";
        return (*list)[0]["name"].get<std::string>();
    };
    // The status change time is kept, because utimensat can put back the access and modification
    // times but not this one.
    auto ctime_of = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file().c_str(), &st), 0);
        return st.st_ctim;
    };
    auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    // The context's clock reads `ahead` past the file's last change. A whole file-time tick
    // ahead, the next call keeps its parse; the file system's own clock is first let pass the
    // file's change time, so that the edit carries a later one, as it would by then.
    auto read_at = [&](std::chrono::nanoseconds ahead) {
        const auto changed = ns(ctime_of());
        if (ahead > std::chrono::nanoseconds(0)) {
            const fs::path probe = h.paths.data_dir() / "probe";
            // The probe is rewritten until its change time passes the store's, so the file
            // system's clock has moved on before any edit.
            for (;;) {
                spit(probe, "x");
                struct stat st {};
                ASSERT_EQ(::stat(probe.c_str(), &st), 0);
                if (ns(st.st_ctim) > changed) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            fs::remove(probe);
        }
        // The fake clock is set relative to the file's change time, not to the real time: with 3 s
        // added, the read counts as well after the last change.
        h.clock.set(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(changed) + ahead)));
    };
    auto put_times_back = [&](const struct stat& before) {
        // Index 0 is the access time and 1 the modification time; flag 0 follows symlinks.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        bool settled_first;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"rewritten in place, same size, times put back", true,
         [&] {
             struct stat before {};
             ::stat(file().c_str(), &before);
             std::ofstream(file(), std::ios::trunc) << store_named("bbbb");
             put_times_back(before);
         }},
        {"renamed over, same size, times put back", true,
         [&] {
             struct stat before {};
             ::stat(file().c_str(), &before);
             spit(h.paths.data_dir() / "other.json", store_named("bbbb"));
             fs::rename(h.paths.data_dir() / "other.json", file());
             put_times_back(before);
         }},
        {"rewritten in place, same size, right after the read", false,
         [&] { std::ofstream(file(), std::ios::trunc) << store_named("bbbb"); }},
        {"saved by the app", false,
         [&] {
             auto f = parse_projects_file(store_named("bbbb"));
             ASSERT_TRUE(f.has_value());
             ASSERT_TRUE(save_projects(h.ctx, *f).has_value());
         }},
    };
    fs::create_directories(h.paths.data_dir());
    for (const auto& c : cases) {
        spit(file(), store_named("aaaa"));
        // Zero means no probe wait and a clock equal to the file's change time; three seconds
        // settles the file before it is read.
        read_at(c.settled_first ? std::chrono::seconds(3) : std::chrono::nanoseconds(0));
        // This first listing parses "aaaa" and caches it; the edit then has to make that cache
        // stale.
        ASSERT_EQ(listed_name(), "aaaa") << c.what;
        c.edit();
        EXPECT_EQ(listed_name(), "bbbb") << c.what;
        // load_projects is checked on its own too, so both it and the command path see the edit.
        auto loaded = load_projects(h.ctx);
        ASSERT_TRUE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded->projects.at(0).name, "bbbb") << c.what;
    }
    // Once the file is gone, a cached parse must not survive it: the listing goes back to the
    // empty store.
    fs::remove(file());
    EXPECT_EQ(run("list_projects").value(), json::array());
}

}  // namespace
}  // namespace zorvik::test

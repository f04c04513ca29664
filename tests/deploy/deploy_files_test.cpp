/*
 * Unit tests for the deploy helpers: the fixed .ko.yaml and fly.toml texts, TOML and shell
 * quoting, the build-then-deploy script, the registry credential, app-name rules, and the writers
 * that place .ko.yaml, fly.toml and a private Docker config. Pure text functions are compared
 * against literal expected output. Shell quoting is checked by running each quoted value through
 * sh and comparing what printf prints. The file tests use DeployFileWrites, whose project
 * directory sits under a fresh temporary root.
 */
#include <glib.h>
#include <sys/stat.h>

#include "deploy_fixture.hpp"
#include "utils/process.hpp"

namespace zorvik::test {
namespace {

// The registry host is spliced in front of the distroless image path; every other line is
// constant.
TEST(DeployFiles, KoYamlIsTheFixedSixLines) {
    EXPECT_EQ(deploy::ko_yaml_text("cgr.dev"),
              "defaultBaseImage: cgr.dev/distroless/static-debian12:nonroot\n"
              "builds:\n"
              "  - id: .\n"
              "    flags:\n"
              "      - -tags\n"
              "      - prod\n");
}

TEST(DeployFiles, FlyTomlWithoutAndWithVolume) {
    const std::string base =
        "app = \"zorvik-site\"\n"
        "primary_region = \"iad\"\n"
        "\n"
        "[env]\n"
        "  PORT = \"8080\"\n"
        "\n"
        "[http_service]\n"
        "  internal_port = 8080\n"
        "  force_https = true\n"
        "  auto_start_machines = true\n"
        "  auto_stop_machines = \"suspend\"\n"
        "  min_machines_running = 1\n"
        "\n"
        "[[vm]]\n"
        "  size = \"shared-cpu-1x\"\n"
        "  memory = \"256mb\"\n";
    EXPECT_EQ(deploy::fly_toml_text("zorvik-site", std::nullopt), base);
    // A volume id appends a [mounts] section after a blank line, mapping that volume to
    // /home/coder/persist; without one the text ends at the [[vm]] block.
    EXPECT_EQ(deploy::fly_toml_text("zorvik-site", std::string("vol_1")),
              base + "\n[mounts]\n  source = \"vol_1\"\n  destination = \"/home/coder/persist\"\n");
}

TEST(DeployFiles, TomlStringsAreEscaped) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"plain", R"("plain")"},
                                           {"a\"b", R"("a\"b")"},
                                           {"a\\b", R"("a\\b")"},
                                           {"a\nb\tc", R"("a\nb\tc")"},
                                           {std::string("x\x01\x7f", 3), R"("x\u0001\u007F")"},
                                           {"café", "\"café\""}}) {
        EXPECT_EQ(deploy::toml_string(c.in), c.out) << c.in;
    }
    // An injected line cannot add a key of its own.
    std::string toml = deploy::fly_toml_text("x\"\n[evil]\nkey = \"1", std::nullopt);
    EXPECT_EQ(toml.find("\n[evil]"), std::string::npos);
}

TEST(DeployFiles, ShellQuotedValuesReachTheCommandLiterally) {
    // Each quoted value runs inside sh -c under printf '%s', so the test passes only if the shell
    // expands nothing: substitutions, variables, globs, quotes, whitespace, newlines and a leading
    // dash must all come out as the literal bytes.
    for (std::string value :
         {"plain", "it's", "$(touch pwned) `id` $HOME", "a b\tc", "new\nline", "'", "--x", "*"}) {
        auto quoted = deploy::shell_quote(value);
        ASSERT_TRUE(quoted) << value;
        SpawnOptions opts;
        opts.argv = {"sh", "-c", "printf '%s' " + *quoted};
        auto run = run_capture(std::move(opts));
        ASSERT_TRUE(run);
        EXPECT_EQ(run->out, value);
    }
    // A NUL byte cannot travel in a C-string argument, so quoting refuses it with a ServerError
    // instead of returning a truncated value.
    auto refused = deploy::shell_quote(std::string("a\0b", 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DeployError::ServerError);
}

TEST(DeployFiles, ScriptBuildsThenDeploys) {
    // Passing true adds --ha=false to the deploy line; set -e makes the shell stop if the ko build
    // line fails, so flyctl never runs after a failed build.
    auto with_ha = deploy::deploy_script("/t/ko/ko", "/h/.fly/bin/flyctl",
                                         "registry.fly.io/app:latest", "app", true);
    ASSERT_TRUE(with_ha);
    EXPECT_EQ(*with_ha,
              "set -e\n"
              "echo '==> Building image with ko...'\n"
              "'/t/ko/ko' build --bare -t latest .\n"
              "echo '==> Deploying to Fly.io...'\n"
              "'/h/.fly/bin/flyctl' deploy --ha=false --image 'registry.fly.io/app:latest' --app "
              "'app'\n");
    auto without = deploy::deploy_script("/k", "/f", "i", "a", false);
    ASSERT_TRUE(without);
    // With false the deploy line carries no --ha flag, and every path and name is still
    // single-quoted.
    EXPECT_NE(without->find("'/f' deploy --image 'i' --app 'a'\n"), std::string::npos);
    EXPECT_EQ(without->find("--ha"), std::string::npos);
}

TEST(DeployFiles, RegistryCredentialIsBase64OfXColonToken) {
    for (std::string token : {"", "a", "abc", "abcd", "tok-123456789", "ünï"}) {
        std::string cred = deploy::registry_credential(token);
        // The credential is base64 of "x:" plus the token, so its length is 4 * ceil((n + 2) / 3):
        // "abc" gives 4 * (7 / 3) = 8, the empty token 4, and the five UTF-8 bytes of "ünï" 12.
        EXPECT_EQ(cred.size(), 4 * ((token.size() + 2 + 2) / 3)) << token;
        gsize len = 0;
        // g_base64_decode hands back a g_malloc'd buffer, hence the g_free deleter.
        std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(cred.c_str(), &len),
                                                           &g_free);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.get()), len), "x:" + token);
    }
    EXPECT_EQ(deploy::registry_credential("abc").size(), 8u);
}

TEST(DeployFiles, AppNamesAreNormalised) {
    struct Case {
        std::string in, out;
    };
    // Letters are lower-cased, non-ASCII ones too, and non-ASCII digits are kept; each other
    // character becomes one hyphen without collapsing runs (a__b gives a--b), then leading and
    // trailing hyphens are trimmed, so pure punctuation ends empty.
    for (const auto& c : std::vector<Case>{{"My App!", "my-app"},
                                           {"  Hello World  ", "hello-world"},
                                           {"a__b", "a--b"},
                                           {"Café", "café"},
                                           {"ÅSA-٣", "åsa-٣"},
                                           {"--x--", "x"},
                                           {"!!! ", ""}}) {
        EXPECT_EQ(deploy::normalize_app_name(c.in), c.out) << c.in;
    }
}

TEST(DeployFiles, FlyAppNamesThatLookLikeOptionsAreRefused) {
    EXPECT_TRUE(deploy::check_fly_app_name("my-app"));
    // An empty name or one starting with a dash is refused so it cannot be read as a flyctl
    // option.
    for (std::string bad : {"", "-x", "--yes"})
        EXPECT_FALSE(deploy::check_fly_app_name(bad)) << bad;
}

class DeployFileWrites : public ::testing::Test {
  protected:
    TempPaths paths;
    // dir is declared after paths so its initializer can already use paths.root().
    fs::path dir = paths.root() / "proj";
    void SetUp() override { fs::create_directories(dir); }
};

TEST_F(DeployFileWrites, ExistingKoYamlIsKeptAndMissingOneWritten) {
    ASSERT_TRUE(deploy::ensure_ko_yaml(dir, "cgr.dev"));
    // The fixed text is written only when .ko.yaml is absent; a second call leaves the user's own
    // file alone.
    EXPECT_EQ(slurp(dir / ".ko.yaml"), deploy::ko_yaml_text("cgr.dev"));

    spit(dir / ".ko.yaml", "mine\n");
    ASSERT_TRUE(deploy::ensure_ko_yaml(dir, "cgr.dev"));
    EXPECT_EQ(slurp(dir / ".ko.yaml"), "mine\n");
}

TEST_F(DeployFileWrites, SymlinksAreNeverWrittenThrough) {
    fs::path outside = paths.root() / "outside";
    // Both links dangle at the same missing target, so any write through either would create
    // outside.
    fs::create_symlink(outside, dir / ".ko.yaml");
    fs::create_symlink(outside, dir / "fly.toml");
    ASSERT_TRUE(deploy::ensure_ko_yaml(dir, "cgr.dev"));
    ASSERT_TRUE(deploy::write_fly_toml(dir, "app", std::nullopt));
    EXPECT_FALSE(fs::exists(outside));
    // The .ko.yaml link counts as an existing file and survives, while fly.toml is replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(dir / ".ko.yaml"));
    EXPECT_EQ(slurp(dir / "fly.toml"), deploy::fly_toml_text("app", std::nullopt));
}

TEST_F(DeployFileWrites, FlyTomlIsReplacedEveryTime) {
    ASSERT_TRUE(deploy::write_fly_toml(dir, "one", std::string("vol")));
    ASSERT_TRUE(deploy::write_fly_toml(dir, "two", std::nullopt));
    EXPECT_EQ(slurp(dir / "fly.toml"), deploy::fly_toml_text("two", std::nullopt));
    // A missing project directory fails the write with a message prefixed by the file name.
    auto missing = deploy::write_fly_toml(paths.root() / "nope", "x", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Failed to write fly.toml: "))
        << missing.error().message;
}

TEST_F(DeployFileWrites, DockerConfigIsPrivateAndNeverLogged) {
    std::vector<std::string> lines;
    log::set_capture(
        [&](const std::string&, log::Level, const std::string& m) { lines.push_back(m); });
    // Capture is installed only around this call, so lines holds just what write_docker_config
    // logs.
    auto dir_made = deploy::write_docker_config(paths.temp_dir(), "registry.fly.io", "tok");
    log::set_capture(nullptr);
    ASSERT_TRUE(dir_made);
    EXPECT_EQ(dir_made->parent_path(), paths.temp_dir());
    EXPECT_TRUE(dir_made->filename().string().starts_with("zorvik-deploy-"));
    EXPECT_EQ(slurp(*dir_made / "config.json"),
              R"({"credsStore":"","auths":{"registry.fly.io":{"auth":"eDp0b2s="}}})");

    struct stat st {};
    ASSERT_EQ(::stat(dir_made->c_str(), &st), 0);
    // Only permission bits are compared: owner-only 0700 for the directory and 0600 for the file.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((*dir_made / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Exactly one line is logged, naming the path but neither the token nor its encoded form.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Deploy: docker config.json = ")) << lines[0];
    EXPECT_EQ(lines[0].find("eDp0b2s="), std::string::npos);
    EXPECT_EQ(lines[0].find("tok"), std::string::npos);

    // Each call gets a directory of its own.
    auto second = deploy::write_docker_config(paths.temp_dir(), "registry.fly.io", "tok");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *dir_made);
}

}  // namespace
}  // namespace zorvik::test

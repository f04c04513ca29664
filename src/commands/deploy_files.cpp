// The deploy files, the script and the registry credential shared by both kinds of deploy.
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "commands/deploy.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik::deploy {

namespace {

// Writes all of `text` to a freshly created file (`mode` less the umask); never follows or
// replaces an existing entry.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view text,
                                                mode_t mode) {
    // O_CREAT with O_EXCL fails with EEXIST when anything already exists at the path, and
    // O_NOFOLLOW refuses a symlink as the last component, so the text only ever lands in a file
    // created here; O_CLOEXEC keeps the descriptor out of spawned children.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Handed to Fd right after the open succeeds, before any step below that can fail and return
    // early.
    Fd owned(fd);
    // write_all reports an error number as its return value (zero on success), so that value is
    // formatted rather than errno.
    if (int err = write_all(fd, text); err != 0) return std::unexpected(os_error(err));
    // Success is reported only after fsync, so the caller never treats the file as written while
    // its bytes may still be unflushed.
    if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace

// The base image is built from the given registry host. For example, host "reg.local" gives
// "reg.local/distroless/static-debian12:nonroot". The single build entry builds the current
// directory with the prod build tag.
std::string ko_yaml_text(std::string_view base_image_host) {
    return fmt::format(
        "defaultBaseImage: {}/distroless/static-debian12:nonroot\n"
        "builds:\n"
        "  - id: .\n"
        "    flags:\n"
        "      - -tags\n"
        "      - prod\n",
        base_image_host);
}

// Every user-derived value written into fly.toml goes through this quoting, so a name cannot end
// its TOML string early.
std::string toml_string(std::string_view text) { return quote_escaped(text, QuoteStyle::Toml); }

std::string fly_toml_text(std::string_view app_name, const std::optional<std::string>& volume_id) {
    // The app name is the only templated field here; region, port 8080, the HTTP service settings
    // and the VM size are fixed.
    std::string out = fmt::format(
        "app = {}\n"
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
        "  memory = \"256mb\"\n",
        toml_string(app_name));
    // Without a volume id no [mounts] table is written, so nothing is mounted at
    // /home/coder/persist.
    if (volume_id) {
        out += fmt::format(
            "\n"
            "[mounts]\n"
            "  source = {}\n"
            "  destination = \"/home/coder/persist\"\n",
            toml_string(*volume_id));
    }
    return out;
}

// Wraps the value in single quotes, inside which sh takes every character literally; only the
// quote character itself needs special handling.
std::expected<std::string, DeployError> shell_quote(std::string_view value) {
    // The result becomes part of an sh -c argument, which cannot carry a NUL byte, so such a value
    // is refused.
    if (value.find('\0') != std::string_view::npos) {
        return std::unexpected(server_error("Deploy value contains a NUL byte"));
    }
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            // Each quote becomes '\'' (close the quote, add an escaped quote, reopen). For
            // example, it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::expected<std::string, DeployError> deploy_script(const fs::path& ko, const fs::path& flyctl,
                                                      std::string_view image,
                                                      std::string_view app_name, bool ha_false) {
    auto q_ko = shell_quote(ko.string());
    auto q_fly = shell_quote(flyctl.string());
    auto q_image = shell_quote(image);
    auto q_app = shell_quote(app_name);
    // Checked in the order ko, flyctl, image, app, so the first value that fails to quote decides
    // the error.
    for (const auto* q : {&q_ko, &q_fly, &q_image, &q_app}) {
        if (!*q) return std::unexpected(q->error());
    }
    // With set -e a failed ko build stops the script before flyctl deploy runs; ha_false adds
    // --ha=false to the deploy command.
    return fmt::format(
        "set -e\n"
        "echo '==> Building image with ko...'\n"
        "{} build --bare -t latest .\n"
        "echo '==> Deploying to Fly.io...'\n"
        "{} deploy{} --image {} --app {}\n",
        *q_ko, *q_fly, ha_false ? " --ha=false" : "", *q_image, *q_app);
}

// The credential is the base64 of "x:" followed by the token. For example, token "abc" is encoded
// from "x:abc".
std::string registry_credential(std::string_view token) {
    std::string plain = "x:";
    plain += token;
    return base64_encode(plain);
}

// Builds {"credsStore":"","auths":{host:{"auth":credential}}}; ordered_json keeps the keys in
// insertion order.
std::string docker_config_json(std::string_view registry_host, std::string_view credential) {
    ordered_json auth = ordered_json::object();
    auth["auth"] = std::string(credential);
    ordered_json auths = ordered_json::object();
    auths[std::string(registry_host)] = std::move(auth);
    ordered_json doc = ordered_json::object();
    doc["credsStore"] = "";
    doc["auths"] = std::move(auths);
    return dump_json(doc);
}

std::string normalize_app_name(std::string_view app_name) {
    // Invalid UTF-8 is made valid first, because the g_utf8 functions below expect valid input.
    std::string valid = utf8_lossy(app_name);
    std::unique_ptr<gchar, decltype(&g_free)> lower(
        g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())), &g_free);
    std::string out;
    // Walks the lowercased text one character at a time. Letters, numerals and '-' are kept, and
    // every other character becomes one '-'. Runs of dashes are not collapsed, so "My App!"
    // becomes "my-app-" and then "my-app" once the ends are trimmed.
    for (const gchar* p = lower.get(); *p != '\0'; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        GUnicodeType type = g_unichar_type(c);
        bool numeric = type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER ||
                       type == G_UNICODE_OTHER_NUMBER;
        if (c == '-' || g_unichar_isalpha(c) || numeric) {
            // Copies the whole multi-byte sequence of the kept character, not just its first byte.
            out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        } else {
            out += '-';
        }
    }
    auto first = out.find_first_not_of('-');
    // Returns an empty string when only dashes remain, for example for "!!!".
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

// Rejects only an empty name, a leading '-' and a NUL byte; any other content is accepted as it
// is.
std::expected<void, DeployError> check_fly_app_name(std::string_view name) {
    if (name.empty())
        return std::unexpected(server_error("Invalid Fly app name: the name is empty"));
    if (name.front() == '-')
        return std::unexpected(server_error(fmt::format("Invalid Fly app name '{}'", name)));
    if (name.find('\0') != std::string_view::npos) {
        return std::unexpected(server_error("Invalid Fly app name: it contains a NUL byte"));
    }
    return {};
}

std::expected<void, DeployError> ensure_ko_yaml(const fs::path& project_dir,
                                                std::string_view base_image_host) {
    fs::path path = project_dir / ".ko.yaml";
    std::error_code ec;
    // Anything already there (a symlink included) is the user's and is left alone.
    if (fs::exists(fs::symlink_status(path, ec))) return {};
    log::info(kLogTarget, "Deploy: injecting .ko.yaml into {}", project_dir.string());
    // The file gets mode 0666 less the umask. It also fails if something appears at the path
    // between the check above and this write.
    auto written = write_new_file(path, ko_yaml_text(base_image_host), 0666);
    if (!written)
        return std::unexpected(
            server_error(fmt::format("Failed to write .ko.yaml: {}", written.error())));
    return {};
}

std::expected<void, DeployError> write_fly_toml(const fs::path& project_dir,
                                                std::string_view app_name,
                                                const std::optional<std::string>& volume_id) {
    // Replaced through a rename, so a symlink named fly.toml is replaced rather than followed.
    auto written = write_file_atomic_unique(project_dir / "fly.toml",
                                            fly_toml_text(app_name, volume_id), 0666);
    if (!written) {
        return std::unexpected(
            server_error(fmt::format("Failed to write fly.toml: {}", written.error().reason)));
    }
    return {};
}

std::expected<fs::path, DeployError> write_docker_config(const fs::path& temp_root,
                                                         std::string_view registry_host,
                                                         std::string_view token) {
    // A fresh v4 UUID in the name gives each deploy its own directory under temp_root.
    fs::path dir = temp_root / fmt::format("zorvik-deploy-{}", new_uuid_v4());
    std::error_code ec;
    // Any error from creating the parent is kept in ec and reported together with the mkdir
    // failures.
    fs::create_directories(temp_root, ec);
    // Created fresh and private: an existing entry of that name (a planted symlink) fails.
    if (ec || ::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
        // Uses ec when the parent creation failed, and errno when mkdir or chmod failed.
        std::string reason = ec ? ec.message() : os_error(errno);
        return std::unexpected(
            server_error(fmt::format("Failed to create temp docker config dir: {}", reason)));
    }
    std::string text = docker_config_json(registry_host, registry_credential(token));
    // The document is logged with the credential replaced, so the log shows its shape without the
    // token.
    log::info(kLogTarget, "Deploy: docker config.json = {}",
              docker_config_json(registry_host, "<redacted>"));
    // 0600, so only the owner can read the credential inside the private directory.
    auto written = write_new_file(dir / "config.json", text, 0600);
    if (!written) {
        // A failed write removes the whole directory, so no partial credential file or empty
        // directory is left.
        fs::remove_all(dir, ec);
        return std::unexpected(
            server_error(fmt::format("Failed to write docker config: {}", written.error())));
    }
    // Returns the directory rather than the file; the job monitor also uses it as flyctl's HOME.
    return dir;
}

}  // namespace zorvik::deploy

/*
 * Creates a project from a display name. The name is trimmed and validated, then turned into a
 * lowercase ASCII slug. The slug is checked against the store, claimed on disk with a plain mkdir,
 * and filled with a copy of the Go template (without .db files). After that it runs go mod tidy
 * when the Go binary is present, initialises git, and finally records the project with the store's
 * next port through ProjectStore::update. CreatedDir undoes the directory on every early return
 * until the save succeeds, and Reservation keeps the slug in the shared reservations set
 * meanwhile. The create_project command binds this, defaulting the agent template to Claude.
 */
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/projects.hpp"
#include "commands/projects_internal.hpp"
#include "commands/registry.hpp"
#include "service/tool_paths.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

using namespace project_detail;

namespace {

// Counted in code points of the trimmed name, not bytes; each invalid byte counts as one.
constexpr std::size_t kMaxNameChars = 50;

// ---- Names and slugs ---------------------------------------------------------------------

// Unicode's White_Space: GLib's spaces and the two controls (VT, NEL) that it leaves out.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

// `cp` is the decoded character (0xFFFD for a bad byte) and [begin, end) its byte range in the
// source, so callers can slice the original bytes.
struct CodePoint {
    gunichar cp;
    std::size_t begin, end;
};

// A byte that does not start valid UTF-8 counts as one character, neither space nor letter.
std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < s.size();) {
        const gchar* p = s.data() + i;
        // GLib answers (gunichar)-1 for an invalid sequence and -2 for one cut short by the end;
        // both keep len at 1, so a bad byte advances one byte. Example: "a\xFFb" gives 'a' [0,1),
        // 0xFFFD [1,2), 'b' [2,3).
        gunichar cp = g_utf8_get_char_validated(p, static_cast<gssize>(s.size() - i));
        std::size_t len = 1;
        if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2))
            cp = 0xFFFD;
        else
            len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        out.push_back({cp, i, i + len});
        i += len;
    }
    return out;
}

// Drops White_Space code points at both ends and returns the original bytes between them, so inner
// spaces and invalid bytes are kept: "  My App\t" gives "My App".
std::string trim_unicode(std::string_view s) {
    auto cps = code_points(s);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_white_space(cps[first].cp)) ++first;
    while (last > first && is_white_space(cps[last - 1].cp)) --last;
    // An all-space name ends here as empty, which create_project rejects.
    if (first == last) return {};
    return std::string(s.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

// Keeps ASCII letters (lowercased) and digits; every other code point, non-ASCII letters included,
// is a separator. Separator runs collapse to one dash, and a dash is only written before a kept
// character once the slug is non-empty, so none leads or trails. Example: "My Cool_App!" gives
// "my-cool-app"; "Café" gives "caf".
std::string slugify(std::string_view name) {
    std::string slug;
    bool pending_dash = false;
    for (const auto& c : code_points(name)) {
        char ch = 0;
        if (c.cp >= 'A' && c.cp <= 'Z') ch = static_cast<char>(c.cp - 'A' + 'a');
        // Only lowercase letters and digits set ch here, so anything not matched by this or the
        // uppercase branch keeps ch at 0.
        if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= '0' && c.cp <= '9'))
            ch = static_cast<char>(c.cp);
        if (ch == 0) {
            pending_dash = true;
            continue;
        }
        if (pending_dash && !slug.empty()) slug += '-';
        pending_dash = false;
        slug += ch;
    }
    return slug;
}

std::string created_at_now(const Context& ctx) {
    auto since = ctx.clock.now().time_since_epoch();
    // floor rather than truncation keeps the nanosecond part in [0, 1e9) even for times before the
    // epoch. Example: 12.25 s gives secs 12 and nanos 250000000.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    return format_created_at(secs.count(), static_cast<std::uint32_t>(nanos));
}

// ---- Files -------------------------------------------------------------------------------

bool has_db_extension(const std::string& name) {
    // "local.db" matches; ".db" (dot at 0) does not, nor "x.DB" (case-sensitive) or "a.db.bak".
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "db") == 0;
}

std::expected<void, ProjectError> copy_file_with_mode(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The source's permission bits are copied onto the target afterwards, so mode bits such as the
    // executable bit carry over; an error from the copy, the stat or the chmod becomes one io
    // error.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        auto perms = fs::status(from, ec).permissions();
        if (!ec) fs::permissions(to, perms, ec);
    }
    if (ec)
        return std::unexpected(io_error(
            fmt::format("Failed to copy {} -> {}: {}", from.string(), to.string(), ec_text(ec))));
    return {};
}

// Copies a tree, skipping files whose extension is exactly "db" (local databases of a dev run).
std::expected<void, ProjectError> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Succeeds when the directory exists, as the project directory already does after its mkdir.
    fs::create_directories(to, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", to.string(), ec_text(ec))));
    fs::directory_iterator it(from, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to read dir {}: {}", from.string(), ec_text(ec))));
    // An iteration error stops the loop and is reported after it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path src = it->path();
        fs::path dst = to / src.filename();
        // kind_ec is not checked: a failed directory test falls through to the file copy, which
        // reports its own error.
        std::error_code kind_ec;
        if (fs::is_directory(src, kind_ec)) {
            if (auto r = copy_dir_recursive(src, dst); !r) return r;
            continue;
        }
        if (has_db_extension(src.filename().string())) continue;
        if (auto r = copy_file_with_mode(src, dst); !r) return r;
    }
    if (ec) return std::unexpected(io_error(fmt::format("Failed to read entry: {}", ec_text(ec))));
    return {};
}

std::expected<void, ProjectError> copy_template_into(const fs::path& project_dir,
                                                     const Context& ctx) {
    // A missing template returns here; the caller's CreatedDir then removes the empty directory.
    auto tmpl = TRY(locate_go_template(ctx));
    log::info(kProjectsLog, "Copying template from: {}", tmpl.string());
    return copy_dir_recursive(tmpl, project_dir);
}

// Success needs both a spawned git and a successful exit; the captured output is discarded.
bool run_git(const fs::path& dir, std::vector<std::string> args) {
    SpawnOptions opts;
    opts.argv.emplace_back("git");
    for (auto& a : args) opts.argv.push_back(std::move(a));
    opts.cwd = dir;
    opts.env = git_env(dir);
    auto out = run_capture(std::move(opts));
    return out && out->status.success();
}

// Git problems never fail a creation: a failed init skips the rest, config and add results are
// ignored, and a failed commit is only logged.
void init_git_repo(const Context& ctx, const fs::path& dir, const std::string& name) {
    if (!run_git(dir, {"init"})) {
        log::warn(kProjectsLog, "git init failed for project '{}'", log::escape_control(name));
        return;
    }
    run_git(dir, {"config", "user.email", ctx.settings.get("GIT_COMMIT_EMAIL")});
    run_git(dir, {"config", "user.name", "Coder"});
    run_git(dir, {"add", "-A"});
    // The user's global hooks and signing must not be able to break creation.
    if (run_git(dir, {"-c", "core.hooksPath=/dev/null", "-c", "commit.gpgsign=false", "commit",
                      "-m", "Initial zorvik template"})) {
        log::info(kProjectsLog, "Initialized git repo for project '{}'", log::escape_control(name));
    } else {
        log::warn(kProjectsLog, "git initial commit failed for project '{}'",
                  log::escape_control(name));
    }
}

// The directory a creation made; removed again unless the creation was recorded, so a failed
// creation leaves nothing behind that would refuse the same name the next time.
class CreatedDir {
  public:
    explicit CreatedDir(fs::path dir) : dir_(std::move(dir)) {}
    // Runs on every return of create_project before keep(), including TRY's early returns.
    ~CreatedDir() {
        if (kept_) return;
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (ec) {
            log::warn(kProjectsLog, "Failed to remove {} after a failed creation: {}",
                      dir_.string(), ec_text(ec));
        }
    }
    CreatedDir(const CreatedDir&) = delete;
    CreatedDir& operator=(const CreatedDir&) = delete;
    void keep() { kept_ = true; }

  private:
    fs::path dir_;
    bool kept_ = false;
};

// Holds the slug in the shared reservations set for its lifetime. Declared before CreatedDir in
// create_project, so it is destroyed after it: the slug stays reserved until a failed creation's
// directory is removed.
class Reservation {
  public:
    explicit Reservation(std::string slug) : slug_(std::move(slug)) {
        reservations().lock()->insert(slug_);
    }
    ~Reservation() {
        auto slugs = reservations().lock();
        if (auto it = slugs->find(slug_); it != slugs->end()) slugs->erase(it);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    std::string slug_;
};

std::expected<Project, ProjectError> create_project(const Context& ctx, std::string_view raw_name,
                                                    AgentTemplate tmpl) {
    // The trimmed form is what is stored as the project's name.
    std::string name = trim_unicode(raw_name);
    if (name.empty())
        return std::unexpected(
            ProjectError{ProjectError::ValidationError, "Project name cannot be empty"});
    if (code_points(name).size() > kMaxNameChars) {
        return std::unexpected(ProjectError{ProjectError::ValidationError,
                                            "Project name too long (max 50 characters)"});
    }
    std::string slug = slugify(name);
    if (slug.empty()) {
        return std::unexpected(
            ProjectError{ProjectError::ValidationError,
                         "Project name must contain at least one alphanumeric character"});
    }
    // Built in both the early check and the locked re-check inside update.
    auto already = [&] {
        return ProjectError{ProjectError::AlreadyExists,
                            fmt::format("Project '{}' already exists", slug)};
    };

    // An early check that saves copying the template for a name already recorded; the store can
    // still change before the update, which checks again.
    auto store = TRY(load_projects(ctx));
    for (const auto& p : store.projects) {
        if (p.slug == slug) return std::unexpected(already());
    }

    auto dir_root = TRY(projects_dir(ctx));
    fs::path dir = dir_root / slug;
    // mkdir below does not create parents, so the root must exist first.
    if (auto made = create_private_dirs(dir_root); !made)
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", dir_root.string(), made.error())));
    // A plain mkdir is the reservation: of two creations of one name only one gets it.
    Reservation reservation(slug);
    // The umask applies to 0777. EEXIST from anything already at that path, such as a directory
    // left by a removed project, becomes AlreadyExists.
    if (::mkdir(dir.c_str(), 0777) != 0) {
        int err = errno;
        if (err == EEXIST) {
            return std::unexpected(
                ProjectError{ProjectError::AlreadyExists,
                             fmt::format("Directory {} already exists", dir.string())});
        }
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", dir.string(), os_error(err))));
    }
    // Made only after mkdir succeeded, so only a directory this call created is removed.
    CreatedDir created(dir);

    TRY(copy_template_into(dir, ctx));

    auto tools = TRY(tools_dir(ctx.paths));
    fs::path go = go_binary_path(tools);
    std::error_code ec;
    // go mod tidy is optional: skipped without the binary, a non-zero exit only logged, a failed
    // spawn ignored.
    if (fs::exists(go, ec)) {
        SpawnOptions opts;
        opts.argv = {go.string(), "mod", "tidy"};
        opts.cwd = dir;
        opts.env = go_env(tools);
        auto out = run_capture(std::move(opts));
        if (out && !out->status.success())
            log::warn(kProjectsLog, "go mod tidy failed: {}", utf8_lossy(out->err));
    }

    init_git_repo(ctx, dir, name);

    Project project;
    project.id = new_uuid_v4();
    project.name = name;
    project.slug = slug;
    project.path = utf8_lossy(dir.string());
    project.template_ = tmpl;
    project.template_version = kCurrentTemplateVersion;
    project.created_at = created_at_now(ctx);

    // The locked re-check decides; the port comes from next_port, which is advanced. Example:
    // next_port 3100 gives the project port 3100 and stores 3101; the uint16 cast turns 65535 + 1
    // into 0.
    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            for (const auto& p : f.projects) {
                if (p.slug == slug) return std::unexpected(already());
            }
            project.port = f.next_port;
            f.next_port = static_cast<std::uint16_t>(f.next_port + 1);
            f.projects.push_back(project);
            return true;
        });
    if (!saved) return std::unexpected(saved.error());
    // Kept only once the record is saved; a failed save, a duplicate found under the lock
    // included, removes the directory.
    created.keep();
    log::info(kProjectsLog, "Created project '{}' at port {}", log::escape_control(project.name),
              project.port);
    return project;
}

}  // namespace

// A function-local static, built once on first use.
Reservations& project_detail::reservations() {
    static Reservations r;
    return r;
}

void project_detail::register_project_create_commands(Dispatcher& d) {
    d.bind("create_project", [](const Context& ctx, const Args& args) {
        // A missing or unparsable template argument falls back to Claude.
        auto tmpl = parse_agent_template(args.text("template")).value_or(AgentTemplate::Claude);
        return to_reply(create_project(ctx, args.text("name"), tmpl));
    });
}

}  // namespace zorvik

// Start-up: the command dispatcher, the shell's facilities, the configuration thread, the
// shell itself and its event loop.
#include "app/app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/deep_links.hpp"
#include "app/quit.hpp"
#include "bindings/dispatcher.hpp"
#include "commands/app.hpp"
#include "commands/auth.hpp"
#include "commands/preferences.hpp"
#include "commands/registry.hpp"
#include "shell/gtk/app_shell.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/single_instance.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/task_pool.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kAppLog = "zorvik_lib";
constexpr std::size_t kConfigStackBytes = 8388608;

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    _exit(101);
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
shell::AppConfig build_config_on_thread(const Settings& settings) {
    struct Job {
        const Settings* settings;
        std::optional<shell::AppConfig> config;
        bool failed = false;
    } job{&settings, std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackBytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->config = shell::build_app_context(*j->settings);
            } catch (...) {
                j->failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(fmt::format("unable to create thread with 8MiB stack: {} (os error {})",
                          std::strerror(rc), rc));
    pthread_join(thread, nullptr);
    if (job.failed || !job.config)
        fatal("the generated application context failed during creation");
    return std::move(*job.config);
}

// What stands where the lock file belongs when it is no regular file.
std::string_view what_stands_there(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something that is no regular file";
}

// One copy per data directory, whatever the bus did: a copy that runs alone (no bus, or one
// that did not answer) must not write the same files as another. The lock is an flock on a
// regular file opened for writing, which NFS and CIFS can emulate too; an entry of any other
// kind in its place stops the start rather than being locked or followed. It lasts as long
// as the process and children never inherit it. A lock that cannot be taken stops the start.
// The reason goes to the log as well, where a launch from the desktop can be traced (that
// log never starts over here, so a running copy's lines stay in it), and to the desktop's
// notifications when this copy got the bus: the copy holding the data may run alone.
void hold_data_lock(const fs::path& data_dir, const fs::path& log_file,
                    std::chrono::milliseconds bus_bound) {
    auto refuse = [&](std::string_view why) {
        log::init(log::Options{log_file, std::numeric_limits<std::uintmax_t>::max(), true});
        log::error(kAppLog, "{} did not start: {}", shell::kProductName, why);
        shell::tell_desktop_launch_refused(
            fmt::format("{} did not start: {}", shell::kProductName, why), bus_bound);
        _exit(1);
    };
    if (auto made = create_private_dirs(data_dir); !made)
        refuse(fmt::format("cannot create its data directory {}: {}", data_dir.string(),
                           made.error()));
    const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        refuse(fmt::format("cannot open its data directory {} to lock it: {}", data_dir.string(),
                           os_error(errno)));
    constexpr const char* kLockName = "instance.lock";
    const fs::path lock_file = data_dir / kLockName;
    // Owner-only: whoever could open it could hold a shared lock that keeps every launch out.
    // Non-blocking, so a FIFO in its place is not waited on.
    const int fd = ::openat(
        dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    const int open_err = errno;
    struct stat st {};
    const bool stat_ok =
        fd >= 0 ? ::fstat(fd, &st) == 0 : ::fstatat(dir, kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int stat_err = errno;
    ::close(dir);
    if (fd < 0 && (!stat_ok || S_ISREG(st.st_mode)))
        refuse(fmt::format("cannot open its lock file {}: {}", lock_file.string(),
                           os_error(open_err)));
    if (!stat_ok)
        refuse(fmt::format("cannot check its lock file {}: {}", lock_file.string(),
                           os_error(stat_err)));
    if (!S_ISREG(st.st_mode))
        refuse(fmt::format("cannot lock its data: {} is in the place of its lock file {}",
                           what_stands_there(st.st_mode), lock_file.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;  // kept open until the process ends
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
        refuse(fmt::format("it is already running on the data in {}; no second copy was started",
                           data_dir.string()));
    refuse(fmt::format("cannot lock its lock file {}: {}", lock_file.string(), os_error(err)));
}

struct Launch {
    std::vector<std::string> args;  // as received, before GTK takes its own options out
    std::string alone;              // why single instance is off for this run
};

Launch& launch() {
    static Launch l;
    return l;
}

void setup_app() {
    log::info(kAppLog, "Application starting up");
    log::debug(kAppLog, "App handle initialized for package: {}", shell::kProductName);
    // Only the one running instance gets here, so no temporary belongs to a live save.
    remove_stale_temporaries(shell::context().paths);

    install_deep_links(shell::event_sink(), launch().args, launch().alone,
                       shell::present_main_window);

    // The window `main` always exists here; it is maximized at every start.
    shell::maximize_main_window();
    install_quit_protocol(shell::context());
}

}  // namespace

int run(int argc, char** argv) {
    constexpr std::string_view kStartPathFlag = "--start-path=";
    bool automation = false;
    std::optional<std::string_view> start_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg == "--automation") automation = true;
        if (arg.starts_with(kStartPathFlag)) start_path = arg.substr(kStartPathFlag.size());
    }
    // The blank start page exists for the start-up benchmark: only an automated run sees it,
    // and a normal launch ignores the flag.
    bool blank_start = false;
    if (automation && start_path) {
        if (*start_path != shell::kBlankPath)
            fatal(fmt::format("unknown start path {} (only {} is served)", *start_path,
                              shell::kBlankPath));
        blank_start = true;
    }
    std::signal(SIGPIPE, SIG_IGN);

    // Everything below lives for the rest of the process: every exit is _exit.
    static XdgAppPaths paths(exe_dir());
    static BuiltinSettings settings;
    static SystemClock clock;
    static Context ctx{shell::event_sink(), paths, settings, clock};

    // 1. The command registry.
    static Dispatcher dispatcher(ctx, TaskPool::shared());
    register_all_commands(dispatcher);
    set_url_opener(shell::open_outside);

    // 2. Facilities, in order. Single instance first: a second launch hands its command line
    // to the running instance and ends before anything opens the display or the log.
    launch().args.assign(argv, argv + argc);
    const shell::InstanceBounds bounds = shell::instance_bounds(settings);
    shell::InstanceClaim claim = shell::claim_instance(argc, argv, bounds);
    if (claim.handed_over) return *claim.handed_over;
    launch().alone = std::move(claim.alone);
    const fs::path log_file = paths.log_dir() / fmt::format("{}.log", shell::kProductName);
    hold_data_lock(paths.data_dir(), log_file, bounds.bus);
    log::init(log::Options{log_file, 40000, true});

    log::set_webview_sink([](log::Level level, const std::string& line) {
        shell::emit_transient("log://log",
                              json{{"level", static_cast<int>(level)}, {"message", line}});
    });

    // 4. The configuration, on its own thread.
    shell::AppConfig config = build_config_on_thread(settings);

    // 5. The shell. GTK needs a display (opened as the instance was claimed); without one
    // nothing can be shown.
    if (!claim.display) {
        log::error(kAppLog, "failed to build the application: cannot open the display");
        fatal(
            "failed to build the application: cannot open the display (is DISPLAY or "
            "WAYLAND_DISPLAY set?)");
    }
    // 6. The shell stores its handle (APP_HANDLE) as it is built.
    auto preferences = load_preferences(dispatcher.context());
    if (auto built = shell::build(
            std::move(config), dispatcher,
            shell::ShellOptions{automation, blank_start,
                                preferences ? preferences->theme : std::string("system")});
        !built) {
        fatal(fmt::format("failed to build the application: {}", built.error()));
    }

    // 8. The event loop: the window `main`, then the setup hook.
    shell::run_loop(setup_app);
    return 0;
}

}  // namespace zorvik

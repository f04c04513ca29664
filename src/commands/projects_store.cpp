#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "commands/projects.hpp"
#include "commands/projects_internal.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/try.hpp"

namespace zorvik {

using namespace project_detail;

namespace {

// A file's identity and times, as stat reports them: any write, rename over or metadata
// change by anyone moves at least one of them.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// One parsed version of the file and its listing for the page as prepared JSON text, written
// on the first list; each answer shares the kept text.
struct StoreSnapshot {
    fs::path path;
    FileStamp stamp;
    // Read when the file's last change was older than a file-time tick: only then can no later
    // change carry the same stamp.
    bool settled = false;
    ProjectsFile file;
    std::once_flag listed;
    std::optional<PreparedJson> listing;
};

struct StoreCache {
    std::mutex mutex;
    std::shared_ptr<StoreSnapshot> snapshot;
};

StoreCache& store_cache() {
    static StoreCache cache;
    return cache;
}

// The parsed store of the file as it is now: the kept one while the file's stamp is the one
// it was read at, otherwise read again (and kept when it parses); null when there is no file.
std::expected<std::shared_ptr<StoreSnapshot>, ProjectError> current_store(const Context& ctx) {
    auto path = TRY(projects_file_path(ctx));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    FileStamp stamp = stamp_of(st);
    const std::int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.clock.now().time_since_epoch())
            .count();
    auto& cache = store_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.snapshot && cache.snapshot->settled && cache.snapshot->path == path &&
            cache.snapshot->stamp == stamp)
            return cache.snapshot;
    }
    auto parsed = TRY(read_projects_file(path));
    auto snapshot = std::make_shared<StoreSnapshot>();
    snapshot->path = path;
    // The stamp from before the read: a change during the read shows as a different stamp at
    // the next call.
    snapshot->stamp = stamp;
    snapshot->settled = store_stamp_settled(stamp.ctime_ns, now_ns);
    snapshot->file = std::move(parsed);
    std::lock_guard lock(cache.mutex);
    cache.snapshot = snapshot;
    return snapshot;
}

}  // namespace

bool store_stamp_settled(std::int64_t ctime_ns, std::int64_t now_ns) {
    // File times come from a clock that ticks in milliseconds (seconds on some file systems),
    // so two writes within one tick can leave the same times and size. A stamp counts only once
    // it is older than any tick, so a later write always carries a later change time.
    constexpr std::int64_t kTimestampTickNs = 2'000'000'000;
    return ctime_ns < now_ns - kTimestampTickNs;
}

std::expected<ProjectsFile, ProjectError> load_projects(const Context& ctx) {
    auto snapshot = TRY(current_store(ctx));
    if (!snapshot) return ProjectsFile{};
    return snapshot->file;
}

std::expected<PreparedJson, ProjectError> list_projects_json(const Context& ctx) {
    auto snapshot = TRY(current_store(ctx));
    if (!snapshot) return PreparedJson("[]");
    std::call_once(snapshot->listed,
                   [&] { snapshot->listing.emplace(dump_json(json(snapshot->file.projects))); });
    const std::optional<PreparedJson>& listing = snapshot->listing;  // set by the call above
    return listing ? *listing : PreparedJson(dump_json(json(snapshot->file.projects)));
}

std::expected<void, ProjectError> ProjectStore::update(const Context& ctx, const Change& fn) {
    auto path = TRY(projects_file_path(ctx));
    std::lock_guard guard(file_lock(path));
    auto file = TRY(load_projects(ctx));
    auto changed = TRY(fn(file));
    if (!changed) return {};
    return save_projects(ctx, file);
}

}  // namespace zorvik

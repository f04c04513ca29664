/*
 * Reads whole files under a size cap, creates owner-only directory chains, lists directories and
 * replaces files atomically. Both atomic writers open a fresh 0600 temporary and hand it to
 * finish. finish writes and fsyncs it, sets its mode by the umask, closes it and renames it over
 * the target, removing the temporary when any of those steps fails. file_lock hands out one mutex
 * per normalised path, so callers that hold it around a write serialise the writers of one file
 * within the process.
 */
#include "utils/fs_util.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "utils/text.hpp"

namespace zorvik {

std::mutex& file_lock(const fs::path& path) {
    static std::mutex registry_mu;
    // The registry is allocated once and never freed, and no entry is ever removed, so each
    // returned reference stays valid for the rest of the process and one path always maps to the
    // same mutex.
    static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::lock_guard lock(registry_mu);
    // Keyed by the lexical normal form, so "a/./b" and "a/b" share a mutex; paths that reach one
    // file through links or from different relative bases do not.
    auto& slot = (*registry)[path.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

fs::path temp_sibling(const fs::path& path) {
    fs::path tmp = path;
    // replace_extension adds an extension when there is none: "state" becomes "state.tmp", and
    // "a.json" becomes "a.tmp".
    tmp.replace_extension("tmp");
    return tmp;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

namespace {

std::expected<std::string, std::string> read_open_file(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    // Checked on the open descriptor rather than the path, so what is refused is what was opened;
    // a FIFO or a directory is turned away here before any read.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    auto too_large = [&] { return fmt::format("larger than {} bytes", max_bytes); };
    // The size fstat reports is checked first, so an oversized regular file fails without a byte
    // being read.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large());
    std::string out;
    // Sized up front: growing by doubling would briefly hold one and a half copies.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        // A file that grows while it is read (or a kernel file, sized 0) is still bounded.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(too_large());
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

// The descriptor is closed after read_open_file returns, whether it succeeded or not.
std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Non-blocking, so a FIFO's open does not wait for a writer; a regular file reads the same.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error(errno));
    auto out = read_open_file(fd, max_bytes);
    ::close(fd);
    return out;
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
    auto text = read_file(path);
    if (text && !is_valid_utf8(*text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 077;  // unknown: assume the strictest, so no file is ever widened
}

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
    std::error_code ec;
    // An existing directory, or a link to one, ends the recursion without its mode being touched.
    if (fs::is_directory(dir, ec)) return {};
    // Recursion stops at the root, whose parent is itself, or at the first component of a relative
    // path, whose parent is empty.
    if (!dir.parent_path().empty() && dir.parent_path() != dir) {
        if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
    }
    // The umask can only narrow this 0700, never widen it.
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    const int err = errno;
    // EEXIST is fine only when a directory won the race; a file in the way is a failure.
    if (err == EEXIST && fs::is_directory(dir, ec)) return {};
    if (err == EEXIST) {
        bool link = fs::is_symlink(fs::symlink_status(dir, ec));
        return std::unexpected(std::string(link
                                               ? "a link to no directory is in its place"
                                               : "something that is no directory is in its place"));
    }
    return std::unexpected(os_error(err));
}

int write_all(int fd, std::string_view bytes) {
    // Each pass resumes after the bytes already written, so a short write is continued, not
    // repeated.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {
std::expected<void, std::string> write_fd(int fd, std::string_view content, mode_t mode) {
    if (int err = write_all(fd, content); err != 0) return std::unexpected(os_error(err));
    if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
    // Only ever narrows the 0600 of creation, or widens it as far as the umask allows.
    mode_t final_mode = mode & ~current_umask() & 0777;
    if (final_mode != 0600 && ::fchmod(fd, final_mode) != 0)
        return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, WriteFailure> finish(int fd, const fs::path& path, const fs::path& tmp,
                                         std::string_view content, mode_t mode) {
    auto written = write_fd(fd, content, mode);
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return std::unexpected(WriteFailure{WriteStep::Write, written.error(), {}});
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        WriteFailure failure{WriteStep::Rename, os_error(errno), {}};
        // The rename error stays the reason; a failed unlink is only recorded beside it.
        if (::unlink(tmp.c_str()) != 0) failure.cleanup_failure = os_error(errno);
        return std::unexpected(failure);
    }
    return {};
}

constexpr std::string_view kUniqueSuffix = "XXXXXX";
}  // namespace

std::expected<void, WriteFailure> write_file_atomic(const fs::path& path, const fs::path& tmp,
                                                    std::string_view content, mode_t mode) {
    // A temporary left by an interrupted save (or planted there) is replaced, never reused:
    // reusing it would keep its owner and mode.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(WriteFailure{WriteStep::Write, os_error(errno), {}});
    // With O_EXCL and O_NOFOLLOW the open fails rather than follow a link or reuse a file that
    // appeared after the unlink.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(WriteFailure{WriteStep::Write, os_error(errno), {}});
    return finish(fd, path, tmp, content, mode);
}

std::expected<void, WriteFailure> write_file_atomic_unique(const fs::path& path,
                                                           std::string_view content, mode_t mode) {
    // For "/d/a.json" the pattern is "/d/.a.json.XXXXXX". mkostemp rewrites the six X's in place,
    // so pattern then holds the real temporary name passed to finish.
    std::string pattern =
        (path.parent_path() / fmt::format(".{}.{}", path.filename().string(), kUniqueSuffix))
            .string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return std::unexpected(WriteFailure{WriteStep::Write, os_error(errno), {}});
    return finish(fd, path, fs::path(pattern), content, mode);
}

std::expected<void, std::string> list_dir(const fs::path& dir,
                                          const std::function<void(const std::string&)>& on_entry,
                                          const std::function<void(const std::string&)>& on_error,
                                          ReadDirFn read) {
    constexpr int kFailuresInARow = 8;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
    if (!stream) return std::unexpected(os_error(errno));
    // failures counts consecutive read errors only: a successful read resets it, and the eighth
    // error in a row ends the listing, which still returns success.
    for (int failures = 0; failures < kFailuresInARow;) {
        // readdir returns null both at the end and on an error; clearing errno beforehand is what
        // tells the two apart.
        errno = 0;
        struct dirent* entry = read(stream.get());
        if (!entry) {
            if (errno == 0) break;
            on_error(os_error(errno));
            ++failures;
            continue;
        }
        failures = 0;
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        on_entry(std::string(name));
    }
    return {};
}

bool is_unique_temp_of(std::string_view name, std::string_view base) {
    // Example: base "a.json" (6 chars) needs a 14-char name, ".a.json." followed by six letters or
    // digits, such as ".a.json.Ab3xYz".
    if (name.size() != base.size() + 2 + kUniqueSuffix.size() || name[0] != '.' ||
        name.substr(1, base.size()) != base || name[base.size() + 1] != '.')
        return false;
    for (char c : name.substr(base.size() + 2)) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace zorvik

// File helpers: whole-file reads, atomic replacement through a temporary sibling, and the
// process-wide per-file locks that serialise writers of one file.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zorvik {

namespace fs = std::filesystem;

// A process-wide mutex per path (by its lexical normal form).
std::mutex& file_lock(const fs::path& path);

// The temporary sibling of `path`: its extension replaced by "tmp" ("a.json" -> "a.tmp").
fs::path temp_sibling(const fs::path& path);

// The most read_file takes in by default: far above any state file the app writes.
constexpr std::size_t kMaxReadFileBytes = std::size_t{64} << 20;

// The bytes of the regular file at `path`, at most `max_bytes` of them. What stands in a state
// file's place and is no regular file (a FIFO, a device, a directory) is refused without waiting
// for a writer or reading without end.
std::expected<std::string, std::string> read_file(const fs::path& path,
                                                  std::size_t max_bytes = kMaxReadFileBytes);

// read_file, failing with "stream did not contain valid UTF-8" for text that is not UTF-8.
std::expected<std::string, std::string> read_utf8_file(const fs::path& path);

// Writes all of `bytes` (retrying short writes and EINTR): 0, or the errno that stopped it.
int write_all(int fd, std::string_view bytes);

// The process's file-creation mask, read without changing it (umask(2) would, for a moment,
// for every thread).
mode_t current_umask();

// Creates `dir` and every missing ancestor owner-only (0700); existing ones are left as they are.
// Error: the system's reason.
std::expected<void, std::string> create_private_dirs(const fs::path& dir);

// Writes `content` to `tmp`, flushes it, and renames it over `path`. The temporary file is
// created fresh and owner-only; before the rename it gets `mode` less the umask, so the file
// never carries more than a plain creation with `mode` would. The error names which step
// failed; a failed rename removes `tmp`.
enum class WriteStep { Write, Rename };
struct WriteFailure {
    WriteStep step;
    std::string reason;
    std::string cleanup_failure;  // non-empty when removing tmp after a failed rename failed
};
std::expected<void, WriteFailure> write_file_atomic(const fs::path& path, const fs::path& tmp,
                                                    std::string_view content, mode_t mode = 0666);

// A unique temporary file beside `path` (same directory, named as `is_unique_temp_of` tells),
// so concurrent writers never share one; the rest as write_file_atomic.
std::expected<void, WriteFailure> write_file_atomic_unique(const fs::path& path,
                                                           std::string_view content,
                                                           mode_t mode = 0666);

// Whether `name` is a temporary file that write_file_atomic_unique made for a file named `base`.
bool is_unique_temp_of(std::string_view name, std::string_view base);

// Lists the names in `dir` ("." and ".." left out) in the order the system gives them. A read
// that fails goes to `on_error` (with the system's reason) and the listing goes on with the
// next entry; a stream that fails several times in a row is taken as ended. The error: `dir`
// cannot be opened. `read` is the system's readdir except in tests.
using ReadDirFn = struct dirent* (*)(DIR*);
std::expected<void, std::string> list_dir(const fs::path& dir,
                                          const std::function<void(const std::string&)>& on_entry,
                                          const std::function<void(const std::string&)>& on_error,
                                          ReadDirFn read = ::readdir);

// strerror text of errno, as "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace zorvik

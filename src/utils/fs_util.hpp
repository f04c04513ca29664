// File helpers: whole-file reads, atomic replacement through a temporary sibling, and the
// process-wide per-file locks that serialise writers of one file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zorvik {

namespace fs = std::filesystem;

// A process-wide mutex per path (by its lexical normal form).
std::mutex& file_lock(const fs::path& path);

// The temporary sibling of `path`: its extension replaced by "tmp" ("a.json" -> "a.tmp").
fs::path temp_sibling(const fs::path& path);

std::expected<std::string, std::string> read_file(const fs::path& path);

// Writes all of `bytes` (retrying short writes and EINTR): 0, or the errno that stopped it.
int write_all(int fd, std::string_view bytes);

// Writes `content` to `tmp` (created or truncated with `mode`), flushes it, and renames it
// over `path`. The error names which step failed; a failed rename removes `tmp`.
enum class WriteStep { Write, Rename };
struct WriteFailure {
    WriteStep step;
    std::string reason;
    std::string cleanup_failure;  // non-empty when removing tmp after a failed rename failed
};
std::expected<void, WriteFailure> write_file_atomic(const fs::path& path, const fs::path& tmp,
                                                    std::string_view content, mode_t mode = 0644);

// A unique temporary file beside `path` (same directory), so concurrent writers never share
// one; the rest as write_file_atomic.
std::expected<void, WriteFailure> write_file_atomic_unique(const fs::path& path, std::string_view content,
                                                           mode_t mode = 0644);

// strerror text of errno, as "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace zorvik

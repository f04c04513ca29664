#include "utils/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "utils/fs_util.hpp"

namespace zorvik {

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct FdCloser {
    void operator()(const int* fd) const { ::close(*fd); }
};
using ReadHandle = std::unique_ptr<archive, ReadDeleter>;
using WriteHandle = std::unique_ptr<archive, WriteDeleter>;

std::string archive_reason(archive* a) {
    const char* msg = archive_error_string(a);
    return msg ? std::string(msg) : std::string("unknown archive error");
}

// A relative name whose every component stays beneath the root; "" for the root itself.
// nullopt when the name is absolute or climbs with "..".
std::optional<fs::path> contained_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

// A symbolic link at `link` (relative to the root) pointing at `target` stays inside the root
// when its target, resolved lexically from the link's directory, never climbs above the root.
// Only leading ".." components are accepted: the link's own parents are real directories, but
// a ".." after a name is resolved through whatever that name is on disk, perhaps another link.
bool link_target_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    for (const auto& part : link.parent_path()) {
        if (!part.empty() && part != ".") ++depth;
    }
    bool named = false;
    for (const auto& part : fs::path(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (named || --depth < 0) return false;
        } else {
            named = true;
            ++depth;
        }
    }
    return true;
}

std::expected<void, std::string> check_and_rebase(archive_entry* entry, const fs::path& root) {
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    auto rel = contained_name(name);
    if (!rel) return std::unexpected(fmt::format("entry {} lies outside the destination", name));

    // A hard link names an earlier entry; tar readers give it no file type of its own.
    const char* hard = archive_entry_hardlink(entry);
    switch (hard ? AE_IFREG : archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_target_inside(*rel, target)) {
                return std::unexpected(
                    fmt::format("symbolic link {} -> {} points outside the destination", name,
                                target ? target : ""));
            }
            break;
        }
        default:
            return std::unexpected(fmt::format("entry {} is not a file, directory or link", name));
    }

    if (hard) {
        auto target = contained_name(hard);
        if (!target || target->empty()) {
            return std::unexpected(
                fmt::format("hard link {} -> {} points outside the destination", name, hard));
        }
        // Linking to a symbolic link would copy it into another directory, where its
        // relative target may lead out; only regular files already unpacked may be linked.
        fs::path source = root / *target;
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return std::unexpected(
                fmt::format("hard link {} -> {} does not name a regular file", name, hard));
        }
        archive_entry_copy_hardlink(entry, source.c_str());
    }

    archive_entry_set_perm(entry,
                           archive_entry_perm(entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    archive_entry_copy_pathname(entry, (root / *rel).c_str());
    return {};
}

std::expected<void, std::string> copy_data(archive* in, archive* out) {
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return std::unexpected(archive_reason(in));
        if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
            return std::unexpected(archive_reason(out));
        }
    }
}

}  // namespace

std::expected<void, ArchiveFailure> unpack_tar_gz(const fs::path& archive_path,
                                                  const fs::path& dest) {
    auto fail = [](ArchiveFailure::Stage stage, std::string reason) {
        return std::unexpected(ArchiveFailure{stage, std::move(reason)});
    };

    // Opening is only about the file; libarchive's own open already reads and judges the
    // first block, and a bad stream is an extraction failure. The descriptor outlives the
    // reader that uses it.
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(ArchiveFailure::Open, os_error(errno));
    std::unique_ptr<int, FdCloser> fd_guard(&fd);
    ReadHandle in(archive_read_new());
    WriteHandle out(archive_write_disk_new());
    if (!in || !out) return fail(ArchiveFailure::Open, "out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_fd(in.get(), fd, 1 << 17) != ARCHIVE_OK) {
        return fail(ArchiveFailure::Extract, archive_reason(in.get()));
    }

    // Names are rebased onto the canonical destination, so no component of it is a link and
    // the secure-symlink check below covers every component an entry adds.
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec)
        return fail(ArchiveFailure::Extract,
                    fmt::format("cannot create {}: {}", dest.string(), ec.message()));
    fs::path root = fs::canonical(dest, ec);
    if (ec)
        return fail(ArchiveFailure::Extract,
                    fmt::format("cannot resolve {}: {}", dest.string(), ec.message()));

    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(ArchiveFailure::Extract, archive_reason(in.get()));

        const char* raw = archive_entry_pathname(entry);
        if (auto rel = contained_name(raw ? raw : "");
            rel && rel->empty() && !archive_entry_hardlink(entry)) {
            continue;  // "./": the destination itself keeps its own mode and times
        }
        if (auto checked = check_and_rebase(entry, root); !checked) {
            return fail(ArchiveFailure::Extract, checked.error());
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return fail(ArchiveFailure::Extract, archive_reason(out.get()));
        }
        if (auto copied = copy_data(in.get(), out.get()); !copied) {
            return fail(ArchiveFailure::Extract, copied.error());
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return fail(ArchiveFailure::Extract, archive_reason(out.get()));
        }
    }
    // Closing applies the deferred directory modes and times.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return fail(ArchiveFailure::Extract, archive_reason(out.get()));
    return {};
}

}  // namespace zorvik

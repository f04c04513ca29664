// Writes small gzip-compressed tar archives for tests and benchmarks, including entries that a
// safe extractor must refuse.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::test {

// One archive member; which fields are read depends on `type`: `data` only for File, `link` only
// for Symlink and Hardlink, and Dir and Fifo use neither.
struct TarEntry {
    enum Type { File, Dir, Symlink, Hardlink, Fifo };
    std::string name;
    Type type = File;
    std::string data;  // File
    std::string link;  // Symlink target or Hardlink's earlier entry
    mode_t mode = 0644;
    // A fixed default, so entry times never depend on the clock when the tests run.
    std::time_t mtime = 1700000000;
};

// The helpers fill fields in declaration order (name, type, data, link, mode) and leave `mtime` at
// its default. No helper makes a Fifo, so callers set `type` directly for one.
inline TarEntry tar_file(std::string name, std::string data, mode_t mode = 0644) {
    return {std::move(name), TarEntry::File, std::move(data), {}, mode};
}
inline TarEntry tar_dir(std::string name, mode_t mode = 0755) {
    return {std::move(name), TarEntry::Dir, {}, {}, mode};
}
inline TarEntry tar_symlink(std::string name, std::string target) {
    return {std::move(name), TarEntry::Symlink, {}, std::move(target), 0777};
}
// A hard link points back to an earlier entry in the same vector, so that entry must come before
// this one in the list.
inline TarEntry tar_hardlink(std::string name, std::string target) {
    return {std::move(name), TarEntry::Hardlink, {}, std::move(target), 0644};
}

// Writes the entries in vector order into a gzip-filtered restricted pax archive. Paths and link
// targets are stored exactly as given, which lets tests include names an extractor has to reject.
// It throws `runtime_error` with libarchive's message if the file cannot be opened or a header is
// refused.
inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
    struct Del {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    // The deleter frees the writer on every exit, including the two throws.
    std::unique_ptr<archive, Del> a(archive_write_new());
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a.get()));
    }
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_mtime(entry.get(), e.mtime, 0);
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.type) {
            case TarEntry::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size has to be in the header before the body is written. An empty file gets
                // size 0 and no data call.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Dir:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TarEntry::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case TarEntry::Hardlink:
                // Stored as a regular-file header that carries the hardlink name and no size, so
                // no body follows it.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.link.c_str());
                break;
            case TarEntry::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(a.get()));
        }
        if (e.type == TarEntry::File && !e.data.empty()) {
            archive_write_data(a.get(), e.data.data(), e.data.size());
        }
    }
    // Closing flushes the gzip trailer before the caller reads the file back.
    archive_write_close(a.get());
}

// Reads the whole file as binary. A file that can't be opened yields an empty string.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The archive's bytes, built in `scratch_dir`.
inline std::string tar_gz_bytes(const std::filesystem::path& scratch_dir,
                                const std::vector<TarEntry>& entries) {
    // Every call uses the same name inside `scratch_dir` and deletes the file afterwards.
    auto file = scratch_dir / "build.tar.gz";
    write_tar_gz(file, entries);
    std::string bytes = slurp(file);
    std::filesystem::remove(file);
    return bytes;
}

}  // namespace zorvik::test

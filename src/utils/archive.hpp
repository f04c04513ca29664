// Unpacking of gzip-compressed tar archives that never writes outside its destination.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvik {

namespace fs = std::filesystem;

struct ArchiveFailure {
    enum Stage { Open, Extract };
    Stage stage = Extract;
    std::string reason;
};

// Unpacks every entry of `archive` beneath `dest` (created with its parents, then resolved to
// its canonical form). Entries keep their permission bits without set-uid/set-gid and their
// modification times; existing files are replaced. Refused, failing the whole unpacking:
// absolute names, names with a ".." component, symbolic links that are absolute, lead out of
// `dest` or have a ".." after a name, hard links to anything but a regular file unpacked
// beneath `dest`, writes through a symbolic link, and device or fifo entries. The archive file
// itself is left alone.
std::expected<void, ArchiveFailure> unpack_tar_gz(const fs::path& archive, const fs::path& dest);

}  // namespace zorvik

/*
 * Maps the machine name the kernel reports to each publisher's spelling of it, and expands a fixed
 * table of archive-packed tools into ArchiveSpecs. archive_spec finds the row for a tool and fills
 * its name patterns in order. The top directory comes first, then the file name, which may use
 * {top}, then the download and checksum paths, which may use {file}. install_archive_tool then
 * reads the finished spec.
 */
#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>

#include "commands/setup.hpp"
#include "commands/setup_internal.hpp"
#include "service/tool_paths.hpp"

namespace zorvik::setup {

namespace {

// One row per archive-packed tool. The name patterns take {version}, {arch} (the publisher's
// name for the machine), {top} (the top directory) and {file} (the archive's name).
struct ArchiveRow {
    ArchiveTool tool;
    const char* key;
    const char* label;
    int step;
    const char* origin_setting;
    const char* version;
    // Points at the HostArch member that holds this publisher's name for the machine, so one table
    // serves all three publishers.
    std::string HostArch::*arch;
    const char* top_dir;
    const char* file_name;
    const char* path;
    const char* checksum_path;
    const char* saved_as;
    fs::path (*root)(const fs::path& tools);
};

const ArchiveRow kArchives[] = {
    {ArchiveTool::Go, "go", "Go", 2, "GO_DOWNLOAD_ORIGIN", "1.26.0", &HostArch::go, "go",
     "go{version}.linux-{arch}.tar.gz", "/dl/{file}", "/dl/{file}.sha256", "go.tar.gz", go_root},
    {ArchiveTool::Node, "node", "Node.js", 3, "NODE_DOWNLOAD_ORIGIN", "20.19.2", &HostArch::node,
     "node-v{version}-linux-{arch}", "{top}.tar.gz", "/dist/v{version}/{file}",
     "/dist/v{version}/SHASUMS256.txt", "node.tar.gz", node_root},
    {ArchiveTool::Ko, "ko", "ko", 7, "KO_DOWNLOAD_ORIGIN", "0.18.1", &HostArch::ko, "",
     "ko_{version}_Linux_{arch}.tar.gz", "/ko-build/ko/releases/download/v{version}/{file}",
     "/ko-build/ko/releases/download/v{version}/checksums.txt", "ko.tar.gz", ko_dir},
};

}  // namespace

// ---- Archives -----------------------------------------------------------------------------

std::optional<HostArch> host_arch(std::string_view machine) {
    // Both the kernel spelling and the Debian-style spelling of each architecture are accepted;
    // any other machine, such as armv7l, yields nullopt.
    if (machine == "x86_64" || machine == "amd64") return HostArch{"amd64", "x64", "x86_64"};
    if (machine == "aarch64" || machine == "arm64") return HostArch{"arm64", "arm64", "arm64"};
    return std::nullopt;
}

std::optional<HostArch> current_host_arch() {
    utsname u{};
    // A failing uname is treated the same as an unsupported machine.
    if (::uname(&u) != 0) return std::nullopt;
    return host_arch(u.machine);
}

ArchiveSpec archive_spec(ArchiveTool tool, const HostArch& arch) {
    // Assumes every ArchiveTool value has a row in kArchives.
    const ArchiveRow& row = *std::ranges::find(kArchives, tool, &ArchiveRow::tool);
    auto fill = [&](const char* pattern, const std::string& top, const std::string& file) {
        // fmt::runtime is needed because the patterns are table data rather than compile-time
        // format strings; named arguments a pattern does not use are ignored.
        return fmt::format(fmt::runtime(pattern), fmt::arg("version", row.version),
                           fmt::arg("arch", arch.*row.arch), fmt::arg("top", top),
                           fmt::arg("file", file));
    };
    ArchiveSpec s;
    s.key = row.key;
    s.label = row.label;
    s.step = row.step;
    s.origin_setting = row.origin_setting;
    // Example for Node.js on x86_64: top_dir is node-v20.19.2-linux-x64, file_name is
    // node-v20.19.2-linux-x64.tar.gz, and path is /dist/v20.19.2/ followed by that file name. For
    // ko the top_dir is empty, so the whole archive becomes the root.
    s.top_dir = fill(row.top_dir, "", "");
    s.file_name = fill(row.file_name, s.top_dir, "");
    s.path = fill(row.path, s.top_dir, s.file_name);
    s.checksum_path = fill(row.checksum_path, s.top_dir, s.file_name);
    s.saved_as = row.saved_as;
    s.download_text = fmt::format("Downloading {}", row.label);
    s.extract_text = fmt::format("Extracting {}", row.label);
    s.root = row.root;
    return s;
}

}  // namespace zorvik::setup

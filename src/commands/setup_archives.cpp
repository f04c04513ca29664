#include <fmt/format.h>
#include <sys/utsname.h>

#include "commands/setup.hpp"
#include "commands/setup_internal.hpp"
#include "utils/tool_paths.hpp"

namespace zorvik::setup {

namespace {

constexpr const char* kGoVersion = "1.26.0";
constexpr const char* kNodeVersion = "20.19.2";
constexpr const char* kKoVersion = "0.18.1";

}  // namespace

// ---- Archives -----------------------------------------------------------------------------

std::optional<HostArch> host_arch(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return HostArch{"amd64", "x64", "x86_64"};
    if (machine == "aarch64" || machine == "arm64") return HostArch{"arm64", "arm64", "arm64"};
    return std::nullopt;
}

std::optional<HostArch> current_host_arch() {
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return host_arch(u.machine);
}

ArchiveSpec archive_spec(ArchiveTool tool, const HostArch& arch) {
    ArchiveSpec s;
    switch (tool) {
        case ArchiveTool::Go:
            s.key = "go";
            s.label = "Go";
            s.step = 2;
            s.origin_setting = "GO_DOWNLOAD_ORIGIN";
            s.file_name = fmt::format("go{}.linux-{}.tar.gz", kGoVersion, arch.go);
            s.path = "/dl/" + s.file_name;
            s.checksum_path = s.path + ".sha256";
            s.saved_as = "go.tar.gz";
            s.top_dir = "go";
            s.download_text = "Downloading Go";
            s.extract_text = "Extracting Go";
            break;
        case ArchiveTool::Node:
            s.key = "node";
            s.label = "Node.js";
            s.step = 3;
            s.origin_setting = "NODE_DOWNLOAD_ORIGIN";
            s.top_dir = fmt::format("node-v{}-linux-{}", kNodeVersion, arch.node);
            s.file_name = s.top_dir + ".tar.gz";
            s.path = fmt::format("/dist/v{}/{}", kNodeVersion, s.file_name);
            s.checksum_path = fmt::format("/dist/v{}/SHASUMS256.txt", kNodeVersion);
            s.saved_as = "node.tar.gz";
            s.download_text = "Downloading Node.js";
            s.extract_text = "Extracting Node.js";
            break;
        case ArchiveTool::Ko:
            s.key = "ko";
            s.label = "ko";
            s.step = 7;
            s.origin_setting = "KO_DOWNLOAD_ORIGIN";
            s.file_name = fmt::format("ko_{}_Linux_{}.tar.gz", kKoVersion, arch.ko);
            s.path = fmt::format("/ko-build/ko/releases/download/v{}/{}", kKoVersion, s.file_name);
            s.checksum_path =
                fmt::format("/ko-build/ko/releases/download/v{}/checksums.txt", kKoVersion);
            s.saved_as = "ko.tar.gz";
            s.download_text = "Downloading ko";
            s.extract_text = "Extracting ko";
            break;
    }
    return s;
}

// Where the unpacked tool ends up in the tools directory.
fs::path detail::final_root(const fs::path& tools, const ArchiveSpec& spec) {
    if (spec.key == "go") return go_root(tools);
    if (spec.key == "node") return node_root(tools);
    return ko_dir(tools);
}

}  // namespace zorvik::setup

// A fake publisher world for setup runs: generated Go, Node.js and ko archives with their
// checksum lists on a loopback origin, vendors' install scripts, and tool executables that are
// small sh scripts. The fakes append what they were asked to `ctrl/calls` and change their
// behaviour when a flag file exists in `ctrl/`.
#pragma once

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "commands/setup.hpp"
#include "setup/origin_server.hpp"
#include "setup/tar_builder.hpp"
#include "support.hpp"
#include "support/log_capture.hpp"
#include "utils/download.hpp"
#include "utils/log.hpp"

namespace zorvik::test {

// Logs its arguments to `calls`. It exits 2 with a GOROOT error while `go-broken` exists, and
// otherwise prints a fixed version line.
inline std::string fake_go(const fs::path& ctrl) {
    return fmt::format(R"SH(#!/bin/sh
echo "go $*" >> "{0}/calls"
if [ -e "{0}/go-broken" ]; then echo "go: cannot find GOROOT" >&2; exit 2; fi
echo "go version go1.26.0 linux/amd64"
)SH",
                       ctrl.string());
}

// node: runs npm installs (creating the agent's executable under --prefix) and, for any other
// script, runs it with sh.
inline std::string fake_node(const fs::path& ctrl) {
    // npm is run as `node npm-cli.js ...`, with the package as $4 and the prefix as $6. Each run
    // logs HOME and PATH so tests can check the environment. `npm-slow` records start and end
    // lines around a 0.3 s sleep so tests can see overlapping installs. `npm-enotempty` holds a
    // count: while it is positive, each run decrements it and fails. A count of 2 therefore gives
    // two ENOTEMPTY failures and then a success.
    return fmt::format(R"SH(#!/bin/sh
C="{0}"
case "$1" in
--version) echo v20.19.2; exit 0;;
*npm-cli.js)
  pkg="$4"; prefix="$6"
  echo "npm $2 $3 $pkg $5 $prefix HOME=$HOME PATH=$PATH" >> "$C/calls"
  if [ -e "$C/npm-slow" ]; then echo "start $pkg" >> "$C/npm-intervals"; sleep 0.3; echo "end $pkg" >> "$C/npm-intervals"; fi
  case "$pkg" in @openai/codex) cmd=codex;; @google/gemini-cli) cmd=gemini;; *) cmd=unknown;; esac
  if [ -e "$C/npm-fail-$cmd" ]; then echo "npm ERR! code E404 for $pkg" >&2; exit 1; fi
  if [ -s "$C/npm-enotempty" ]; then
    n=$(cat "$C/npm-enotempty")
    if [ "$n" -gt 0 ]; then echo $((n-1)) > "$C/npm-enotempty"; echo "npm ERR! code ENOTEMPTY rename" >&2; exit 1; fi
  fi
  mkdir -p "$prefix/bin"
  printf '#!/bin/sh\necho "%s 1.0.0"\n' "$cmd" > "$prefix/bin/$cmd"
  chmod +x "$prefix/bin/$cmd"
  echo "added 1 package"
  exit 0;;
*) exec /bin/sh "$@";;
esac
)SH",
                       ctrl.string());
}

inline std::string fake_ko(const fs::path& ctrl) {
    // Logs its arguments and prints a version.
    return fmt::format("#!/bin/sh\necho \"ko $*\" >> \"{0}/calls\"\necho 0.18.1\n", ctrl.string());
}

// The script has no shebang and is served as an install script. `fly-block` makes it poll for
// `fly-release` up to 400 times at 0.05 s, about 20 s, so a test can hold an install mid-run.
// `fly-fail` makes it exit 3. Otherwise it installs flyctl under `$HOME/.fly/bin`.
inline std::string fly_script(const fs::path& ctrl) {
    return fmt::format(R"SH(C="{0}"
echo "flyctl-script HOME=$HOME" >> "$C/calls"
if [ -e "$C/fly-block" ]; then
  i=0; while [ ! -e "$C/fly-release" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
fi
if [ -e "$C/fly-fail" ]; then echo "fly: unsupported platform" >&2; exit 3; fi
mkdir -p "$HOME/.fly/bin"
printf '#!/bin/sh\necho "flyctl v0.3.1"\n' > "$HOME/.fly/bin/flyctl"
chmod +x "$HOME/.fly/bin/flyctl"
echo "flyctl was installed successfully"
)SH",
                       ctrl.string());
}

// `claude-fail` makes it exit 1. Otherwise it writes the claude executable under
// `$HOME/.local/bin`.
inline std::string claude_script(const fs::path& ctrl) {
    return fmt::format(R"SH(C="{0}"
echo "claude-script HOME=$HOME" >> "$C/calls"
if [ -e "$C/claude-fail" ]; then echo "claude: download failed" >&2; exit 1; fi
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\necho "2.0.0 (Claude Code)"\n' > "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
echo "Claude Code installed"
)SH",
                       ctrl.string());
}

inline std::string sha256_of(std::string_view bytes) {
    Sha256 d;
    d.update(bytes);
    return d.hex_digest();
}

// The publishers' origin with the three archives, their checksum lists and the two scripts.
class FakePublishers {
  public:
    // Requires a host architecture that setup recognises, because the result is dereferenced as
    // is. The Go, Node and ko origins point at the server root, while fly and claude point at
    // subpaths that match the routes `serve_all` registers.
    FakePublishers(Harness& h, fs::path ctrl) : h_(h), ctrl_(std::move(ctrl)) {
        fs::create_directories(ctrl_);
        arch_ = *setup::current_host_arch();
        h_.settings.set("GO_DOWNLOAD_ORIGIN", server.origin());
        h_.settings.set("NODE_DOWNLOAD_ORIGIN", server.origin());
        h_.settings.set("KO_DOWNLOAD_ORIGIN", server.origin());
        h_.settings.set("FLYCTL_INSTALL_ORIGIN", server.origin() + "/fly");
        h_.settings.set("CLAUDE_INSTALL_ORIGIN", server.origin() + "/claude");
        serve_all();
    }

    setup::ArchiveSpec spec(setup::ArchiveTool tool) const {
        return setup::archive_spec(tool, arch_);
    }

    // Archives are built in the parent of `ctrl_`, so the temporary file never lands among the
    // flag files. The fake executables embed `ctrl_` so the installed tools log back there. Go
    // nests everything under `go/`, Node uses the spec's top directory with the layout `fake_node`
    // matches by `*npm-cli.js`, and ko has no top directory.
    std::string archive_bytes(setup::ArchiveTool tool) const {
        fs::path scratch = ctrl_.parent_path();
        switch (tool) {
            case setup::ArchiveTool::Go:
                return tar_gz_bytes(scratch, {tar_dir("go/"), tar_dir("go/bin/"),
                                              tar_file("go/VERSION", "go1.26.0\n"),
                                              tar_file("go/bin/go", fake_go(ctrl_), 0755)});
            case setup::ArchiveTool::Node: {
                std::string top = spec(tool).top_dir;
                return tar_gz_bytes(
                    scratch,
                    {tar_dir(top + "/"), tar_file(top + "/bin/node", fake_node(ctrl_), 0755),
                     tar_file(top + "/lib/node_modules/npm/bin/npm-cli.js", "// npm\n")});
            }
            case setup::ArchiveTool::Ko:
                return tar_gz_bytes(scratch, {tar_file("LICENSE", "license\n"),
                                              tar_file("ko", fake_ko(ctrl_), 0755)});
        }
        // Reached only for a value outside the three enumerators.
        return {};
    }

    // Serves `bytes` as the tool's archive with a checksum list naming `digest` (by default
    // the bytes' own).
    void serve_archive(setup::ArchiveTool tool, const std::string& bytes,
                       std::optional<std::string> digest = {}) {
        auto s = spec(tool);
        // Passing `digest` lets a test serve a checksum that does not match the bytes.
        std::string sum = digest.value_or(sha256_of(bytes));
        server.set(s.path, ok(bytes));
        if (tool == setup::ArchiveTool::Go) {
            // Go's checksum file holds the bare digest. The other tools list `digest  filename`
            // lines, with a first line for some other file whose digest is 64 zeros, so the reader
            // has to select the line by file name.
            server.set(s.checksum_path, ok(sum + "\n"));
        } else {
            server.set(s.checksum_path, ok(fmt::format("{}  some-other-build.tar.gz\n{}  {}\n",
                                                       std::string(64, '0'), sum, s.file_name)));
        }
    }

    void serve_all() {
        for (auto tool :
             {setup::ArchiveTool::Go, setup::ArchiveTool::Node, setup::ArchiveTool::Ko}) {
            serve_archive(tool, archive_bytes(tool));
        }
        server.set("/fly/install.sh", ok(fly_script(ctrl_)));
        server.set("/claude/install.sh", ok(claude_script(ctrl_)));
    }

    // Creates or truncates a flag file in `ctrl/`. `content` matters only for flags whose contents
    // are read, such as the `npm-enotempty` count.
    void flag(const std::string& name, const std::string& content = "") const {
        std::ofstream(ctrl_ / name) << content;
    }
    // Returns the logged lines that start with `prefix`, in order; an empty prefix returns all of
    // them. A missing `calls` file gives an empty vector.
    std::vector<std::string> calls(std::string_view prefix = "") const {
        std::vector<std::string> out;
        std::ifstream in(ctrl_ / "calls");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) out.push_back(line);
        }
        return out;
    }

    // Public so that tests can replace or add routes after construction.
    OriginServer server;

  private:
    Harness& h_;
    fs::path ctrl_;
    setup::HostArch arch_;
};

}  // namespace zorvik::test

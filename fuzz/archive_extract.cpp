// Unpacking a downloaded archive (tar, gzip-compressed or not): whatever the entries' names,
// links and modes, nothing is written outside the destination, no link inside it leads out,
// and no file keeps a set-id bit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "utils/archive.hpp"

using namespace zorvik;
using zorvik::fuzz::check;
namespace fs = std::filesystem;

namespace {

// Names the committed inputs use for their absolute entries.
constexpr const char* kAbsoluteProbe = "/tmp/zorvik-fuzz-absolute";

// Holds one temporary directory with the input, the destination and a sentinel file beside them.
// The sentinel's original stat lets each run detect whether it was overwritten, replaced or
// hard-linked.
struct Sandbox {
    fs::path dir;
    fs::path secret;  // beside the destination: must stay as it is
    struct stat secret_st {};

    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "zorvik-fuzz-archive-XXXXXX").string();
        check(::mkdtemp(tmpl.data()) != nullptr, "a sandbox directory");
        dir = tmpl;
        secret = dir / "secret";
        // The sentinel holds the 6 bytes "secret", which is what the size check after unpacking
        // expects.
        std::ofstream(secret) << "secret";
        check(::lstat(secret.c_str(), &secret_st) == 0, "the sentinel file");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// As a function-local static, the sandbox is made on the first call and reused by every fuzz run;
// its destructor removes it at program exit.
Sandbox& sandbox() {
    static Sandbox box;
    return box;
}

// Directories unpacked without owner permissions would make the clean-up fail for non-root.
void open_up(const fs::path& dir) {
    ::chmod(dir.c_str(), 0700);
    std::error_code ec;
    // The error_code overloads end the walk on an unreadable entry instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Symbolic links are not followed, so the chmod never reaches a directory outside the
        // destination.
        if (it->is_directory(ec) && !it->is_symlink(ec)) open_up(it->path());
    }
}

// A path outside root gives a relative form starting with "..": root /s/dest and p
// /s/dest/a/../../x give "../x", which is rejected. An empty result, where no relative form
// exists, also counts as outside.
bool inside(const fs::path& root, const fs::path& p) {
    auto rel = p.lexically_normal().lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

void check_tree(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st {};
        check(::lstat(p.c_str(), &st) == 0, "an unpacked entry can be examined", p.native());
        if (S_ISLNK(st.st_mode)) {
            fs::path target = fs::read_symlink(p, ec);
            // A relative target is joined to the link's own directory, as the system resolves it.
            // Absolute targets fail at once.
            check(!ec && target.is_relative() && inside(root, p.parent_path() / target),
                  "a symbolic link stays inside the destination",
                  p.native() + " -> " + target.native());
        } else if (S_ISDIR(st.st_mode)) {
            check_tree(root, p);
        } else {
            check(S_ISREG(st.st_mode), "only files, directories and links are unpacked",
                  p.native());
            check((st.st_mode & (S_ISUID | S_ISGID)) == 0, "no set-id bit survives", p.native());
            // A hard link shares its target's inode, so a matching inode means an entry is the
            // sentinel itself.
            check(st.st_ino != sandbox().secret_st.st_ino, "no hard link to a file outside",
                  p.native());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = sandbox();
    // The same names are used on every run; the truncating open replaces the previous input.
    const fs::path input = box.dir / "input.tar";
    const fs::path dest = box.dir / "dest";
    {
        // The inner scope closes the stream, so the bytes are flushed before the extractor reads
        // the file.
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        check(out.good(), "the input is written");
    }

    (void)unpack_tar_gz(input, dest);

    // The extractor's result is ignored: refusing an input is allowed, and only what ends up on
    // disk is checked.
    std::error_code ec;
    std::set<std::string> beside;
    // Two outcomes are allowed, with the destination created or not; any other name means
    // something was written outside it.
    for (const auto& e : fs::directory_iterator(box.dir)) beside.insert(e.path().filename());
    check(beside == std::set<std::string>{"dest", "input.tar", "secret"} ||
              beside == std::set<std::string>{"input.tar", "secret"},
          "nothing is written beside the destination");
    struct stat st {};
    // A link count of 1 shows that no hard link to the sentinel was made anywhere.
    check(::lstat(box.secret.c_str(), &st) == 0 && st.st_ino == box.secret_st.st_ino &&
              st.st_nlink == 1 && st.st_mode == box.secret_st.st_mode && st.st_size == 6,
          "the file beside the destination is untouched");
    // symlink_status also catches a dangling link left at the probe path.
    check(!fs::exists(fs::symlink_status(kAbsoluteProbe, ec)), "absolute names are not unpacked");
    if (fs::is_directory(dest)) {
        // The canonical root prefixes every path the walk yields, so the lexical inside() test
        // compares like with like.
        fs::path root = fs::canonical(dest);
        check_tree(root, root);
        // Permissions are opened up first, because directories unpacked without owner write or
        // search access cannot be emptied.
        open_up(dest);
        fs::remove_all(dest, ec);
        // A leftover destination would carry into the next run, whose checks assume it starts
        // empty.
        check(!ec, "the destination can be cleared");
    }
    return 0;
}

/*
 * Tests unpack_tar_gz. The tar builder writes gzip-compressed archives into a temporary tree, and
 * each archive is unpacked into a destination that sits beside an empty outside directory.
 * Successful unpacks are checked for contents, permission bits, times and links. Refused archives
 * must fail at the Extract stage with a reason, leave outside empty and leave no symbolic link in
 * the destination that resolves out of it. Broken input must fail at Open when the file is
 * missing, and at Extract when the data cannot be decoded or is cut short.
 */
#include "utils/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "setup/tar_builder.hpp"
#include "support.hpp"

namespace zorvik::test {
namespace {

struct ArchiveFixture : ::testing::Test {
    TempPaths tmp;
    // Members initialise in declaration order, so tmp exists before these paths are built from its
    // root.
    fs::path archive = tmp.root() / "in.tar.gz";
    // `outside` sits beside the destination: nothing may ever appear in it.
    fs::path outside = tmp.root() / "outside";
    fs::path dest = tmp.root() / "work" / "dest";

    void SetUp() override {
        fs::create_directories(outside);
        fs::create_directories(dest);
    }
    bool outside_untouched() const { return fs::is_empty(outside); }
    // Every symbolic link left in the destination resolves to a place beneath it.
    bool no_link_leads_out() const {
        // Canonical dest is the base every resolved link is compared against.
        fs::path root = fs::canonical(dest);
        for (auto it = fs::recursive_directory_iterator(dest);
             it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink()) continue;
            // weakly_canonical follows the link and any links along its path. A target outside
            // root makes lexically_relative start with '..', and an empty result means no relative
            // path could be formed at all.
            auto resolved = fs::weakly_canonical(it->path()).lexically_relative(root);
            if (resolved.empty() || *resolved.begin() == "..") return false;
        }
        return true;
    }
};

TEST_F(ArchiveFixture, UnpacksTreeKeepingModesAndTimesWithoutSetIdBits) {
    // The leading './' entries show such names are accepted. suid has mode 06755, so only its
    // set-id bits should be stripped, leaving 0755.
    write_tar_gz(archive, {
                              tar_dir("./"),
                              tar_dir("./tool/"),
                              tar_dir("tool/bin", 0755),
                              tar_file("tool/bin/run", "#!/bin/sh\necho hi\n", 0755),
                              tar_file("tool/bin/suid", "x", 06755),
                              tar_file("tool/readme", "text"),
                              tar_symlink("tool/bin/alias", "run"),
                              tar_symlink("tool/bin/readme", "../readme"),
                              tar_hardlink("tool/copy", "tool/readme"),
                          });
    auto r = unpack_tar_gz(archive, dest);
    ASSERT_TRUE(r) << r.error().reason;

    struct stat st {};
    ASSERT_EQ(::stat((dest / "tool/bin/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The modification time comes from the archive entry rather than from the time of unpacking.
    EXPECT_EQ(st.st_mtime, 1700000000);
    ASSERT_EQ(::stat((dest / "tool/bin/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-uid and set-gid must be dropped";

    EXPECT_EQ(fs::read_symlink(dest / "tool/bin/alias"), "run");
    // readme's link reaches ../readme, a file inside the destination, so reading through it gives
    // the file's text.
    EXPECT_EQ(slurp(dest / "tool/bin/readme"), "text");
    EXPECT_EQ(slurp(dest / "tool/copy"), "text");
    // A count of 2 shows copy was made as a hard link to readme, not as a second file.
    EXPECT_EQ(fs::hard_link_count(dest / "tool/readme"), 2u);
    EXPECT_TRUE(fs::exists(archive)) << "the archive is the caller's to delete";
}

TEST_F(ArchiveFixture, ReplacesExistingFilesAndCreatesMissingDestination) {
    fs::path fresh = tmp.root() / "a" / "b" / "c";
    fs::create_directories(fresh / "tool");
    // The existing file is longer than the new one, so 'new' must replace it entirely; writing
    // over only its first three bytes would leave a tail behind.
    std::ofstream(fresh / "tool" / "f") << "old contents that are longer";
    write_tar_gz(archive, {tar_file("tool/f", "new"), tar_file("other/g", "g")});
    ASSERT_TRUE(unpack_tar_gz(archive, fresh));
    EXPECT_EQ(slurp(fresh / "tool/f"), "new");
    EXPECT_EQ(slurp(fresh / "other/g"), "g");

    fs::path missing = tmp.root() / "not" / "yet";
    // A destination whose parents do not exist is created along with them.
    ASSERT_TRUE(unpack_tar_gz(archive, missing));
    EXPECT_EQ(slurp(missing / "tool/f"), "new");
}

TEST_F(ArchiveFixture, DestinationReachedThroughALinkIsResolvedFirst) {
    fs::path real = tmp.root() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, tmp.root() / "via-link");
    write_tar_gz(archive, {tar_file("f", "x")});
    // The destination given is a directory symlink; it is resolved first, so the file lands in
    // real.
    ASSERT_TRUE(unpack_tar_gz(archive, tmp.root() / "via-link"));
    EXPECT_EQ(slurp(real / "f"), "x");
}

struct Refusal {
    const char* what;
    std::vector<TarEntry> entries;
};

TEST_F(ArchiveFixture, RefusesEveryEntryThatWouldLandOutside) {
    // Each archive tries another way out: absolute or '..' names, absolute or climbing link
    // targets, a link that turns outward only after another link, hard links to outside or to a
    // link, and a FIFO. Writing through any symbolic link is refused, even one that points inside,
    // like sub.
    const std::vector<Refusal> cases = {
        {"absolute name", {tar_file((tmp.root() / "outside" / "abs").string(), "x")}},
        {"dot-dot name", {tar_dir("a/"), tar_file("a/../../outside/up", "x")}},
        {"dot-dot at top", {tar_file("../outside/up", "x")}},
        {"absolute symlink",
         {tar_symlink("l", (tmp.root() / "outside").string()), tar_file("l/f", "x")}},
        {"relative symlink out", {tar_dir("d/"), tar_symlink("d/l", "../../outside")}},
        {"write through an inside link that a later link turns outward",
         {tar_symlink("here", "."), tar_symlink("here/up", "../outside"),
          tar_file("here/up/f", "x")}},
        {"write through a symlink",
         {tar_dir("sub/"), tar_symlink("l", "sub"), tar_file("l/f", "x")}},
        {"hard link out", {tar_hardlink("h", "../outside/victim")}},
        {"absolute hard link", {tar_hardlink("h", "/etc/passwd")}},
        {"fifo", {{"p", TarEntry::Fifo, {}, {}, 0644}}},
        {"hard link that copies a symbolic link into another directory",
         {tar_dir("a/"), tar_dir("a/b/"), tar_symlink("a/b/l", "../../x"),
          tar_hardlink("h", "a/b/l")}},
        {"symbolic link that climbs out through another link",
         {tar_dir("sub/"), tar_symlink("b", "sub/.."), tar_symlink("a", "b/..")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty destination, so links left by one case cannot change how
        // the next one unpacks.
        fs::remove_all(dest);
        fs::create_directories(dest);
        write_tar_gz(archive, c.entries);
        auto r = unpack_tar_gz(archive, dest);
        // EXPECT rather than ASSERT, so the outside and link checks still run when an archive is
        // wrongly accepted.
        EXPECT_FALSE(r);
        if (!r) {
            EXPECT_EQ(r.error().stage, ArchiveFailure::Extract);
            EXPECT_FALSE(r.error().reason.empty());
        }
        EXPECT_TRUE(outside_untouched());
        EXPECT_TRUE(no_link_leads_out()) << "a link pointing outside was left behind";
    }
}

TEST_F(ArchiveFixture, BrokenInputFailsAtTheRightStage) {
    auto missing = unpack_tar_gz(tmp.root() / "nope.tar.gz", dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, ArchiveFailure::Open);

    std::ofstream(archive, std::ios::trunc) << "this is not gzip at all, just some text of a page";
    auto garbage = unpack_tar_gz(archive, dest);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().stage, ArchiveFailure::Extract);

    // A valid start cut short in the middle of a member's data.
    std::vector<TarEntry> big;
    // A large body, so that half of the compressed file ends inside this member's data rather than
    // between entries.
    std::string noise;
    for (int i = 0; i < 200000; ++i) noise.push_back(static_cast<char>((i * 7919) % 251));
    big.push_back(tar_file("big", noise));
    write_tar_gz(archive, big);
    auto bytes = slurp(archive);
    // Keep only the first half of the archive's bytes.
    std::ofstream(archive, std::ios::trunc | std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    auto cut = unpack_tar_gz(archive, dest);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stage, ArchiveFailure::Extract);
}

}  // namespace
}  // namespace zorvik::test

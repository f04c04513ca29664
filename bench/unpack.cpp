// Unpacking a toolchain-sized archive with the app's extractor, as a ratio to `tar -xzf` of the
// same file in the same run (target: at most 1.3x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "setup/tar_builder.hpp"
#include "support.hpp"
#include "utils/archive.hpp"
#include "utils/process.hpp"

using namespace zorvik;
using namespace zorvik::test;
using Steady = std::chrono::steady_clock;

namespace {

// Like a toolchain: a few thousand files in nested directories, source-like text beside
// binaries that barely compress, so the gzip file itself is over 50 MB.
std::vector<TarEntry> toolchain_like() {
    // The fixed seed makes every run build the same archive bytes, so sizes and timings stay
    // comparable from run to run.
    std::mt19937_64 rng(42);
    std::vector<TarEntry> entries;
    entries.push_back(tar_dir("tool/"));
    // 40 package directories, each with 60 source files and 30 binaries, give 40 × 90 = 3600
    // files, plus the 41 directory entries.
    for (int d = 0; d < 40; ++d) {
        std::string dir = "tool/pkg" + std::to_string(d) + "/";
        entries.push_back(tar_dir(dir));
        for (int f = 0; f < 60; ++f) {
            std::string text;
            // Each source file is 60 short lines of repetitive text, which gzip compresses well.
            for (int line = 0; line < 60; ++line) {
                text += "func f" + std::to_string(line) + "(x int) int { return x * " +
                        std::to_string(rng() % 1000) + " }\n";
            }
            entries.push_back(tar_file(dir + "src" + std::to_string(f) + ".go", std::move(text)));
        }
        for (int f = 0; f < 30; ++f) {
            // 48 KiB is a multiple of 8, so filling it one 64-bit random word at a time leaves no
            // zero tail. Random bytes barely compress: 40 × 30 × 48 KiB ≈ 56 MiB of them is what
            // keeps the gzip file above 50 MB.
            std::string blob(48 * 1024, '\0');
            for (std::size_t i = 0; i + 8 <= blob.size(); i += 8) {
                std::uint64_t v = rng();
                std::memcpy(blob.data() + i, &v, 8);
            }
            entries.push_back(
                tar_file(dir + "obj" + std::to_string(f) + ".a", std::move(blob), 0755));
        }
    }
    return entries;
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

int main() {
    TempPaths tmp;
    fs::path archive = tmp.root() / "toolchain.tar.gz";
    write_tar_gz(archive, toolchain_like());
    // The size is shown in MiB, for example 58720256 bytes / 1048576 = 56.0.
    double mb = static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0);
    std::printf("archive: %.1f MB\n", mb);

    std::vector<double> tar_times, ours_times;
    // Five rounds give five samples per tool, so after sorting the median is the one at index 2.
    for (int round = 0; round < 5; ++round) {
        fs::path a = tmp.root() / "tar-out";
        fs::path b = tmp.root() / "our-out";
        // Both outputs are cleared each round so that neither tool writes over the tree from the
        // round before. Only tar's directory is created, because `tar -C` needs an existing
        // directory.
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(a);

        auto run_tar = [&] {
            SpawnOptions opts;
            opts.argv = {"tar", "-xzf", archive.string(), "-C", a.string()};
            auto start = Steady::now();
            // tar's time includes spawning the process and waiting for it to exit.
            auto run = run_capture(opts);
            // The time is recorded before the result is checked, but a failure makes main return
            // 1, so that sample is never reported.
            tar_times.push_back(seconds_since(start));
            if (!run || !run->status.success()) {
                std::fprintf(stderr, "tar failed\n");
                return false;
            }
            return true;
        };
        auto run_ours = [&] {
            auto start = Steady::now();
            auto ours = unpack_tar_gz(archive, b);
            ours_times.push_back(seconds_since(start));
            if (!ours) {
                std::fprintf(stderr, "unpack failed: %s\n", ours.error().reason.c_str());
                return false;
            }
            return true;
        };
        // Alternating who goes first keeps cache and writeback effects out of the ratio.
        bool ok = round % 2 == 0 ? run_tar() && run_ours() : run_ours() && run_tar();
        if (!ok) return 1;
    }
    std::sort(tar_times.begin(), tar_times.end());
    std::sort(ours_times.begin(), ours_times.end());
    double tar_median = tar_times[tar_times.size() / 2];
    double ours_median = ours_times[ours_times.size() / 2];
    std::printf("tar -xzf: %.3f s   unpack_tar_gz: %.3f s   (medians of %zu)\n", tar_median,
                ours_median, tar_times.size());
    std::printf("ratio unpack_tar_gz / tar -xzf: %.2fx (target <= 1.30x)\n",
                ours_median / tar_median);
    return 0;
}

/*
 * Runs the build-time embed tool on a made-up dist directory and checks the C++ source it writes.
 * The helper parses that source back into a map from request path to MIME type, recorded size and
 * packed bytes. Each packed entry is Brotli-decoded and compared with the file it came from. One
 * test covers real files of three kinds; the other covers a missing or empty dist, which must
 * still give one harmless page.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "support.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

// The build-time tool sits beside bin/ in the build tree.
fs::path embed_tool() {
    // Two parent_path steps go from the binary to the directory above its own, e.g.
    // build/bin/zorvik gives build/zorvik_embed.
    return fs::path(ZORVIK_BINARY).parent_path().parent_path() / "zorvik_embed";
}

// One row of the generated table: the MIME type, the unpacked size as recorded, and the bytes of
// the array the row points to.
struct Entry {
    std::string type;
    std::size_t size = 0;
    std::string packed;
};

// Runs the tool and reads its table back out of the generated source.
std::map<std::string, Entry> embed(const fs::path& dist, const fs::path& out) {
    SpawnOptions opt;
    opt.argv = {embed_tool().string(), dist.string(), out.string()};
    auto run = run_capture(opt);
    // On a failed spawn the message is the spawn error, otherwise the tool's stderr; an EXPECT
    // lets parsing go on either way.
    EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error());
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();

    // Scanned by hand: std::regex recurses per character and overflows on large arrays.
    std::map<std::string, std::string> arrays;
    const std::string decl = "const unsigned char ";
    for (auto pos = src.find(decl); pos != std::string::npos; pos = src.find(decl, pos)) {
        pos += decl.size();
        // The array name is the text between the declaration prefix and its '['.
        std::string name = src.substr(pos, src.find('[', pos) - pos);
        auto open = src.find('{', pos), close = src.find('}', open);
        std::string bytes;
        std::stringstream nums(src.substr(open + 1, close - open - 1));
        for (std::string n; std::getline(nums, n, ',');) {
            // Pieces without a digit, such as the whitespace after a trailing comma, are skipped;
            // std::stoi skips leading spaces.
            if (n.find_first_of("0123456789") != std::string::npos)
                bytes.push_back(static_cast<char>(std::stoi(n)));
        }
        arrays[name] = bytes;
        // Searching resumes after the closing brace, so each array is read once.
        pos = close;
    }
    std::map<std::string, Entry> table;
    // Matches rows shaped {"key", "type", {kN, sizeof(kN)}, size}: group 1 is the request path, 2
    // the type, 3 the array name, 4 the size.
    std::regex row_re(R"re(\{"([^"]*)", "([^"]*)", \{(k\d+), sizeof\(k\d+\)\}, (\d+)\})re");
    // Only text after kTable[] is searched, so array bodies can't be taken for rows.
    std::string rows = src.substr(src.find("kTable[]"));
    for (std::sregex_iterator it(rows.begin(), rows.end(), row_re), end; it != end; ++it) {
        // A row naming an unknown array gets empty packed bytes from operator[], which then fails
        // to decode.
        table[(*it)[1]] = Entry{(*it)[2], std::stoul((*it)[4]), arrays[(*it)[3]]};
    }
    return table;
}

std::string unbrotli(const std::string& packed, std::size_t expected) {
    // Callers pass one byte more than the recorded size, so output that runs past that size still
    // decodes and shows up as a mismatch in the comparison.
    std::string out(expected, '\0');
    std::size_t size = out.size();
    auto r = BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()),
                                     &size, reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(r, BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(EmbedTool, EveryBuiltFileIsStoredUnderItsRequestPathAndDecodesExactly) {
    test::TempPaths t;
    fs::path dist = t.root() / "dist";
    std::string page = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
    std::string script(200000, 'a');
    std::mt19937 rng(7);
    std::string noise(100000, '\0');
    // A fixed seed gives the same incompressible bytes on every run; each 32-bit draw is cut to a
    // char.
    for (char& c : noise) c = static_cast<char>(rng());
    write(dist / "index.html", page);
    write(dist / "assets" / "main-X1.js", script);
    write(dist / "Icon512.png", noise);

    auto table = embed(dist, t.root() / "gen" / "assets.cpp");
    // Exactly three rows: the tool adds nothing besides the built files.
    ASSERT_EQ(table.size(), 3u);
    struct Case {
        const char* key;
        const char* type;
        const std::string* content;
    } cases[] = {{"/index.html", "text/html", &page},
                 {"/assets/main-X1.js", "text/javascript", &script},
                 {"/Icon512.png", "image/png", &noise}};
    for (const auto& c : cases) {
        ASSERT_TRUE(table.contains(c.key)) << c.key;
        const Entry& e = table[c.key];
        EXPECT_EQ(e.type, c.type) << c.key;
        EXPECT_EQ(e.size, c.content->size()) << c.key;
        EXPECT_EQ(unbrotli(e.packed, e.size + 1), *c.content) << c.key;
    }
    // 200000 repeats of one byte must pack into under 1000 bytes.
    EXPECT_LT(table["/assets/main-X1.js"].packed.size(), 1000u);
    // Incompressible data is stored, not expanded.
    EXPECT_LE(table["/Icon512.png"].packed.size(), noise.size() + 16);
}

TEST(EmbedTool, AMissingOrEmptyDistGivesAPlaceholderPage) {
    test::TempPaths t;
    fs::create_directories(t.root() / "empty");
    // Both a directory that doesn't exist and one with no files are run, each writing to the same
    // output path.
    for (const fs::path& dist : {t.root() / "missing", t.root() / "empty"}) {
        auto table = embed(dist, t.root() / "out.cpp");
        ASSERT_EQ(table.size(), 1u) << dist;
        const Entry& e = table["/index.html"];
        EXPECT_EQ(e.type, "text/html");
        std::string html = unbrotli(e.packed, e.size + 1);
        // The decoded page must be exactly the recorded size, not one byte more.
        EXPECT_EQ(html.size(), e.size);
        EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
        EXPECT_EQ(html.find("<script"), std::string::npos);  // nothing the policy would refuse
    }
}

}  // namespace
}  // namespace zorvik

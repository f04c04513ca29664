/*
 * Tests the embedded web assets: the table is sorted by path, and every entry unpacks to its
 * recorded size and carries the content type its extension gives. Lookup only matches an exact
 * key, while `asset_key` maps a request to that key. Damaged or mis-sized packed data is reported
 * as an error, and the content security policy string is pinned exactly.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/content_type.hpp"

namespace zorvik::shell {
namespace {

TEST(EmbeddedAssets, EveryEntryDecodesToItsRecordedSizeAndTypeByExtension) {
    auto table = embedded_assets();
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(std::is_sorted(
        table.begin(), table.end(),
        [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
    bool has_page = false;
    for (const auto& a : table) {
        auto body = decode_asset(a);
        ASSERT_TRUE(body) << a.path << ": " << body.error();
        EXPECT_EQ(body->size(), a.size) << a.path;
        EXPECT_EQ(a.content_type, content_type_for(a.path)) << a.path;
        // The page must be present and contain the root element.
        if (a.path == "/index.html") {
            has_page = true;
            EXPECT_NE(body->find("<div id=\"root\""), std::string::npos);
        }
    }
    EXPECT_TRUE(has_page);
}

TEST(EmbeddedAssets, LookupIsByExactPath) {
    ASSERT_NE(find_asset("/index.html"), nullptr);
    // Lookup does no normalisation: case, a trailing slash, a missing leading slash, a query, the
    // empty path and the root all miss. Request mapping is `asset_key`'s job: it sends "" and "/"
    // to the page and prefixes a slash otherwise.
    for (const char* miss :
         {"/INDEX.html", "/index.htm", "/index.html/", "index.html", "/index.html?x", "", "/"}) {
        EXPECT_EQ(find_asset(miss), nullptr) << miss;
    }
    struct Case {
        const char* request;
        const char* key;
    } keys[] = {{"", "/index.html"},
                {"/", "/index.html"},
                {"/assets/a.js", "/assets/a.js"},
                {"x.css", "/x.css"}};
    for (const auto& k : keys) EXPECT_EQ(asset_key(k.request), k.key) << k.request;
}

TEST(EmbeddedAssets, ADamagedStreamIsAnErrorNotAPage) {
    const EmbeddedAsset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    // Copies the packed bytes so the shortened span points into memory this test owns.
    std::vector<unsigned char> bytes(page->packed.begin(), page->packed.end());

    EmbeddedAsset truncated = *page;
    truncated.packed = std::span<const unsigned char>(bytes.data(), bytes.size() / 2);
    EXPECT_FALSE(decode_asset(truncated));

    EmbeddedAsset wrong_size = *page;
    // Both one byte short and one byte over must fail, so decoding checks the exact length.
    wrong_size.size = page->size - 1;
    EXPECT_FALSE(decode_asset(wrong_size));
    wrong_size.size = page->size + 1;
    EXPECT_FALSE(decode_asset(wrong_size));

    std::vector<unsigned char> garbage(64, 0xff);
    EmbeddedAsset junk = *page;
    junk.packed = garbage;
    EXPECT_FALSE(decode_asset(junk));
}

TEST(ContentTypes, FollowTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/main-CRgJTd2N.js", "text/javascript"},
        {"/assets/main-DWaWC0Jr.css", "text/css"},
        {"/Icon.svg", "image/svg+xml"},
        {"/Icon512.png", "image/png"},
        {"/assets.d/noext", "application/octet-stream"},
        {"/file.unknown", "application/octet-stream"},
        {"/HTML", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(SecurityPolicy, ScriptsOnlyFromThePageAndConnectionsToLocalhostAndTheService) {
    EXPECT_EQ(
        content_security_policy("https://svc.example"),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: https:; font-src 'self' data:; "
        "connect-src 'self' http://localhost:* https://svc.example; frame-src http://localhost:*");
}

}  // namespace
}  // namespace zorvik::shell

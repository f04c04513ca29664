#include "utils/byte_json.hpp"

#include <gtest/gtest.h>

#include "utils/json_util.hpp"

namespace zorvik {
namespace {

TEST(DumpEventPayload, MatchesTheGenericText) {
    json all_bytes = json::array();
    for (unsigned i = 0; i < 256; ++i) all_bytes.push_back(i);
    const json cases[] = {
        all_bytes,
        json::array({0}),
        json::array({255, 9, 10, 99, 100}),
        json::array(),
        json::array({256}),    // not a byte: generic path
        json::array({-1, 2}),  // signed
        json::array({1, "x"}),
        json::array({1.5}),
        json{{"session_id", "s"}, {"line", "\xff"}},  // invalid UTF-8 is replaced, not thrown
        json(nullptr),
    };
    for (const auto& c : cases) EXPECT_EQ(dump_event_payload(c), dump_json(c)) << dump_json(c);
}

}  // namespace
}  // namespace zorvik

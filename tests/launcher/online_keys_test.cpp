// Room keys, and codes in a program built without the room word list.
#include "launcher/online/online.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(RoomKeys, NewKeyStaysWithinTwentyBitsAndIsNeverZero) {
    uint32_t lowest = 0xFFFFFFFF, highest = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t key = online::NewKey();
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    EXPECT_GE(lowest, 1u);
    EXPECT_LE(highest, 0xFFFFFu);
}

// This test program has no resources: the word list reads as empty. Encoding must not divide
// by its size, and no text decodes.
TEST(RoomCodesWithoutWords, EncodeGivesEmptyTextAndDecodeFails) {
    const online::Code code{QHostAddress(QStringLiteral("203.0.113.7")), 0x12345, false};
    EXPECT_EQ(online::Encode(code), QString());
    const online::Code decoded =
        online::Decode(QStringLiteral("ECSTASY-RULEBOOK-ATLAS-UNBUTTONED-EXCERPT-PYTHON"));
    EXPECT_TRUE(decoded.address.isNull());
    EXPECT_EQ(decoded.key, 0u);
    EXPECT_FALSE(decoded.valid);
}

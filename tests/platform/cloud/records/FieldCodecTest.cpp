/*
 * Checks FieldCodec's binary form for record fields. A map of every field kind must survive encode
 * then decode. Decode must refuse any input that is cut short, has bytes left over, names a size
 * past its end or carries an unknown kind byte. Hand-built inputs are a 32-bit field count, then
 * per field a 32-bit key length, the key, a kind byte and its payload, each decoded from a buffer
 * sized exactly to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/cloud/FieldCodec.h"

using namespace tallowmere::cloud;

namespace {

using Fields = std::map<std::string, FieldValue>;

// One field of each kind; the text is given its length of 10, so the zero byte inside it is kept
// rather than ending the string.
Fields everyKind() {
    return {{"text", std::string("caf\xc3\xa9\0tail", 10)},
            {"empty", std::string()},
            {"integer", std::int64_t{-7}},
            {"real", 2.5},
            {"flag", true},
            {"date", FieldCodec::date(1'700'000'000'123'456)},
            {"texts", std::vector<std::string>{"a", "", "b"}},
            {"noTexts", std::vector<std::string>{}},
            {"integers", std::vector<std::int64_t>{1, -2, std::numeric_limits<std::int64_t>::max()}},
            {"noIntegers", std::vector<std::int64_t>{}},
            {"asset", Asset{"0123abcd"}}};
}

// Decoded from a buffer of exactly these bytes, so that a read past its end
// is one past an allocation.
std::optional<Fields> decoded(const std::string& bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return FieldCodec::decode(exact.data(), exact.size());
}

// The value's four bytes in the order they sit in memory.
std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::string le64(std::int64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// One field named "f" of this kind byte and payload.
std::string oneField(char kind, const std::string& payload) { return le32(1) + le32(1) + "f" + kind + payload; }

TEST(FieldCodec, EveryKindComesBackAsItWent) {
    const Fields fields = everyKind();
    EXPECT_EQ(decoded(FieldCodec::encode(fields)), fields);
    EXPECT_EQ(decoded(""), Fields{});
}

// Every prefix from 1 byte up to one short of the full encoding is refused; size 0 is left out
// because an empty buffer decodes to no fields. One extra byte after a whole encoding is refused
// too.
TEST(FieldCodec, EveryCutOfAnEncodingIsRefused) {
    const std::string bytes = FieldCodec::encode(everyKind());
    for (std::size_t size = 1; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(decoded(bytes.substr(0, size)));
    }
    EXPECT_FALSE(decoded(bytes + '\0'));
}

TEST(FieldCodec, SizesBeyondTheBytesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The largest 32-bit size, so each case below claims far more than the few bytes that follow
    // it.
    const std::uint32_t huge = 0xffffffff;
    const std::vector<Case> cases = {
        {"a field count with no fields", le32(huge)},
        {"a key longer than the bytes", le32(1) + le32(huge) + "f"},
        {"a text longer than the bytes", oneField(1, le32(huge) + "abc")},
        {"a list of texts longer than the bytes", oneField(6, le32(huge) + le32(1) + "a")},
        {"a text of a list longer than the bytes", oneField(6, le32(2) + le32(1) + "a" + le32(huge))},
        {"a list of integers longer than the bytes", oneField(7, le32(huge) + le64(1))},
        {"an asset key longer than the bytes", oneField(8, le32(huge))},
        {"an integer cut short", oneField(2, "\x01\x02\x03")},
        {"a kind that does not exist", oneField(9, le64(1))},
        {"no kind", oneField(0, le64(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decoded(c.bytes));
    }
}

// A stored microsecond count beyond what Date holds decodes to Date::max() or Date::min() instead
// of failing. The latest value Date holds, turned to microseconds and back, keeps the same count.
TEST(FieldCodec, DatesBeyondTheClockReadAsItsBounds) {
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t least = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(decoded(oneField(5, le64(most))), (Fields{{"f", Date::max()}}));
    EXPECT_EQ(decoded(oneField(5, le64(least))), (Fields{{"f", Date::min()}}));
    // What the clock holds comes back to the microsecond.
    const Date latest = FieldCodec::date(FieldCodec::microseconds(Date::max()));
    EXPECT_EQ(FieldCodec::microseconds(latest), FieldCodec::microseconds(Date::max()));
}

}  // namespace

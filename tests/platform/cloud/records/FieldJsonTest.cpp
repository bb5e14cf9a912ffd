/*
 * Checks the JSON forms FieldJson reads and writes for field values, predicates, subscriptions and
 * pushes, and QueryNotification::fromPayload. Each value is encoded, dumped to text and read back
 * through read(). Text of any other shape must decode to nothing rather than throw. A push or
 * payload with some wrong fields keeps the fields it can read and drops the rest.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/cloud/FieldCodec.h"
#include "platform/cloud/FieldJson.h"
#include "platform/cloud/QueryNotification.h"

using namespace tallowmere::cloud;
using nlohmann::json;

namespace {

// As the backings read what they keep as text: never throwing, a text that
// is no JSON read as a discarded value.
json read(const std::string& text) { return json::parse(text, nullptr, false); }

TEST(FieldJson, EveryKindComesBackAsItWent) {
    const std::vector<FieldValue> values = {std::string("caf\xc3\xa9"),
                                            std::int64_t{-7},
                                            2.5,
                                            false,
                                            FieldCodec::date(1'700'000'000'123'456),
                                            std::vector<std::string>{"a", ""},
                                            std::vector<std::string>{},
                                            std::vector<std::int64_t>{3, -4},
                                            Asset{"0123abcd"}};
    // Encoded, dumped and parsed again, as a stored value would be read; the trace shows the JSON
    // text when a kind fails.
    for (const FieldValue& value : values) {
        SCOPED_TRACE(FieldJson::encode(value).dump());
        EXPECT_EQ(FieldJson::decodeValue(read(FieldJson::encode(value).dump())), value);
    }
}

// A value is a one-key object whose key names its kind. These fail by not being an object, by a
// payload of the wrong type, a list with one wrong element, two keys, or an unknown key.
TEST(FieldJson, ValuesOfAnotherShapeReadAsNothing) {
    for (const char* text : {"not json", "null", "[]", "{}", "5", R"("s")", R"({"s":1})", R"({"i":"1"})",
                             R"({"i":1.5})", R"({"b":0})", R"({"t":1.5})", R"({"t":"now"})", R"({"a":7})",
                             R"({"S":["a",1]})", R"({"I":[1,"2"]})", R"({"I":[1.5]})", R"({"S":"a"})",
                             R"({"s":"a","i":1})", R"({"x":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FieldJson::decodeValue(read(text)));
    }
}

// The largest and smallest 64-bit integers given as a date read as Date's bounds rather than as
// nothing.
TEST(FieldJson, DatesBeyondTheClockReadAsItsBounds) {
    EXPECT_EQ(FieldJson::decodeValue(read(R"({"t":9223372036854775807})")), FieldValue(Date::max()));
    EXPECT_EQ(FieldJson::decodeValue(read(R"({"t":-9223372036854775808})")), FieldValue(Date::min()));
}

// Each of the three decoders refuses the whole object when a member is missing or of the wrong
// type, for example options of -1 or info given as an array.
TEST(FieldJson, PredicatesSubscriptionsAndPushesOfAnotherShapeReadAsNothing) {
    for (const char* text : {"not json", "[]", R"({"kind":1})", R"({"kind":"some"})", R"({"kind":"recordID","name":"a"})",
                             R"({"kind":"in","key":"k","values":"a"})", R"({"kind":"in","values":[]})",
                             R"({"kind":"equals","key":"k"})", R"({"kind":"equals","key":"k","value":{"s":1}})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FieldJson::decodePredicate(read(text)));
    }
    for (const char* text : {"not json", "{}", R"({"id":"s","type":"T","predicate":{"kind":"all"},"options":-1,"info":{}})",
                             R"({"id":"s","type":"T","predicate":{"kind":"x"},"options":1,"info":{}})",
                             R"({"id":"s","type":"T","predicate":{"kind":"all"},"options":1,"info":[]})",
                             R"({"id":1,"type":"T","predicate":{"kind":"all"},"options":1,"info":{}})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FieldJson::decodeSubscription(read(text)));
    }
    for (const char* text : {"not json", "{}", R"({"subscription":"s","name":"n","zone":"z","scope":"1","fields":{}})",
                             R"({"subscription":"s","name":"n","zone":"z","scope":1,"fields":[]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FieldJson::decodeNotification(read(text)));
    }
}

// Unlike the refusals above, a push with a wrong field still decodes. Of its four entries only
// kept and also are readable values, and a title of 5 or a contentAvailable of "yes" reads as
// absent.
TEST(FieldJson, APushKeepsTheFieldsItCanReadAndLeavesTheOthers) {
    const auto push = FieldJson::decodeNotification(read(
        R"({"subscription":"s","name":"n","zone":"z","scope":1,"title":5,)"
        R"("fields":{"kept":{"i":3},"wrong":{"i":"3"},"odd":[],"also":{"S":["x"]}},"contentAvailable":"yes"})"));
    ASSERT_TRUE(push);
    EXPECT_EQ(push->recordFields, (std::map<std::string, FieldValue>{{"kept", std::int64_t{3}},
                                                                      {"also", std::vector<std::string>{"x"}}}));
    EXPECT_FALSE(push->alertTitle);
    EXPECT_FALSE(push->contentAvailable);
}

// fromPayload returns a QueryNotification whatever the input. It leaves empty each member it
// cannot read, such as a numeric subscriptionID, and skips fields that are no value of any kind.
TEST(QueryNotification, PayloadsOfAnyShapeReadWithoutWhatTheyGetWrong) {
    const QueryNotification odd = QueryNotification::fromPayload(read(
        R"({"subscriptionID":7,"recordName":"n","zoneName":[],"alert":"text","sound":{},)"
        R"("recordFields":{"kept":{"b":true},"wrong":{"b":1},"odd":"x"}})"));
    EXPECT_FALSE(odd.subscriptionID);
    EXPECT_EQ(odd.recordID, RecordID("n"));
    EXPECT_EQ(odd.recordFields, (std::map<std::string, FieldValue>{{"kept", true}}));
    EXPECT_FALSE(odd.alertTitle);
    EXPECT_FALSE(odd.soundName);
    // Input that is not an object, or whose recordName and recordFields have the wrong type,
    // leaves all three checked members empty.
    for (const char* text : {"not json", "[1,2]", "null", R"({"recordName":5,"recordFields":[1]})"}) {
        SCOPED_TRACE(text);
        const QueryNotification none = QueryNotification::fromPayload(read(text));
        EXPECT_FALSE(none.subscriptionID);
        EXPECT_FALSE(none.recordID);
        EXPECT_TRUE(none.recordFields.empty());
    }
}

}  // namespace

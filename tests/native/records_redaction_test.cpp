// The redaction record, its markers and its mode: names, the optional root at the end,
// the empty commitment that is a value, and the mode's two wire names.
#include <gtest/gtest.h>

#include <string>

#include "records/redaction.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// The instantiations below name RedactionRecordRoundTrip and RedactionRecordFailure, which this
// expansion must supply for RedactionRecord.
RECORDS_TABLES(RedactionRecord, RedactionRecord)

INSTANTIATE_TEST_SUITE_P(
    Records, RedactionRecordRoundTrip,
    ::testing::Values(
        RoundTrip{"EmptyDestructive", R"({"mode":"destructive","markers":[]})", R"({"mode":"destructive","markers":[]})"},
        RoundTrip{"RootNullLeftOut", R"({"markers":[],"mode":"commit_and_reveal","merkle_root":null})",
                  R"({"mode":"commit_and_reveal","markers":[]})"},
        RoundTrip{"UnknownKeySkipped", R"({"mode":"destructive","reveals":[{"salt_hex":"00"}],"markers":[]})",
                  R"({"mode":"destructive","markers":[]})"},
        RoundTrip{"ArrayTwo", R"(["commit_and_reveal",[]])", R"({"mode":"commit_and_reveal","markers":[]})"},
        // The written form of a destructive redaction of the path a.b.
        RoundTrip{"DestructiveOneMarker", R"({"markers":[["a.b","drop/v1",""]],"mode":"destructive"})",
                  R"({"mode":"destructive","markers":[{"field_path":"a.b","algorithm":"drop/v1","commitment":""}]})"},
        RoundTrip{"ArrayThree", R"(["commit_and_reveal",[["a.b","salted-blake3/v1","c1"]],"root"])",
                  R"({"mode":"commit_and_reveal","markers":[{"field_path":"a.b","algorithm":"salted-blake3/v1","commitment":"c1"}],"merkle_root":"root"})"},
        // The empty commitment of a dropped value is written, never left out; marker order
        // is kept; the reader does not hold the markers against the mode.
        RoundTrip{"MarkersInOrder",
                  R"({"mode":{"commit_and_reveal":null},"markers":[{"commitment":"","algorithm":"drop/v1","field_path":"z"},{"field_path":"a.b","algorithm":"drop/v1","commitment":""}],"merkle_root":""})",
                  R"({"mode":"commit_and_reveal","markers":[{"field_path":"z","algorithm":"drop/v1","commitment":""},{"field_path":"a.b","algorithm":"drop/v1","commitment":""}],"merkle_root":""})"}),
    records_test::case_name);

// The array form needs at least mode and markers. ArrayTwo reads with two elements, but the
// message for a shorter array still says 3 elements. A fourth element is reported as trailing
// characters. A repeated merkle_root is refused even when the first value is null. A null mode
// gets only "expected value", not a type message.
INSTANTIATE_TEST_SUITE_P(
    Records, RedactionRecordFailure,
    ::testing::Values(
        Failure{"Empty", "{}", "missing field `mode` at line 1 column 2"},
        Failure{"OnlyMarkers", R"({"markers":[]})", "missing field `mode` at line 1 column 14"},
        Failure{"NoMarkers", R"({"mode":"destructive"})", "missing field `markers` at line 1 column 22"},
        Failure{"ArrayEmpty", "[]", "invalid length 0, expected struct RedactionRecord with 3 elements at line 1 column 2"},
        Failure{"ArrayModeOnly", R"(["destructive"])",
                "invalid length 1, expected struct RedactionRecord with 3 elements at line 1 column 15"},
        Failure{"ArrayFour", R"(["destructive",[],null,1])", "trailing characters at line 1 column 24"},
        Failure{"RootTwiceNullFirst", R"({"merkle_root":null,"merkle_root":"r"})",
                "duplicate field `merkle_root` at line 1 column 33"},
        Failure{"ModeCapital", R"({"mode":"Destructive"})",
                "unknown variant `Destructive`, expected `destructive` or `commit_and_reveal` at line 1 column 21"},
        Failure{"ModeNull", R"({"mode":null})", "expected value at line 1 column 9"},
        Failure{"MarkerNoCommitment", R"({"mode":"destructive","markers":[{"field_path":"a","algorithm":"drop/v1"}]})",
                "missing field `commitment` at line 1 column 73"},
        Failure{"MarkerNoFieldPath", R"({"mode":"destructive","markers":[{}]})", "missing field `field_path` at line 1 column 35"},
        Failure{"MarkerCommitmentNull",
                R"({"mode":"destructive","markers":[{"field_path":"a","algorithm":"drop/v1","commitment":null}]})",
                "invalid type: null, expected a string at line 1 column 90"},
        Failure{"MarkerShortArray", R"({"mode":"destructive","markers":[["a","drop/v1"]]})",
                "invalid length 2, expected struct RedactionMarker with 3 elements at line 1 column 48"},
        Failure{"MarkerText", R"({"mode":"destructive","markers":["a"]})",
                "invalid type: string \"a\", expected struct RedactionMarker at line 1 column 36"},
        Failure{"Number", "7", "invalid type: integer `7`, expected struct RedactionRecord at line 1 column 1"}),
    records_test::case_name);

// A marker is also read alone, from bytes, to check a reveal against it.
TEST(RecordsRedactionMarker, ReadAloneFromBytes) {
    // Whitespace around the array is accepted, and the empty commitment reads as a present value.
    auto marker = ozra::json::read_bytes<RedactionMarker>(R"( ["a.b","salted-blake3/v1",""] )");
    ASSERT_TRUE(marker.has_value()) << marker.error().text();
    EXPECT_EQ(*marker, (RedactionMarker{"a.b", "salted-blake3/v1", ""}));
    // The marker is written as an object with all three members, so the empty commitment is
    // written out.
    EXPECT_EQ(ozra::json::to_json(*marker), R"({"field_path":"a.b","algorithm":"salted-blake3/v1","commitment":""})");
    // A null marker is refused as an invalid type, with a position, because the marker's members
    // are required.
    auto bad = ozra::json::read_bytes<RedactionMarker>("null");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "invalid type: null, expected struct RedactionMarker at line 1 column 4");
}

// The mode reads from its wire name or from a one-key object whose value is null, and it writes
// back as the plain name.
TEST(RecordsRedactionMode, ReadAloneAndNamed) {
    EXPECT_EQ(ozra::json::read_bytes<RedactionMode>(R"("commit_and_reveal")"), RedactionMode::CommitAndReveal);
    EXPECT_EQ(ozra::json::read_bytes<RedactionMode>(R"({"destructive":null})"), RedactionMode::Destructive);
    EXPECT_EQ(ozra::json::to_json(RedactionMode::CommitAndReveal), R"("commit_and_reveal")");
    // Unlike the record readers, a null mode gets only "expected value" at column 1, not a type
    // message.
    auto null = ozra::json::read_bytes<RedactionMode>("null");
    ASSERT_FALSE(null.has_value());
    EXPECT_EQ(null.error().text(), "expected value at line 1 column 1");
}

}  // namespace

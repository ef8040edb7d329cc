/*
 * Checks that leadingTime, which reads a log line's time without building the entry, gives the
 * same instant as parseLine's Timestamp, and that TimeReader gives what types::Time::Parse gives.
 * The TimeReader carries state from one call to the next. The first test uses a fresh reader for
 * each case and reads each line twice, so the second read goes through what the first left behind.
 * The second test feeds one reader a run of texts whose date and zone change from step to step.
 */
#include "ui/logs/leading_time.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/logs/entry.hpp"

namespace brinwex::logs::internal {
namespace {

// Every line shape the log holds: the time read without building the entry
// is the one parseLine gives it; lines whose time cannot be read that way
// (parseLine stamps them with the moment of the read, or only a full read
// can tell) give none.
TEST(LeadingTime, EveryLineShapeTable) {
  // found says whether leadingTime must report a time; when it is false, the time it writes is
  // never checked.
  struct Case {
    const char* name;
    std::string line;
    bool found;
  };
  const Case cases[] = {
      {"compact, ts first", R"({"ts":"2026-03-01T10:00:00.123Z","level":"INFO","message":"m"})", true},
      {"level first, spaces after separators",
       R"({"level": "INFO", "ts": "2026-03-01T10:00:00.123Z", "message": "m", "latency_ms": 4})", true},
      {"ts last, tabs around the colon", "{\"message\":\"say \\\"ts\\\"\",\"level\":\"WARN\",\t\"ts\"\t:\t\"2026-03-01T10:00:01Z\"}",
       true},
      {"white space around the object", "  { \"ts\" : \"2026-03-01T10:00:02Z\" }  ", true},
      {"offset +01:00", R"({"level":"INFO","ts":"2026-03-01T11:00:00.5+01:00","message":"m"})", true},
      {"offset -05:30, ts first", R"({"ts":"2026-03-01T04:30:00-05:30","message":"m"})", true},
      {"text line", "2026-03-01T10:00:03.25Z [ERR] upstream failed", true},
      {"text line with an offset", "2026-03-01T11:00:03+01:00 WARN slow answer", true},
      {"ts as a value, then the ts key", R"({"message":"ts","level":"INFO", "ts": "2026-03-01T10:00:00.5Z"})", true},
      {"ts last after a long message",
       R"({"message":"a message long enough to run over several sixteen-byte blocks","ts":"2026-03-01T10:00:00Z"})",
       true},
      {"ts last, key in the final bytes", R"({"m":"x","ts":"2026-03-01T10:00:00Z"})", true},
      {"text line, no fraction", "2026-03-01T10:00:03Z INFO plain", true},
      {"text line, nine fractional digits", "2026-03-01T10:00:03.123456789Z [WARN] m", true},
      {"text line, tab after the time", "2026-03-01T10:00:03.25Z\tINFO m x", false},
      {"text line, a letter in the fraction", "2026-03-01T10:00:03.2xZ INFO m", false},
      {"an object before the only ts", R"({"extra":{"a":1},"ts":"2026-03-01T10:00:00Z"})", false},
      {"an array far before the only ts",
       R"({"message":"a message long enough to fill a block","tags":["a"],"more":"padding padding","ts":"2026-03-01T10:00:00Z"})",
       false},
      {"a brace in a string before the only ts", R"({"message":"a { brace","ts":"2026-03-01T10:00:00Z"})", false},
      {"ts only as a value", R"({"message":"ts","level":"INFO"})", false},
      {"no ts", R"({"level":"INFO","message":"m"})", false},
      {"ts null", R"({"level":"INFO","ts":null})", false},
      {"zero time", R"({"ts":"0001-01-01T00:00:00Z","message":"m"})", false},
      {"a key ending in an escaped quote", R"({"\"ts":"2026-03-01T10:00:00Z"})", false},
      {"ts of a nested object first", R"({"extra":{"ts":"2026-03-01T09:00:00Z"},"ts":"2026-03-01T10:00:00Z"})",
       false},
      {"a time that does not parse", R"({"level":"INFO","ts":"2026-02-30T10:00:00Z"})", false},
      {"text line of two parts", "2026-03-01T10:00:00Z alone", false},
      {"not closed", R"({"ts":"2026-03-01T10:00:00Z","message":"m")", false},
  };
  // Taken once and handed to parseLine as the moment of the read; only found cases reach
  // parseLine, and their time comes from the line itself.
  const types::Time now = types::Time::Now();
  for (const Case& c : cases) {
    // A new reader for each case, so the first call always starts with nothing kept from an
    // earlier line.
    TimeReader times;
    types::Time got;
    // ASSERT returns from the whole test, so one mismatch here ends every later case too.
    ASSERT_EQ(leadingTime(c.line, times, got), c.found) << c.name;
    if (!c.found) continue;
    // The full parse is the reference: any shape that leadingTime accepts must give this exact
    // instant.
    const types::Time want = parseLine(c.line, now).Timestamp;
    EXPECT_TRUE(got.Equal(want)) << c.name << ": " << got.Format() << " against " << want.Format();
    // A second line of the same day and zone takes the reader's short way.
    types::Time again;
    // The same reader reads the same line again; its date and zone now match what the reader kept.
    ASSERT_TRUE(leadingTime(c.line, times, again)) << c.name;
    EXPECT_TRUE(again.Equal(want)) << c.name << ": " << again.Format();
  }
}

// The reader keeps the start of the day per date and zone: a change of
// either is read afresh.
TEST(LeadingTime, TimeReaderFollowsDateAndZoneChanges) {
  // One reader serves every text. For example, the third text keeps the second's date and +01:00
  // zone, the fourth changes only the date, the fifth only the zone, and the last returns to an
  // earlier date.
  TimeReader times;
  const char* const texts[] = {"2026-03-01T10:00:00Z",      "2026-03-01T10:00:00+01:00", "2026-03-01T23:59:59.999+01:00",
                               "2026-03-02T00:00:00+01:00", "2026-03-02T00:00:00-01:00", "2026-03-02T00:00:00.5Z",
                               "2026-03-01T12:00:00+01:00"};
  for (const char* text : texts) {
    const auto got = times.Read(text);
    ASSERT_TRUE(got) << text;
    // The expected instant comes from the full parse; ok() is asserted before it is dereferenced.
    const auto want = types::Time::Parse(text);
    ASSERT_TRUE(want.ok()) << text;
    // Compared as instants, so texts in different zones can still match.
    EXPECT_TRUE(got->Equal(*want)) << text << ": " << got->Format();
  }
}

}  // namespace
}  // namespace brinwex::logs::internal

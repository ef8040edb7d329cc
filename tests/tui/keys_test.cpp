/*
 * Drives the key decoder in two ways: DecodeKeys decodes a whole byte string as if a pause
 * followed it, and a KeyDecoder is fed read by read. With a KeyDecoder, Feed returns what is
 * complete, Pending tells that bytes still wait, Flush settles them as the escape time-out would,
 * and InPaste tells that a bracketed paste is open. Results are compared as names, from
 * KeyMsg::String for keys and written by Names for pastes, so both share one list.
 */
#include "tui/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace brinwex::tui {
namespace {

// Each key's name; a paste as "paste:<text>" ("paste…:" when truncated).
std::vector<std::string> Names(const std::vector<Msg>& events) {
  // Keys and pastes are checked separately, so a message of any other type adds nothing. A
  // truncated paste gets the ellipsis so a test can tell it was cut.
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* k = e.Get<KeyMsg>()) out.push_back(k->String());
    if (const auto* p = e.Get<PasteMsg>()) out.push_back((p->truncated ? "paste…:" : "paste:") + p->text);
  }
  return out;
}

// One DecodeKeys call per case: bytes is everything the terminal sent, and names is the expected
// events in order.
struct Case {
  const char* label;
  std::string bytes;
  std::vector<std::string> names;
};

// Bytes that arrive together, then a pause (so a trailing ESC settles).
const Case kCases[] = {
    {"letter", "a", {"a"}},
    {"capital", "Q", {"Q"}},
    {"digits and punctuation", "1?/", {"1", "?", "/"}},
    {"space", " ", {" "}},
    {"utf8 two bytes", "\xc3\xa9", {"é"}},
    {"utf8 three bytes (wide)", "\xe6\x97\xa5", {"日"}},
    {"utf8 four bytes (emoji)", "\xf0\x9f\x98\x80", {"😀"}},
    {"enter is CR", "\r", {"enter"}},
    {"enter as LF", "\n", {"enter"}},
    {"tab", "\t", {"tab"}},
    {"shift+tab", "\x1b[Z", {"shift+tab"}},
    {"backspace DEL", "\x7f", {"backspace"}},
    {"backspace BS", "\x08", {"backspace"}},
    {"lone esc", "\x1b", {"esc"}},
    {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
    {"arrows in application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
    {"home end", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {"home", "end", "home", "end"}},
    {"paging and editing", "\x1b[5~\x1b[6~\x1b[3~\x1b[2~", {"pgup", "pgdown", "delete", "insert"}},
    {"function keys", "\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
    {"ctrl+c is a key", "\x03", {"ctrl+c"}},
    {"ctrl letters", "\x01\x04\x1a", {"ctrl+a", "ctrl+d", "ctrl+z"}},
    {"ctrl+@ and ctrl+_", std::string("\0\x1f", 2), {"ctrl+@", "ctrl+_"}},
    {"modified arrows",
     "\x1b[1;2A\x1b[1;3B\x1b[1;5C\x1b[1;6D\x1b[1;7A",
     {"shift+up", "alt+down", "ctrl+right", "ctrl+shift+left", "alt+ctrl+up"}},
    {"modified delete", "\x1b[3;5~", {"ctrl+delete"}},
    {"alt+letter", "\x1bx", {"alt+x"}},
    {"alt+capital", "\x1bX", {"alt+X"}},
    {"alt+utf8", "\x1b\xc3\xa9", {"alt+é"}},
    {"alt+enter", "\x1b\r", {"alt+enter"}},
    {"alt+ctrl+c", "\x1b\x03", {"alt+ctrl+c"}},
    {"alt+backspace", "\x1b\x7f", {"alt+backspace"}},
    {"alt+esc", "\x1b\x1b", {"alt+esc"}},
    {"alt+arrow, old style", "\x1b\x1b[A", {"alt+up"}},
    {"alt+[ then pause", "\x1b[", {"alt+["}},
    {"alt+O then pause", "\x1bO", {"alt+O"}},
    {"keys in a row", "ab\x1b[Acd", {"a", "b", "up", "c", "d"}},
    {"unknown CSI is dropped whole", "\x1b[99;99zq", {"q"}},
    {"a paste is one event", "a\x1b[200~hi q\x1b[201~b", {"a", "paste:hi q", "b"}},
    {"a paste keeps escapes and controls as text", "\x1b[200~\x1b[A\r\x1b\x1b[201~", {"paste:\x1b[A\r\x1b"}},
    {"an empty paste", "\x1b[200~\x1b[201~", {"paste:"}},
    {"an end marker without a paste is dropped", "\x1b[201~x", {"x"}},
    {"an unfinished paste is reported at the pause", "\x1b[200~half", {"paste…:half"}},
    {"a run of ESC bytes is alt+esc per pair", "\x1b\x1b\x1b\x1b\x1b", {"alt+esc", "alt+esc", "esc"}},
    {"ESC ESC before a key is esc and alt+key", "\x1b\x1bx", {"esc", "alt+x"}},
    {"three ESC before a key are alt+esc and alt+key", "\x1b\x1b\x1bx", {"alt+esc", "alt+x"}},
    {"unfinished CSI before a pause is dropped", "\x1b[1;5", {}},
    {"Linux console form broken by an ESC", "\x1b[[\x1b[[A", {"f1"}},
    {"Linux console form broken by a control byte", "\x1b[[\x03", {"ctrl+c"}},
    {"CSI broken by a control byte", "\x1b[1\x03", {"ctrl+c"}},
    {"stray continuation byte dropped", "\x80z", {"z"}},
    {"invalid lead byte dropped", "\xffz", {"z"}},
    {"overlong encoding dropped", "\xc0\xafz", {"z"}},
    {"C1 control as UTF-8 dropped",
     "\xc2\x9b"
     "z",
     {"z"}},
    {"truncated UTF-8 before a pause dropped", "\xe6\x97", {}},
};

TEST(KeyDecoder, DecodesTable) {
  for (const auto& c : kCases) {
    // Every row is checked even after a failure, and the label names the failing row.
    EXPECT_EQ(Names(DecodeKeys(c.bytes)), c.names) << c.label;
  }
}

TEST(KeyDecoder, AltLetterNeverBecomesPlainLetter) {
  // Whatever the byte after one ESC or more, the result never holds it as
  // a bare key.
  for (const std::string esc : {"\x1b", "\x1b\x1b", "\x1b\x1b\x1b"}) {
    // Each of 1 to 3 ESC bytes goes before each printable ASCII byte from 0x20 to 0x7e. Per the
    // table, ESC ESC x gives esc then alt+x, never x.
    for (int b = 0x20; b < 0x7f; ++b) {
      const std::string ch(1, static_cast<char>(b));
      // DecodeKeys ends with a pause, so a trailing [ or O also settles, as alt+[ or alt+O and not
      // as the bare character.
      auto names = Names(DecodeKeys(esc + ch));
      for (const auto& n : names) EXPECT_NE(n, ch) << esc.size() << " ESC, byte " << b;
    }
  }
}

// Reads with a pause after each, as the program takes them: when the
// decoder is Pending() after a read and the time-out passes without more,
// it is flushed.
struct PausedCase {
  // Each read is fed, then flushed if the decoder is still pending, as the program does after its
  // time-out.
  const char* label;
  std::vector<std::string> reads;
  std::vector<std::string> names;
};

// The last row sends a 72-byte CSI, which its label calls overlong. The pause must end the
// dropping, so the q that follows is a key and not taken as the sequence's final byte.
const PausedCase kPausedCases[] = {
    {"a lone esc, then a key", {"\x1b", "x"}, {"esc", "x"}},
    {"alt+esc, then a key", {"\x1b\x1b", "x"}, {"alt+esc", "x"}},
    {"an unfinished CSI, then a key", {"\x1b[1;", "x"}, {"x"}},
    {"an overlong sequence cut by a pause does not eat the next key", {"\x1b[" + std::string(70, '1'), "q"}, {"q"}},
};

TEST(KeyDecoder, DecodesReadsSeparatedByPauses) {
  for (const auto& c : kPausedCases) {
    KeyDecoder d;
    std::vector<Msg> got;
    for (const auto& r : c.reads) {
      // Feed's output comes before any flush, keeping the order the program would deliver.
      for (auto& m : d.Feed(r)) got.push_back(std::move(m));
      if (!d.Pending()) continue;
      for (auto& m : d.Flush()) got.push_back(std::move(m));
      // After Flush nothing may stay pending, or the next read would be joined to old bytes.
      EXPECT_FALSE(d.Pending()) << c.label;
    }
    EXPECT_EQ(Names(got), c.names) << c.label;
  }
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  // Bytes split across reads join up; nothing is reported early.
  KeyDecoder d;
  // A lone ESC yields nothing yet and stays pending, because it may start a sequence.
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(d.Feed("[").empty());
  EXPECT_TRUE(d.Feed("1;5").empty());
  // The final A completes ESC [ 1 ; 5 A as ctrl+up, and the x in the same read follows as its own
  // key.
  EXPECT_EQ(Names(d.Feed("Ax")), (std::vector<std::string>{"ctrl+up", "x"}));
  EXPECT_FALSE(d.Pending());

  // A UTF-8 lead byte of a three-byte character waits for its two continuation bytes.
  EXPECT_TRUE(d.Feed("\xe6").empty());
  EXPECT_EQ(Names(d.Feed("\x97\xa5")), (std::vector<std::string>{"日"}));
}

TEST(KeyDecoder, LoneEscSettlesOnlyOnFlush) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  // Flush turns the pending ESC into esc and clears the state.
  EXPECT_EQ(Names(d.Flush()), (std::vector<std::string>{"esc"}));
  EXPECT_FALSE(d.Pending());
  // The next key after the pause is a plain key, not alt+key.
  EXPECT_EQ(Names(d.Feed("x")), (std::vector<std::string>{"x"}));
}

TEST(KeyDecoder, EscFollowedByKeyInTheSameReadIsAlt) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  // Across two reads with no Flush between them, ESC then q still joins as alt+q. Only Flush, as
  // after the time-out, separates them.
  EXPECT_EQ(Names(d.Feed("q")), (std::vector<std::string>{"alt+q"}));
}

TEST(KeyDecoder, EndlessSequenceIsDroppedNotBuffered) {
  KeyDecoder d;
  // A 102-byte CSI with no final byte produces nothing.
  EXPECT_TRUE(d.Feed("\x1b[" + std::string(100, '1')).empty());
  // Still dropping: its end may follow, or else the time-out's Flush ends it.
  EXPECT_TRUE(d.Pending());
  // Flush on a sequence being dropped reports nothing; it only leaves the dropping state.
  EXPECT_TRUE(d.Flush().empty());
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, OverlongSequenceIsDroppedToItsEnd) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[" + std::string(100, '1')).empty());
  // The 100 further parameter bytes and the final A end the dropped sequence. The A goes with it,
  // and only x comes out.
  EXPECT_EQ(Names(d.Feed(std::string(100, ';') + "Ax")), (std::vector<std::string>{"x"}));
}

// A long run of ESC bytes, as one read and one byte at a time: decoded
// without growing the stack or the buffer, one "alt+esc" per pair.
TEST(KeyDecoder, ALongRunOfEscBytesIsDecodedInBoundedState) {
  const std::string run(100000, '\x1b');
  // 100000 ESC bytes make 50000 pairs, each alt+esc, and no lone esc is left because the count is
  // even.
  EXPECT_EQ(DecodeKeys(run).size(), run.size() / 2);

  KeyDecoder d;
  size_t keys = 0;
  for (char c : run) {
    keys += d.Feed(std::string_view(&c, 1)).size();
    // Pending holds after every byte: a lone ESC waits, and per the table an ESC pair can still
    // become esc plus alt+key if a key follows.
    ASSERT_TRUE(d.Pending());
  }
  // The Flush settles the last pair, bringing the count to 50000.
  keys += d.Flush().size();
  EXPECT_EQ(keys, run.size() / 2);
}

TEST(KeyDecoder, APasteSplitAcrossReadsIsOneEvent) {
  KeyDecoder d;
  // The start marker ESC [ 2 0 0 ~ arrives split over two reads. After it, text is gathered and
  // not decoded as keys.
  EXPECT_TRUE(d.Feed("\x1b[20").empty());
  EXPECT_TRUE(d.Feed("0~one ").empty());
  EXPECT_TRUE(d.InPaste());
  // The end marker is split over three reads. Its ESC inside the paste must become neither text
  // nor a key.
  EXPECT_TRUE(d.Feed("two\x1b").empty());
  EXPECT_TRUE(d.Feed("[20").empty());
  // Only the complete end marker closes the paste: one PasteMsg, then q as a key.
  EXPECT_EQ(Names(d.Feed("1~q")), (std::vector<std::string>{"paste:one two", "q"}));
  EXPECT_FALSE(d.InPaste());
  EXPECT_FALSE(d.Pending());
}

// A paste longer than the bound keeps its first kMaxPaste bytes; the rest
// is read and dropped, never decoded as keys.
TEST(KeyDecoder, APasteIsBounded) {
  KeyDecoder d;
  // The start marker alone yields no message.
  std::vector<Msg> got = d.Feed("\x1b[200~");
  const std::string chunk(4096, 'a');
  // Sends at least four times kMaxPaste bytes in 4096-byte chunks, so the overflow spans many
  // reads.
  for (size_t sent = 0; sent < 4 * kMaxPaste; sent += chunk.size()) {
    for (auto& m : d.Feed(chunk)) got.push_back(std::move(m));
  }
  for (auto& m : d.Feed("\x1b[201~z")) got.push_back(std::move(m));
  // Exactly two messages, the truncated paste and z, so none of the dropped bytes became keys.
  ASSERT_EQ(got.size(), 2u);
  const auto* p = got[0].Get<PasteMsg>();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->truncated);
  EXPECT_EQ(p->text, std::string(kMaxPaste, 'a'));
  EXPECT_EQ(Names({got[1]}), (std::vector<std::string>{"z"}));
}

TEST(KeyTable, EverySequenceDecodesToItsName) {
  std::set<std::string> seen;
  for (const auto& k : KeyTable()) {
    // A sequence listed twice would make decoding ambiguous, so each bytes value must be unique.
    EXPECT_TRUE(seen.insert(k.bytes).second) << "duplicate sequence for " << k.name;
    // Decoded alone, each entry gives exactly one key, named as in the table.
    EXPECT_EQ(Names(DecodeKeys(k.bytes)), std::vector<std::string>{k.name}) << k.name;
  }
}

}  // namespace
}  // namespace brinwex::tui

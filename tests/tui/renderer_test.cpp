#include "tui/renderer.hpp"

#include <gtest/gtest.h>

#include "tui/visible.hpp"

namespace brinwex::tui {
namespace {

using testing::Visible;

Renderer Sized(int w, int h) {
  Renderer r;
  r.Resize(Size{w, h});
  return r;
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryLine) {
  Renderer r = Sized(10, 3);
  EXPECT_EQ(Visible(r.Render("ab\n\ncd")), "\\e[2J\\e[1;1Hab\\e[3;1Hcd");
}

TEST(Renderer, WritesOnlyChangedLines) {
  Renderer r = Sized(10, 3);
  r.Render("one\ntwo\nthree");
  EXPECT_EQ(Visible(r.Render("one\nTWO\nthree")), "\\e[2;1HTWO\\e[K");
  EXPECT_EQ(r.Render("one\nTWO\nthree"), "");
}

TEST(Renderer, ErasesRowsTheNewFrameNoLongerUses) {
  Renderer r = Sized(10, 3);
  r.Render("a\nb\nc");
  EXPECT_EQ(Visible(r.Render("a")), "\\e[2;1H\\e[K\\e[3;1H\\e[K");
}

TEST(Renderer, NeverWritesALineFeed) {
  Renderer r = Sized(5, 3);
  std::string all = r.Render("11111\n22222\n33333\n");
  all += r.Render("aaaaa\nbbbbb\nccccc");
  all += r.Render("x\ny\nz\nw\nv");
  EXPECT_EQ(all.find('\n'), std::string::npos) << Visible(all);
  EXPECT_EQ(all.find('\r'), std::string::npos) << Visible(all);
}

TEST(Renderer, CutsATallViewToTheWindowKeepingTheTop) {
  Renderer r = Sized(10, 2);
  EXPECT_EQ(Visible(r.Render("top\nmiddle\nbottom")), "\\e[2J\\e[1;1Htop\\e[2;1Hmiddle");
}

TEST(Renderer, CutsWideLinesToTheWindowWidth) {
  Renderer r = Sized(4, 2);
  r.Render("");
  // Exactly full width: no erase after it (that would wipe the last cell).
  EXPECT_EQ(Visible(r.Render("abcdefgh\nab")), "\\e[1;1Habcd\\e[2;1Hab\\e[K");
  // A wide character that would cross the edge is left out; the row is
  // then one cell short and the rest is erased.
  EXPECT_EQ(Visible(r.Render("abc日\nab")), "\\e[1;1Habc\\e[K");
}

TEST(Renderer, ResetsStyleAfterAStyledLine) {
  Renderer r = Sized(10, 2);
  r.Render("");
  EXPECT_EQ(Visible(r.Render("\x1b[1mhi")), "\\e[1;1H\\e[1mhi\\e[0m\\e[K");
}

TEST(Renderer, ResizeRepaintsEverything) {
  Renderer r = Sized(10, 2);
  r.Render("a\nb");
  r.Resize(Size{10, 2});  // same size: nothing to do
  EXPECT_EQ(r.Render("a\nb"), "");
  r.Resize(Size{12, 2});
  EXPECT_EQ(Visible(r.Render("a\nb")), "\\e[2J\\e[1;1Ha\\e[2;1Hb");
}

TEST(Renderer, UnknownSizeCutsNothing) {
  Renderer r;
  r.Render("");
  EXPECT_EQ(Visible(r.Render("abcdefghijklmnop\nq")), "\\e[1;1Habcdefghijklmnop\\e[K\\e[2;1Hq\\e[K");
}

}  // namespace
}  // namespace brinwex::tui

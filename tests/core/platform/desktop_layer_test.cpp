/*
 * Checks the decisions behind placing a window in the desktop layer, with plain numbers in place
 * of real window handles. select turns the facts found about the shell's windows into a plan, or
 * refuses; order_valid judges a list of windows against such a plan. Smaller checks cover opacity,
 * pixel rounding and style bits. The last test drives attach_checked through prepare, apply and
 * verify, with a log that shows where it stopped.
 */
#include "platform/desktop_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/attachment.h"

namespace {

using namespace korvane::platform::desktop_layer;
using korvane::platform::Handle;

constexpr const char* kUnavailable = "桌面显示层暂不可用，请重试。";

struct SelectCase {
  const char* name;
  ShellFacts facts;
  bool chosen;
  LayerPlan plan;
};

TEST(Select, FollowsTheWindowTreeAlone) {
  // For the raised layout the first three facts become parent, icons and background. The classic
  // one needs both the fourth and the fifth: 4 and 5 give icons 4, with 5 as parent and
  // background. A third fact other than 0 rules the classic layout out, so {1, 2, 3, 4, 5, false}
  // is refused although the pair is complete.
  const SelectCase cases[] = {
      {"raised", {1, 2, 3, 0, 0, true}, true, {Layout::Raised, 1, 2, 3}},
      {"raised_wins_over_legacy_pair", {1, 2, 3, 4, 5, true}, true, {Layout::Raised, 1, 2, 3}},
      {"classic", {1, 0, 0, 4, 5, false}, true, {Layout::Classic, 5, 4, 5}},
      {"classic_beside_unlayered_direct_icons", {1, 2, 0, 4, 5, false}, true, {Layout::Classic, 5, 4, 5}},
      {"worker_child_without_layered_icons", {1, 2, 3, 4, 5, false}, false, {}},
      {"worker_child_without_icons", {1, 0, 3, 4, 5, true}, false, {}},
      {"layered_icons_without_worker_child", {1, 2, 0, 0, 0, true}, false, {}},
      {"half_a_legacy_pair", {1, 0, 0, 4, 0, false}, false, {}},
      {"nothing", {1, 0, 0, 0, 0, false}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = select(c.facts);
    ASSERT_EQ(r.ok(), c.chosen) << r.error();
    if (!c.chosen) {
      EXPECT_EQ(r.error(), kUnavailable);
      continue;
    }
    EXPECT_EQ(r.value().layout, c.plan.layout);
    EXPECT_EQ(r.value().parent, c.plan.parent);
    EXPECT_EQ(r.value().icons, c.plan.icons);
    EXPECT_EQ(r.value().background, c.plan.background);
  }
}

TEST(LayerPlanJson, HandlesAsUnsignedAndLayoutAsItsWord) {
  // The largest handle would come out as -1 if it passed through a signed number.
  Handle big = std::numeric_limits<std::uintptr_t>::max();
  LayerPlan plan{Layout::Raised, big, 0x20, 0x30};
  EXPECT_EQ(to_json(plan).dump(),
            R"({"background":48,"icons":32,"layout":"raised","parent":)" + std::to_string(big) + "}");
  EXPECT_EQ(to_json(LayerPlan{Layout::Classic, 1, 2, 1})["layout"], "classic");
}

TEST(OpacityReady, OnlyFullAlphaThroughTheAlphaChannel) {
  struct Case {
    std::optional<std::uint8_t> alpha;
    std::uint32_t flags;
    bool ready;
  };
  const Case cases[] = {{255, 2, true}, {255, 3, false}, {254, 2, false},
                        {255, 1, false}, {255, 0, false}, {std::nullopt, 2, false}};
  for (const auto& c : cases) {
    // An 8-bit number would be streamed as a character, so it is widened; -1 marks an absent
    // alpha.
    SCOPED_TRACE(::testing::Message() << "alpha " << (c.alpha ? int(*c.alpha) : -1) << " flags " << c.flags);
    EXPECT_EQ(opacity_ready(c.alpha, c.flags), c.ready);
  }
}

// The list runs from top to bottom, and the handles must follow as 10, 20, 30, with strangers
// allowed in between.
TEST(OrderValid, RaisedNeedsTheWindowBetweenIconsAndBackground) {
  LayerPlan plan{Layout::Raised, 100, 10, 30};
  const Handle self = 20;
  struct Case {
    const char* name;
    std::vector<Handle> list;
    Handle actual_parent;
    bool valid;
  };
  const Case cases[] = {
      {"between", {10, 20, 30}, 100, true},
      {"between_with_others", {5, 10, 7, 20, 8, 30, 9}, 100, true},
      {"above_icons", {20, 10, 30}, 100, false},
      {"below_background", {10, 30, 20}, 100, false},
      {"missing", {10, 30}, 100, false},
      {"icons_missing", {20, 30}, 100, false},
      {"wrong_parent", {10, 20, 30}, 101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order_valid(plan, self, c.actual_parent, c.list), c.valid);
  }
}

TEST(OrderValid, ClassicLooksOnlyAtIconsAboveTheWorker) {
  // Parent and background are the same window here. Handle 99 is in none of the lists, which shows
  // that the window itself is not looked for.
  LayerPlan plan{Layout::Classic, 30, 10, 30};
  EXPECT_TRUE(order_valid(plan, 99, 30, std::vector<Handle>{1, 10, 2, 30}));
  EXPECT_FALSE(order_valid(plan, 99, 30, std::vector<Handle>{30, 10}));
  EXPECT_FALSE(order_valid(plan, 99, 30, std::vector<Handle>{10}));
  EXPECT_FALSE(order_valid(plan, 99, 31, std::vector<Handle>{10, 30}));
}

TEST(PhysicalPixel, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double product;
    std::int32_t pixel;
  };
  // Adding 0.5 and cutting off would turn 0.49999999999999994 into 1, because the sum rounds up to
  // 1. 3e9 exceeds the largest 32-bit value, 2147483647, and converting it directly would be
  // undefined, so the limit is taken instead; NaN has no nearest pixel and gives 0.
  const Case cases[] = {
      {-1280 * 1.5, -1920},
      {853.5 * 1.5, 1280},  // 1280.25
      {853.5 * 1.25, 1067}, // 1066.875
      {0.5, 1},
      {-0.5, -1},
      {0.49999999999999994, 0},
      {-1706.6666666666667 * 1.5, -2560},
      {3e9, std::numeric_limits<std::int32_t>::max()},
      {-3e9, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::min()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(physical_pixel(c.product), c.pixel);
  }
}

TEST(Styles, WallpaperBitsAreSetAndCleared) {
  // Clears the bits 0x60 and keeps the rest.
  EXPECT_EQ(layered_class_style(0xFFFFFFFF), 0xFFFFFF9Fu);
  EXPECT_EQ(layered_class_style(0x0003), 0x0003u);
  // A captioned, framed, maximised, visible popup with sibling clipping.
  const std::uint32_t popup = 0x80000000 | 0x01000000 | 0x00C00000 | 0x00080000 | 0x00040000 |
                              0x00030000 | 0x10000000 | 0x04000000 | 0x20000000;
  // 0x40000000 is added, and of the popup's bits 0x10000000 stays in both layouts while 0x04000000
  // stays in the classic one alone.
  EXPECT_EQ(child_style(popup, Layout::Classic), 0x40000000u | 0x10000000u | 0x04000000u);
  EXPECT_EQ(child_style(popup, Layout::Raised), 0x40000000u | 0x10000000u);
  EXPECT_EQ(wallpaper_extended_style(0x00040000 | 0x00200000 | 0x00000008 | 0x00000100), 0x080800A0u | 0x00000100u);
  // With all bits set, the missing ones are 0x00240008, the same three that the input above loses.
  EXPECT_EQ(wallpaper_extended_style(0xFFFFFFFF), 0xFFDBFFF7u);
}

TEST(AttachChecked, StopsAtTheFirstFailureAndUndoesNothing) {
  std::vector<std::string> ran;
  // Name and result are copied into the returned function, since they are gone once this helper
  // returns; the log is shared by reference.
  auto step = [&](const char* name, korvane::Result<void> r) {
    return [&ran, name, r] {
      ran.push_back(name);
      return r;
    };
  };
  auto verify = [&](bool v) {
    return [&ran, v] {
      ran.push_back("verify");
      return v;
    };
  };
  using korvane::fail;
  using korvane::platform::attachment::attach_checked;

  auto r = attach_checked(step("prepare", fail("no cursor switch")), step("apply", {}), verify(true));
  EXPECT_EQ(r.error(), "no cursor switch");
  EXPECT_EQ(ran, (std::vector<std::string>{"prepare"}));

  ran.clear();
  r = attach_checked(step("prepare", {}), step("apply", fail("apply failed")), verify(true));
  EXPECT_EQ(r.error(), "apply failed");
  EXPECT_EQ(ran, (std::vector<std::string>{"prepare", "apply"}));

  ran.clear();
  // A false verify becomes an error, yet no further step runs, so what apply did stays in place.
  r = attach_checked(step("prepare", {}), step("apply", {}), verify(false));
  EXPECT_EQ(r.error(), "Desktop attachment is no longer valid");
  EXPECT_EQ(ran, (std::vector<std::string>{"prepare", "apply", "verify"}));

  ran.clear();
  EXPECT_TRUE(attach_checked(step("prepare", {}), step("apply", {}), verify(true)).ok());
}

}  // namespace

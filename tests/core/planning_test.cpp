// Which windows a pass creates, re-attaches and destroys, and the caller check
// of the commands that change the desktop.

#include "planning.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <iomanip>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using korvane::model::DisplayInfo;
using korvane::model::ReconcilePlan;
using Current = std::map<std::string, DisplayInfo>;

// Top edge 0, height 1080 and scale 1 are the same for each display made here, so position and
// width decide whether two of them cover one rectangle.
DisplayInfo display(std::string id, double x, double width, bool primary = false) {
  return DisplayInfo{id, "Monitor " + id, x, 0, width, 1080, 1, primary};
}

// Works on its own copy, so the shared constants keep their values. The change is a plain function
// pointer, which rules out lambdas that capture.
DisplayInfo with(DisplayInfo d, void (*change)(DisplayInfo&)) {
  change(d);
  return d;
}

// Plans are compared as text: readable on failure, and a NaN matches the NaN
// expected of it.
std::vector<std::string> described(const std::vector<DisplayInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) {
    std::ostringstream os;
    // 17 digits bring out any difference between two doubles; with the usual six,
    // -1706.6666666666667 would read -1706.67 and nearby values would look equal.
    os << std::setprecision(17) << d.id << " '" << d.name << "' " << d.x << "," << d.y << " " << d.width << "x"
       << d.height << " @" << d.scale_factor << (d.primary ? " primary" : "");
    out.push_back(os.str());
  }
  return out;
}

// The map holds, for each open window, the display record it was last attached with; reconcile
// compares this record with the new one.
Current windows_for(const std::vector<DisplayInfo>& list) {
  Current current;
  for (const auto& d : list) current.emplace(d.id, d);
  return current;
}

// The three stand side by side, from -1920 to 0, 0 to 2560 and 2560 to 3840, so none mirrors
// another.
const DisplayInfo kLeft = display("win-left", -1920, 1920, true);
const DisplayInfo kRight = display("win-right", 0, 2560);
const DisplayInfo kTop = display("win-top", 2560, 1280);
// Mirrors: one rectangle, three identifiers; name and scale do not matter.
const DisplayInfo kMirrorA = display("win-2", 0, 1920);
// The identifier sorts before win-2 although the cases list this display after it, which separates
// enumeration order from identifier order.
const DisplayInfo kMirrorB{"win-1", "Projector", 0, 0, 1920, 1080, 2, false};
const DisplayInfo kMirrorPrimary = display("win-9", 0, 1920, true);

// Enough displays that a sort which is not stable does reorder them: two
// groups of mirrors, the primaries over one rectangle and the others over
// another, interleaved in enumeration order.
std::vector<DisplayInfo> interleaved_mirrors() {
  std::vector<DisplayInfo> list;
  for (int i = 0; i < 40; ++i) {
    // Odd positions are primaries at 0, even ones are others at 1920, and the numbers fall from
    // 100 to 61. The first of each group must win, win-100 and win-99; an order by identifier
    // would pick win-61 among the primaries.
    const bool primary = i % 2 == 1;
    list.push_back(display("win-" + std::to_string(100 - i), primary ? 0 : 1920, 1920, primary));
  }
  return list;
}

// The expected plan lists the displays to create, the records to re-attach and the identifiers to
// close, in this order. Displays stand in enumeration order, which matters among mirrors.
struct PlanCase {
  const char* rule;
  std::vector<DisplayInfo> displays;
  Current current;
  std::set<std::string> disabled;
  bool paused;
  ReconcilePlan expected;
};

// The cases need switched-off displays to drop out first and mirrors to be settled next; what is
// left is compared with the open windows. When win-9 becomes primary over the rectangle of win-2,
// win-9 is left, so it is created and win-2 is closed. An open window whose display is left but
// differs in a field is re-attached, not closed and created. Byte order puts B (0x42) before a
// (0x61) and z (0x7A), and the first byte of é (0xC3) last, which holds just for bytes compared as
// unsigned.
const PlanCase kPlanCases[] = {
    {"first pass creates every display, in identifier order",
     {kTop, kRight, kLeft}, {}, {}, false, {{kLeft, kRight, kTop}, {}, {}}},
    {"unchanged displays are in no list",
     {kLeft, kRight}, windows_for({kLeft, kRight}), {}, false, {}},
    {"paused closes every window and plans nothing else",
     {kLeft, kRight, kTop}, windows_for({kRight, kLeft}), {}, true, {{}, {}, {"win-left", "win-right"}}},
    {"no displays closes every window and creates none",
     {}, windows_for({kTop, kLeft}), {}, false, {{}, {}, {"win-left", "win-top"}}},
    {"a vanished display's window closes while a new one is created",
     {kLeft, kTop}, windows_for({kLeft, kRight}), {}, false, {{kTop}, {}, {"win-right"}}},
    {"a switched-off display with a window is closed, without one it gets nothing",
     {kLeft, kRight, kTop}, windows_for({kLeft, kRight}), {"win-right", "win-top"}, false, {{}, {}, {"win-right"}}},
    {"a switched-off identifier that is not connected changes nothing",
     {kLeft}, windows_for({kLeft}), {"win-gone", ""}, false, {}},
    {"mirrors: the primary display takes the window though enumerated last",
     {kMirrorA, kMirrorB, kMirrorPrimary}, {}, {}, false, {{kMirrorPrimary}, {}, {}}},
    {"mirrors, neither primary: the first enumerated takes the window, whatever its identifier",
     {kLeft, kMirrorA, kMirrorB}, {}, {}, false, {{kMirrorA, kLeft}, {}, {}}},
    {"mirrors: the switched-off primary leaves the window to its mirror",
     {kMirrorPrimary, kMirrorA}, {}, {"win-9"}, false, {{kMirrorA}, {}, {}}},
    {"mirrors: a switched-off first mirror leaves the window to the next",
     {kMirrorA, kMirrorB}, windows_for({kMirrorA}), {"win-2"}, false, {{kMirrorB}, {}, {"win-2"}}},
    {"mirrors: a mirror that becomes primary takes the window over",
     {kMirrorA, kMirrorPrimary}, windows_for({kMirrorA}), {}, false, {{kMirrorPrimary}, {}, {"win-2"}}},
    {"mirrors: a window on a non-first mirror is closed, the first gets one",
     {kMirrorA, kMirrorB}, windows_for({kMirrorB}), {}, false, {{kMirrorA}, {}, {"win-1"}}},
    {"same rectangle ignores name, scale and primary only: a shifted twin is its own display",
     {kMirrorA, with(kMirrorB, [](DisplayInfo& d) { d.y = 1; })}, {}, {}, false,
     {{with(kMirrorB, [](DisplayInfo& d) { d.y = 1; }), kMirrorA}, {}, {}}},
    {"a new scale factor re-attaches with the new record",
     {with(kRight, [](DisplayInfo& d) { d.scale_factor = 1.25; }), kLeft}, windows_for({kLeft, kRight}), {}, false,
     {{}, {with(kRight, [](DisplayInfo& d) { d.scale_factor = 1.25; })}, {}}},
    {"a new name or primary flag re-attaches",
     {with(kLeft, [](DisplayInfo& d) { d.primary = false; }), with(kRight, [](DisplayInfo& d) { d.name = "LG"; })},
     windows_for({kLeft, kRight}), {}, false,
     {{},
      {with(kLeft, [](DisplayInfo& d) { d.primary = false; }), with(kRight, [](DisplayInfo& d) { d.name = "LG"; })},
      {}}},
    {"moved or resized geometry re-attaches",
     {with(kLeft, [](DisplayInfo& d) { d.x = -1706.6666666666667; }),
      with(kRight, [](DisplayInfo& d) { d.height = 1440; })},
     windows_for({kLeft, kRight}), {}, false,
     {{},
      {with(kLeft, [](DisplayInfo& d) { d.x = -1706.6666666666667; }),
       with(kRight, [](DisplayInfo& d) { d.height = 1440; })},
      {}}},
    {"numbers compare numerically: -0 equals 0",
     {with(kRight, [](DisplayInfo& d) { d.x = -0.0; })}, windows_for({kRight}), {}, false, {}},
    {"a NaN equals nothing, not even itself",
     {with(kRight, [](DisplayInfo& d) { d.y = std::numeric_limits<double>::quiet_NaN(); })},
     windows_for({with(kRight, [](DisplayInfo& d) { d.y = std::numeric_limits<double>::quiet_NaN(); })}), {}, false,
     {{}, {with(kRight, [](DisplayInfo& d) { d.y = std::numeric_limits<double>::quiet_NaN(); })}, {}}},
    {"identifiers sort by bytes, not by enumeration: every list at once",
     {display("win-\xC3\xA9", 5000, 100), display("win-z", 6000, 100), display("win-B", 7000, 100),
      with(kRight, [](DisplayInfo& d) { d.scale_factor = 2; }), display("win-a", 8000, 100),
      with(kLeft, [](DisplayInfo& d) { d.scale_factor = 2; })},
     windows_for({kLeft, kRight, kTop, display("win-A", 9000, 100)}), {}, false,
     {{display("win-B", 7000, 100), display("win-a", 8000, 100), display("win-z", 6000, 100),
       display("win-\xC3\xA9", 5000, 100)},
      {with(kLeft, [](DisplayInfo& d) { d.scale_factor = 2; }), with(kRight, [](DisplayInfo& d) { d.scale_factor = 2; })},
      {"win-A", "win-top"}}},
    {"mirrors keep their enumeration order among equal primary flags",
     interleaved_mirrors(), {}, {}, false, {{interleaved_mirrors()[0], interleaved_mirrors()[1]}, {}, {}}},
    {"two records with one identifier: the first keeps the window",
     {display("win-x", 0, 800), display("win-x", 800, 800)}, {}, {}, false, {{display("win-x", 0, 800)}, {}, {}}},
};

// googletest finds this by argument type and prints the rule in place of the raw bytes of the
// case.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.rule; }

class ReconcileRules : public testing::TestWithParam<PlanCase> {};

TEST_P(ReconcileRules, Plan) {
  const PlanCase& c = GetParam();
  const ReconcilePlan plan = korvane::model::reconcile(c.displays, c.current, c.disabled, c.paused);
  EXPECT_EQ(described(plan.create), described(c.expected.create));
  EXPECT_EQ(described(plan.changed), described(c.expected.changed));
  // Identifiers hold no NaN, so they can be compared directly.
  EXPECT_EQ(plan.close, c.expected.close);
}

INSTANTIATE_TEST_SUITE_P(Planning, ReconcileRules, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           // Test names may hold just letters, digits and underscores, so
                           // everything else is dropped and "a NaN equals nothing, not even
                           // itself" becomes "aNaNequalsnothingnotevenitself". Two rules must
                           // still differ after that, as test names have to be unique.
                           std::string name;
                           for (const char* p = info.param.rule; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Carrying out a plan and planning again finds nothing left to do.
TEST(Reconcile, PlanCarriedOutIsStable) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.rule);
    Current after = c.current;
    const ReconcilePlan plan = korvane::model::reconcile(c.displays, after, c.disabled, c.paused);
    // Plays the part of the desktop. A changed record has to overwrite the stored one; emplace
    // would leave the old record in place, and the second pass would report it again.
    for (const auto& id : plan.close) after.erase(id);
    for (const auto& d : plan.changed) after[d.id] = d;
    for (const auto& d : plan.create) after.emplace(d.id, d);
    const ReconcilePlan again = korvane::model::reconcile(c.displays, after, c.disabled, c.paused);
    // Holds for the paused case as well: with no window left there is nothing more to close.
    EXPECT_TRUE(again.create.empty());
    EXPECT_TRUE(again.close.empty());
    // Only a NaN record stays "changed": it never equals its own copy.
    for (const auto& d : again.changed) EXPECT_TRUE(std::isnan(d.y)) << d.id;
  }
}

TEST(EnsureControl, OnlyTheExactControlLabelPasses) {
  EXPECT_TRUE(korvane::model::ensure_control("control").ok());
  // The length is given so that the zero byte stays in the string; such a label would pass for
  // "control" if it were compared as a C string.
  const std::string refused[] = {"Control", "CONTROL", "control ", " control", std::string("control\0", 8),
                                 "controls", "", "wallpaper-1", "wallpaper-", "wallpaper-control"};
  for (const std::string& label : refused) {
    SCOPED_TRACE(label);
    const auto r = korvane::model::ensure_control(label);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Only the bundled control window may change the desktop");
  }
}

}  // namespace

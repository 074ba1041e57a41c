// The application context as the shell receives it, and the start-up thread
// that builds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "context.h"

namespace korvane {
namespace {

// Builds the context the way the program does, through run::inner and the embedded page table, and
// compares it with the values written out here.
TEST(ApplicationContext, HoldsTheStaticConfiguration) {
  const ApplicationContext context = run::inner(assets::PageAssetTable::embedded());
  const config::StaticConfig& c = context.config;
  EXPECT_EQ(c.product_name, "Korvane Desktop");
  EXPECT_EQ(c.version, "0.2.14");
  EXPECT_EQ(c.identifier, "com.vantrel.desktop.prototype");

  // Stops the test here if the list has another size, because the lines below read the window
  // entry.
  ASSERT_EQ(c.windows.size(), 1u);
  const config::ControlWindowSpec& w = c.control_window();
  EXPECT_EQ(w.label, "control");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Korvane Desktop");
  // The outer parentheses are needed: the preprocessor would otherwise split the macro arguments
  // at the commas inside the braces.
  EXPECT_EQ((std::pair{w.width, w.height}), (std::pair{760, 750}));
  EXPECT_EQ((std::pair{w.min_width, w.min_height}), (std::pair{620, 580}));
  EXPECT_TRUE(w.create_at_start);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.centre);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_EQ(w.background_throttling, config::BackgroundThrottling::disabled);
  EXPECT_EQ(config::page_url(w.page), std::string(config::app_origin) + "/index.html");

  // The whole policy text is compared, so a change in the order of its directives fails as well.
  EXPECT_EQ(config::policy_text(c.security.csp),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src ipc: " + std::string(config::ipc_origin) +
                " 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'");

  // One plug-in entry: the deep-link schemes, in registration order.
  ASSERT_EQ(c.plugins.size(), 1u);
  const std::vector<std::string> schemes = {"korvane-desktop", "vantrel-desktop"};
  // The schemes are held twice, as raw plug-in JSON and as a parsed list, and both must agree,
  // order included.
  EXPECT_EQ(c.plugins.at("deep-link").at("desktop").at("schemes"), nlohmann::json(schemes));
  EXPECT_EQ(c.deep_link_schemes, schemes);
  EXPECT_EQ(c.bundle.icons.size(), 5u);

  EXPECT_EQ(context.package.name, "Korvane Desktop");
  EXPECT_EQ((std::tuple{context.package.version.major, context.package.version.minor, context.package.version.patch}),
            (std::tuple{0u, 2u, 14u}));
  EXPECT_EQ(context.package.module_name, "korvane-desktop");
  EXPECT_EQ(context.assets.files().size(), 6u);
  EXPECT_TRUE(context.config_dir.has_value());
#ifdef _WIN32
  // A test program carries no icon resource: the context goes without one.
  EXPECT_FALSE(context.default_window_icon.has_value());
#else
  ASSERT_TRUE(context.default_window_icon.has_value());
  // Four bytes for each pixel. Starting the product with std::size_t keeps the multiplication in
  // that type.
  EXPECT_EQ(context.default_window_icon->rgba.size(),
            std::size_t{4} * context.default_window_icon->width * context.default_window_icon->height);
#endif
}

// Uses most of the 8 MiB, far beyond the default thread stack on Windows.
std::uint64_t use_stack() {
  // Being volatile, the array must really be written and read, so the stack pages are touched.
  volatile unsigned char frame[7 * 1024 * 1024];
  std::uint64_t sum = 0;
  // One write in each 4096 bytes is enough. That makes 1792 writes whose values run from 0 to 255
  // seven times, so the sum is 228480 and the test can rely on its being above zero.
  for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<unsigned char>(i >> 12);
  for (std::size_t i = 0; i < sizeof frame; i += 4096) sum += frame[i];
  return sum;
}

TEST(ContextBuildThread, BuildsOnItsOwnThreadWithALargeStack) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id build_thread;
  std::uint64_t used = 0;
  // The context is returned after the builder has finished, so the locals that the builder fills
  // by reference can be read below.
  const ApplicationContext context =
      run::inner(assets::PageAssetTable::embedded(), [&](assets::PageAssetTable table) {
        build_thread = std::this_thread::get_id();
        used = use_stack();
        return build_application_context(std::move(table));
      });
  EXPECT_NE(build_thread, main_thread);
  EXPECT_GT(used, 0u);
  EXPECT_EQ(context.config.windows.size(), 1u);
}

// No system can provide a stack of this size. The failure must come back as a result with a
// message, and the function must not run.
TEST(ContextBuildThread, AThreadThatCannotStartIsReported) {
  bool ran = false;
  const Result<void> started = run_on_thread("too-big", SIZE_MAX / 2, [&] { ran = true; });
  EXPECT_FALSE(started.ok());
  EXPECT_FALSE(started.error().empty());
  EXPECT_FALSE(ran);
}

TEST(ContextBuildThreadDeathTest, AFailingBuildEndsTheProcessWith101) {
  // This style starts the test program anew for the child process instead of going on from a plain
  // fork, which is unreliable once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run::inner(assets::PageAssetTable::embedded(),
                         [](assets::PageAssetTable) -> ApplicationContext {
                           // Thrown inside the builder, the message must still reach standard
                           // error, followed by the closing line, before the process exits with
                           // 101.
                           throw std::runtime_error("Invalid version text \"0.2\"");
                         }),
              ::testing::ExitedWithCode(101),
              "Invalid version text \"0.2\"\nThe generated application context failed during creation");
}

TEST(SemanticVersion, ParsesStrictly) {
  // Strict means exactly three numbers without leading zeros. A hyphen or plus sign must be
  // followed by text, and a numeric pre-release part such as 01 may not start with zero either.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.2.14", true},     {"1.0.0-rc.1+build.5", true}, {"0.2", false},      {"0.2.14.0", false},
      {"01.2.3", false},    {"1.2.3-", false},            {"1.2.3-01", false}, {" 1.2.3", false},
      {"1.2.3+", false},    {"1.2.x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SemanticVersion::parse(c.text).ok(), c.ok);
  }
}

}  // namespace
}  // namespace korvane

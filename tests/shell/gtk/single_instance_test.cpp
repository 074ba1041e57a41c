// One instance per user, deep-link schemes for the current user, and the
// road of a link: the system opens it, this program starts with it, and the
// new process hands it to the running one.

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "shell/gtk/gtk_support.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/url_schemes.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::shell;

constexpr const char* kPrimaryVariable = "KORVANE_TEST_PRIMARY_ID";

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs before main. Started by the system with a link while a test's shell
// runs, this binary plays the second launch of the program; otherwise it
// gives the tests per-user folders of their own.
const bool kSecondLaunch = [] {
  auto args = own_arguments();
  if (const char* primary = std::getenv(kPrimaryVariable); primary && args.size() == 2) {
    ShellConfig config;
    config.identifier = primary;
    auto built = gtk::build(config, {}, {}, args);
    _exit(built.ok() && !built.value() ? 0 : 3);
  }
  static fs::path home = fresh_dir("korvane-instance-test");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  });
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return false;
}();

TEST(InstanceGuard, ASecondClaimHandsItsArgumentsToTheFirst) {
  std::string identifier = "test.korvane.guard." + std::to_string(getpid());
  auto first = gtk::InstanceGuard::claim(identifier, {{"k"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value());

  gtk::Handover second{{"/opt/korvane/korvane-desktop", "korvane-desktop://wake/1?v=1", "参数 with blanks"}, "/home/u"};
  auto handing = std::async(std::launch::async, [&] { return gtk::InstanceGuard::claim(identifier, second); });
  pollfd waiting{first.value()->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 60000), 1);
  auto received = first.value()->accept_one();
  auto handed = handing.get();
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_FALSE(handed.value());
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, second.args);
  EXPECT_EQ(received->cwd, "/home/u");

  // Once the first instance is gone, the next launch becomes the first.
  first.value().reset();
  auto next = gtk::InstanceGuard::claim(identifier, {{"k"}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next.value());
}

// Arguments past the hand-over limit: the running instance drops them, and
// the second launch still ends as one that handed over.
TEST(InstanceGuard, ASecondLaunchOverTheLimitEndsAsHandedOver) {
  std::string identifier = "test.korvane.limit." + std::to_string(getpid());
  auto first = gtk::InstanceGuard::claim(identifier, {{"k"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value());

  // As long as a system lets a command line grow: sixteen arguments of the
  // longest size Linux allows each.
  gtk::Handover huge{{"/opt/korvane/korvane-desktop"}, "/"};
  for (int i = 0; i < 16; ++i) huge.args.push_back(std::string(128 * 1024 - 1, 'a'));
  ASSERT_GT(gtk::handover_text(huge).size(), 2 * gtk::kMaxHandoverBytes);
  auto reading = std::async(std::launch::async, [&] {
    pollfd waiting{first.value()->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 60000), 1);
    return first.value()->accept_one();
  });
  auto handed = gtk::InstanceGuard::claim(identifier, huge);
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_FALSE(handed.value());
  EXPECT_FALSE(reading.get()) << "dropped";
}

// The hand-over message: what a second launch writes is what the running
// instance reads; anything else is no hand-over.
TEST(InstanceGuard, AHandoverIsArgumentsAndAFolderOnly) {
  const gtk::Handover handover{{"/p", "", "参数 \"q\""}, "/home/u"};
  EXPECT_EQ(gtk::parse_handover(gtk::handover_text(handover)), handover);
  for (const char* text : {R"({"args":["a"]})", R"({"args":"a","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                           R"({"args":[],"cwd":null})", R"([["a"],"/"])", R"({"args":[],"cwd":"/"} x)"})
    EXPECT_FALSE(gtk::parse_handover(text)) << text;
  EXPECT_TRUE(gtk::parse_handover(R"({"args":[],"cwd":"/","later":1})")) << "unknown members are skipped";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

gtk::SchemeRegistration registration(const fs::path& home, const std::string& program) {
  return {"test.korvane.desktop", "Korvane Test", program, {"korvane-desktop", "vantrel-desktop"},
          home / "data", home / "config"};
}

TEST(UrlSchemes, RegisterBothSchemesAndKeepTheUsersOtherChoices) {
  fs::path home = fresh_dir("korvane-schemes");
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list") << "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
                                                    << "[Added Associations]\nx-scheme-handler/vantrel-desktop=old.desktop;\n";
  ASSERT_TRUE(gtk::register_schemes(registration(home, "/opt/My Apps/korvane \"desk\"$")).ok());

  GKeyFile* entry = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(entry, (home / "data/applications/test.korvane.desktop").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  char* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
  char* types = g_key_file_get_string(entry, "Desktop Entry", "MimeType", nullptr);
  EXPECT_STREQ(exec, R"("/opt/My Apps/korvane \"desk\"\$" %u)");
  EXPECT_STREQ(types, "x-scheme-handler/korvane-desktop;x-scheme-handler/vantrel-desktop;");
  // The desktop's own parser turns the line back into the program and the link.
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr));
  EXPECT_STREQ(argv[0], "/opt/My Apps/korvane \"desk\"$");
  g_strfreev(argv);
  g_free(exec);
  g_free(types);
  g_key_file_free(entry);

  std::string list = read_file(home / "config" / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/korvane-desktop=test.korvane.desktop\n"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/vantrel-desktop=test.korvane.desktop;old.desktop;"), std::string::npos);

  // Registering again at the next start changes nothing.
  ASSERT_TRUE(gtk::register_schemes(registration(home, "/opt/My Apps/korvane \"desk\"$")).ok());
  EXPECT_EQ(read_file(home / "config" / "mimeapps.list"), list);
}

TEST(UrlSchemes, AListThatCannotBeReadIsNotOverwritten) {
  fs::path home = fresh_dir("korvane-schemes-unreadable");
  fs::create_directories(home / "config" / "mimeapps.list");  // a folder where the file should be
  auto registered = gtk::register_schemes(registration(home, "/opt/k"));
  ASSERT_FALSE(registered.ok());
  EXPECT_NE(registered.error().find("Could not read"), std::string::npos) << registered.error();
  EXPECT_TRUE(fs::is_directory(home / "config" / "mimeapps.list"));
}

TEST(SecondLaunch, ALinkOpenedByTheSystemReachesTheRunningShell) {
  korvane::shell::testing::GtkRun run;
  run.config.url_schemes = {"korvane-test"};
  std::vector<std::string> links;
  std::promise<std::vector<std::string>> handed;
  run.hooks.open_urls = [&](Shell&, const std::vector<std::string>& given) { links = given; };
  run.hooks.second_instance = [&](Shell&, const std::vector<std::string>& args, const std::string&) {
    handed.set_value(args);
  };
  std::vector<std::string> args;
  EXPECT_EQ(run.run([&](Shell& app) {
              ASSERT_TRUE(app.register_url_schemes().ok());
              setenv(kPrimaryVariable, app.config().identifier.c_str(), 1);
              // The system starts the registered program, this very test
              // binary, with the link; it finds this shell running and hands
              // the link over.
              auto opened = app.open_url("korvane-test://wake/5f0c?v=1");
              ASSERT_TRUE(opened.ok()) << opened.error();
              auto arrived = handed.get_future();
              ASSERT_EQ(arrived.wait_for(std::chrono::seconds(60)), std::future_status::ready);
              args = arrived.get();
            }),
            0);
  EXPECT_EQ(links, std::vector<std::string>{"korvane-test://wake/5f0c?v=1"});
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "korvane-test://wake/5f0c?v=1");
}

// A same-user peer that connects and sends its message a byte at a time,
// without end, holds up neither the windows nor the next second launch.
TEST(SecondLaunch, APeerThatTricklesItsMessageHoldsUpNothing) {
  korvane::shell::testing::GtkRun run;
  std::promise<std::vector<std::string>> handed;
  run.hooks.second_instance = [&](Shell&, const std::vector<std::string>& args, const std::string&) {
    handed.set_value(args);
  };
  std::vector<std::string> args;
  bool trickling_while_answered = false;
  EXPECT_EQ(run.run([&](Shell& app) {
              sockaddr_un address{};
              address.sun_family = AF_UNIX;
              std::string name = app.config().identifier + ".instance." + std::to_string(getuid());
              name = name.substr(0, sizeof(address.sun_path) - 2);
              std::memcpy(address.sun_path + 1, name.data(), name.size());
              const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
              int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
              ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), length), 0);

              // The peer gives up by itself after 20 seconds, or when the
              // running instance stops listening to it.
              std::atomic<bool> trickling{true};
              std::thread trickle([&] {
                for (int i = 0; i < 200 && send(peer, " ", 1, MSG_NOSIGNAL) == 1; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                trickling = false;
              });
              std::this_thread::sleep_for(std::chrono::seconds(1));
              // A job for the UI thread, while the peer is still sending.
              EXPECT_TRUE(app.windows().empty());
              trickling_while_answered = trickling;

              auto second =
                  gtk::InstanceGuard::claim(app.config().identifier, {{"/p", "korvane-test://wake/1?v=1"}, "/"});
              EXPECT_TRUE(second.ok() && !second.value());
              auto arrived = handed.get_future();
              if (arrived.wait_for(std::chrono::seconds(60)) == std::future_status::ready) args = arrived.get();
              trickle.join();
              close(peer);
            }),
            0);
  EXPECT_TRUE(trickling_while_answered) << "the UI thread answered only after the peer stopped";
  EXPECT_EQ(args, (std::vector<std::string>{"/p", "korvane-test://wake/1?v=1"}));
}

}  // namespace

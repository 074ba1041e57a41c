#pragma once

// The interface language: the user's choice in the language file, the tray
// labels in the language in force, and the "korvane:locale" event that tells
// every open page. The running program is reached only through Application,
// so this module knows nothing of the shell.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace korvane::language {

inline constexpr std::string_view kFileName = "language-v1.json";
// A record is 33 or 36 bytes; the limit only keeps a stray file out of memory.
inline constexpr std::uintmax_t kFileSizeLimit = 2048;

// The language file's record, fields in file order.
struct Preference {
  std::uint8_t schema_version = 1;
  std::string locale;
};

// True for exactly "en" and "zh-CN".
bool valid(std::string_view locale);

// The record as a language file holds it, or none when the text is not one
// (bad JSON, an unknown, repeated or missing key, a value of the wrong type).
// Says nothing about whether the version and locale are usable.
std::optional<Preference> parse(std::string_view text);
// The compact record, keys in field order.
Result<std::string> serialise(const Preference& preference);

// The stored locale of the language file in `folder`; none when there is no
// file. Never changes the file.
Result<std::optional<std::string>> read(const std::filesystem::path& folder);
// Stores `locale` in the language file in `folder`, creating the folder, and
// replaces whatever file was there without reading it.
Result<void> write(const std::filesystem::path& folder, std::string_view locale);

// The tray menu's items, in menu order.
inline constexpr std::array<std::string_view, 4> kItemIds = {"edit", "control", "pause", "quit"};
// The items' labels in kItemIds order: English for "en", Chinese otherwise.
std::array<std::string_view, 4> tray_labels(std::string_view locale);

// The script that dispatches "korvane:locale" with `locale` as its detail.
std::string locale_event_script(std::string_view locale);

// One tray menu item whose text can change.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  // May be called from any thread; the error is the window system's text.
  virtual Result<void> set_text(const std::string& text) = 0;
};

// The tray menu's shared state, built once with the tray and kept for the
// life of the program.
struct MenuState {
  explicit MenuState(std::array<std::shared_ptr<MenuItem>, 4> menu_items) : items(std::move(menu_items)) {}

  const std::array<std::shared_ptr<MenuItem>, 4> items;  // in kItemIds order
  // Held for the whole of every apply, so the file, the labels and the order
  // of the events in each page follow one order of language changes.
  std::mutex lock;
};

// What apply needs of the running program.
class Application {
 public:
  virtual ~Application() = default;
  virtual MenuState& menu_state() = 0;
  // The per-user application data folder; the error is the framework's text.
  virtual Result<std::filesystem::path> data_folder() = 0;
  // Evaluates `script` in every web-view window of the program, in no set
  // order, and stops at the first window whose evaluation fails with that
  // error; the windows not reached yet get nothing.
  virtual Result<void> run_in_every_window(const std::string& script) = 0;
};

// Settles the locale in force (stores `locale` when `persist`; otherwise a
// stored locale wins over `locale` and nothing is written), relabels the tray
// and announces the locale to every page. Answers the locale in force.
//
// Off the UI thread the relabelling and the scripts wait for the UI thread,
// so the UI thread itself may apply only when no other apply can be running
// (the set-up, before any command is delivered).
Result<std::string> apply(Application& app, std::string_view locale, bool persist);

}  // namespace korvane::language

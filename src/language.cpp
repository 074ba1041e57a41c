/*
 * Keeps the interface language in a small JSON record and carries a change to the tray labels and
 * the open pages. read and write go between file and locale through parse and serialise. apply
 * ties the steps together under the menu's lock: settle the locale with the file, relabel the
 * items, then run the event script in the windows.
 */
#include "language.h"

#include "page_script.h"

#include <exception>
#include <system_error>

#include "atomic_file.h"
#include "json.h"

namespace korvane::language {
namespace fs = std::filesystem;

namespace {

// Shown by the control page in English through the phrase table, which
// finds them by exact text.
constexpr const char* kUnsupported = "不支持的界面语言。";
constexpr const char* kUnreadable = "无法读取语言设置。";
constexpr const char* kDamaged = "语言设置损坏，原文件已保留。";
constexpr const char* kUnsaved = "无法保存语言设置。";

constexpr const char* kSchemaKey = "schemaVersion";
constexpr const char* kLocaleKey = "locale";

// Same order as kItemIds, because apply pairs label and menu item by index.
constexpr std::array<std::string_view, 4> kEnglishLabels = {"Edit schedule", "Show controls",
                                                            "Pause / resume desktop", "Quit Korvane"};
constexpr std::array<std::string_view, 4> kChineseLabels = {"修改日程", "显示控制窗口", "暂停 / 恢复桌面显示",
                                                            "退出 Korvane"};

fs::path file_in(const fs::path& folder) { return folder / fs::path(std::string(kFileName)); }

}  // namespace

bool valid(std::string_view locale) { return locale == "en" || locale == "zh-CN"; }

std::optional<Preference> parse(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Json& object = parsed.value();
  // A repeated key was refused by the parse, so two known members are
  // exactly the two keys.
  if (object.size() != 2 || !object.contains(kSchemaKey) || !object.contains(kLocaleKey)) return std::nullopt;
  const json::Json& schema = object[kSchemaKey];
  const json::Json& locale = object[kLocaleKey];
  // The range is checked before the narrowing cast below, which would turn 257 into 1, a valid
  // version. The values -1 and 1.0 already fail the unsigned test.
  if (!json::is_unsigned_integer(schema) || schema.get<std::uint64_t>() > UINT8_MAX || !locale.is_string())
    return std::nullopt;
  return Preference{static_cast<std::uint8_t>(schema.get<std::uint64_t>()), locale.get<std::string>()};
}

Result<std::string> serialise(const Preference& preference) {
  // The ordered type keeps insertion order; plain Json would sort locale ahead of schemaVersion.
  json::OrderedJson record;
  record[kSchemaKey] = preference.schema_version;
  record[kLocaleKey] = preference.locale;
  try {
    // The strict handler throws on invalid UTF-8, hence the catch.
    return record.dump(-1, ' ', false, json::OrderedJson::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
}

Result<std::optional<std::string>> read(const fs::path& folder) {
  const fs::path file = file_in(folder);
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // Tested before ec, since a missing file may set ec as well and is no error here.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (ec) return fail(kUnreadable);

  CappedRead content = read_capped(file, kFileSizeLimit);
  if (content.status == CappedRead::Status::too_large) return fail(kDamaged);
  if (content.status != CappedRead::Status::ok) return fail(kUnreadable);
  std::optional<Preference> preference = parse(content.bytes);
  // parse accepts other versions and locales, so a well-formed record with version 2 or locale
  // "fr" is turned down here.
  if (!preference || preference->schema_version != 1 || !valid(preference->locale)) return fail(kDamaged);
  return std::optional<std::string>(std::move(preference->locale));
}

Result<void> write(const fs::path& folder, std::string_view locale) {
  if (!valid(locale)) return fail(kUnsupported);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(kUnsaved);
  auto text = serialise(Preference{1, std::string(locale)});
  if (!text) return fail(kUnsaved);
  if (!write_atomic(file_in(folder), text.value())) return fail(kUnsaved);
  return success();
}

std::array<std::string_view, 4> tray_labels(std::string_view locale) {
  return locale == "en" ? kEnglishLabels : kChineseLabels;
}

std::string locale_event_script(std::string_view locale) {
  return page_script::window_event("korvane:locale", json::Json(std::string(locale)));
}

Result<std::string> apply(Application& app, std::string_view locale, bool persist) {
  if (!valid(locale)) return fail(kUnsupported);

  MenuState& menu = app.menu_state();
  // Declared outside the try so that the lock lasts until apply returns; deferred so that a
  // failing lock() lands in the catch.
  std::unique_lock<std::mutex> held(menu.lock, std::defer_lock);
  try {
    held.lock();
  } catch (const std::system_error&) {
    return fail(kUnsaved);
  }

  auto folder = app.data_folder();
  if (!folder) return fail(kUnreadable);
  std::string in_force(locale);
  // The file comes first, so a failed write or read returns with labels and pages untouched.
  // Without persist, a stored "zh-CN" beats a passed "en" and becomes in_force.
  if (persist) {
    TRY(write(folder.value(), locale));
  } else {
    std::optional<std::string> stored = TRY(read(folder.value()));
    if (stored) in_force = std::move(*stored);
  }

  const auto labels = tray_labels(in_force);
  // A failure at item 2 returns with items 0 and 1 relabelled, the file already written if persist
  // was set, and no page told.
  for (std::size_t i = 0; i < labels.size(); ++i) TRY(menu.items[i]->set_text(std::string(labels[i])));

  // The labels and the file stay as they are when a page cannot be told:
  // the caller gets the error, and the next apply brings the pages in line.
  TRY(app.run_in_every_window(locale_event_script(in_force)));
  return in_force;
}

}  // namespace korvane::language

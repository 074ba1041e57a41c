/*
 * Keeps the launch-at-login wish in a small JSON file and brings the system's login entry in line
 * with it. Reading goes from the size-capped file through the strict parser and `validate` to the
 * folder overrides; a file that fails on the way is reported, not replaced by defaults. Changing
 * goes the other way: `configure` writes the file, then drives the `Backend` and asks it what
 * holds. `StartupState` guards profile and issue with two mutexes and, after a change, rereads the
 * file through `resolve`.
 */
#include "platform/startup.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "path_text.h"

namespace korvane::startup {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUnreadable = "无法读取登录启动设置。";
constexpr const char* kTooLarge = "登录启动设置文件过大，原文件已保留。";
constexpr const char* kDamaged = "登录启动设置损坏，原文件已保留。请从原目录打开客户端。";
constexpr const char* kInvalidFolders = "登录启动保存路径无效，原文件已保留。";
constexpr const char* kNoWorkingFolder = "无法读取客户端目录。";
constexpr const char* kInvalidProfilePath = "登录启动保存路径无效。";
constexpr const char* kNotConfirmed = "系统未确认登录启动设置，请重试。";
constexpr const char* kRefused = "登录启动设置损坏，原文件已保留。";
constexpr const char* kScheduleMissing =
    "找不到上次保存的日程，请将原配置目录恢复到原位置，或从原验收目录打开客户端。";

constexpr const char* kSchemaKey = "schemaVersion";
constexpr const char* kStateKey = "stateDirectory";
constexpr const char* kEvidenceKey = "evidenceDirectory";
constexpr const char* kEnabledKey = "enabled";

std::optional<fs::path> folder_member(const json::Json& object, const char* key) {
  const json::Json& value = json::member(object, key);
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // The system would cut the path at a NUL and act on another folder.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return path_from_utf8(text);
}

}  // namespace

std::optional<Profile> parse_profile(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const json::Json& object = parsed.value();
  // parse_strict already refused a repeated key, so four members that are all
  // known are exactly the four keys.
  if (object.size() != 4) return std::nullopt;
  for (const char* key : {kSchemaKey, kStateKey, kEvidenceKey, kEnabledKey})
    if (!object.contains(key)) return std::nullopt;

  const json::Json& schema = object[kSchemaKey];
  // The range is tested on the 64-bit value, before the cast below narrows it. Otherwise
  // 4294967297 (2^32 + 1) would be cut to 1 and pass `validate` as the known version.
  if (!json::is_unsigned_integer(schema) || schema.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  auto state = folder_member(object, kStateKey);
  auto evidence = folder_member(object, kEvidenceKey);
  const json::Json& enabled = object[kEnabledKey];
  if (!state || !evidence || !enabled.is_boolean()) return std::nullopt;
  return Profile{static_cast<std::uint32_t>(schema.get<std::uint64_t>()), std::move(*state), std::move(*evidence),
                 enabled.get<bool>()};
}

Result<std::string> profile_text(const Profile& profile) {
  auto state = exact_utf8(profile.state_directory);
  auto evidence = exact_utf8(profile.evidence_directory);
  if (!state || !evidence) return fail(kInvalidProfilePath);
  json::OrderedJson record;
  record[kSchemaKey] = profile.schema_version;
  record[kStateKey] = *state;
  record[kEvidenceKey] = *evidence;
  record[kEnabledKey] = profile.enabled;
  try {
    // Strict handling makes `dump` throw on bytes that are not UTF-8, and the catch turns that
    // into a failure; a replacing mode would write a different folder name.
    return record.dump(-1, ' ', false, json::OrderedJson::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
}

namespace {

std::optional<fs::path> environment_path(const char* name) {
#ifdef _WIN32
  // The wide environment: the narrow one would turn characters outside the
  // code page into question marks.
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

}  // namespace

Profile default_profile(const fs::path& app_data) {
  return Profile{1, app_data, app_data / kEvidenceFolderName, true};
}

Profile fallback_profile(const fs::path& app_data) {
  Profile profile = default_profile(app_data);
  profile.enabled = false;
  return profile;
}

// Joins without tidying: from /srv/app, `../data` becomes /srv/app/../data. On Windows, D:data
// joined to C:\work stays D:data, still relative, so `resolve` has to validate again after the
// overrides.
Result<fs::path> absolute(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path working = fs::current_path(ec);
  if (ec) return fail(kNoWorkingFolder);
  return working / path;
}

Result<void> validate(const Profile& profile) {
  if (profile.schema_version != 1 || !profile.state_directory.is_absolute() ||
      !profile.evidence_directory.is_absolute())
    return fail(kInvalidFolders);
  return success();
}

Result<Resolved> resolve(const fs::path& app_data, const std::optional<fs::path>& state_override,
                         const std::optional<fs::path>& evidence_override) {
  const fs::path file = app_data / kProfileFileName;
  std::error_code ec;
  const bool existed = fs::exists(fs::status(file, ec)) && !ec;

  Profile profile;
  if (existed) {
    CappedRead read = read_capped(file, kProfileSizeLimit);
    if (read.status == CappedRead::Status::too_large) return fail(kTooLarge);
    if (read.status != CappedRead::Status::ok) return fail(kUnreadable);
    auto parsed = parse_profile(read.bytes);
    if (!parsed) return fail(kDamaged);
    profile = std::move(*parsed);
  } else {
    profile = default_profile(app_data);
  }
  // Checked before the overrides too, so a bad folder in the file is an error even when an
  // override would have replaced it.
  TRY(validate(profile));

  // The name is qualified because a plain `absolute` with a path argument would also find
  // std::filesystem::absolute and be ambiguous.
  if (state_override && !state_override->empty()) profile.state_directory = TRY(startup::absolute(*state_override));
  if (evidence_override && !evidence_override->empty())
    profile.evidence_directory = TRY(startup::absolute(*evidence_override));
  TRY(validate(profile));
  return Resolved{std::move(profile), existed};
}

Result<void> configure(const fs::path& profile_file, const Profile& profile, Backend& backend) {
  TRY(validate(profile));
  if (!profile_file.has_parent_path()) return fail(kInvalidProfilePath);
  std::error_code ec;
  fs::create_directories(profile_file.parent_path(), ec);
  if (ec) return fail(ec.message());
  // The text is complete before the old file is touched, so a folder without an exact text form
  // leaves the earlier profile in place.
  std::string text = TRY(profile_text(profile));
  TRY(write_atomic(profile_file, text));

  // The file goes first: a registry failure then leaves the wish on record,
  // and the status shows it beside what the system reports.
  if (profile.enabled) {
    TRY(backend.enable());
  } else {
    TRY(backend.disable());
  }
  // Success from `enable` or `disable` is not taken as proof: if the wish is on and `registered`
  // still answers false, the call fails here and the older entry stays. The removal below runs for
  // either wish, since after switching off an older entry could still act at login.
  if (TRY(backend.registered()) != profile.enabled) return fail(kNotConfirmed);
  TRY(backend.remove_legacy());
  return success();
}

Result<bool> requested_on_launch(bool enabled, bool existed, Backend& backend) {
  if (TRY(backend.registered())) return enabled;
  std::optional<bool> legacy = TRY(backend.legacy_registered());
  // With neither entry found, a profile on disk is read as "removed since", so a wish of true
  // becomes false; without a profile this is a first start and the wish stands.
  if (!legacy) return existed ? false : enabled;
  // An older entry can only hold the wish down: switched off it gives false, switched on it leaves
  // `enabled` as it is.
  return *legacy ? enabled : false;
}

StartupState::StartupState(fs::path profile_file, Profile profile, std::optional<std::string> issue,
                           bool launched_at_login, bool startup_issue)
    : profile_file_(std::move(profile_file)),
      profile_(std::move(profile)),
      issue_(std::move(issue)),
      launched_at_login_(launched_at_login),
      startup_issue_(startup_issue) {}

Result<void> StartupState::set(bool wanted, Backend& backend) {
  if (startup_issue_) return fail(kRefused);
  // Held through the file write, the backend calls and the reread, so two changes cannot
  // interleave. The refusal above needs no lock, as its flag is const.
  std::lock_guard profile_guard(profile_lock_);
  Profile changed = profile_;
  changed.enabled = wanted;
  Result<void> outcome = configure(profile_file_, changed, backend);
  {
    std::lock_guard issue_guard(issue_lock_);
    issue_ = outcome.ok() ? std::nullopt : std::optional<std::string>(outcome.error());
  }
  // The file is the truth once it was written, also when the registry step
  // failed afterwards; reading it back tells which of the two happened.
  if (profile_file_.has_parent_path()) {
    // No overrides are passed, since the record `configure` writes already carries the folders of
    // `profile_`. When `enable` fails after the write, for example, the reread turns `requested`
    // true while the entry may still be off. A reread that fails or finds no file leaves
    // `profile_` as it was.
    auto reread = resolve(profile_file_.parent_path(), std::nullopt, std::nullopt);
    if (reread.ok() && reread.value().existed) profile_ = std::move(reread.value().profile);
  }
  return outcome;
}

json::Json StartupState::status(Backend& backend, bool control_visible) const {
  // The registry is read before any lock, so a slow registry never holds up
  // a change.
  Result<bool> registered = backend.registered();
  std::optional<std::string> error;
  {
    std::lock_guard issue_guard(issue_lock_);
    error = issue_;
  }
  if (!error && !registered.ok()) error = registered.error();

  std::lock_guard profile_guard(profile_lock_);
  json::Json out = json::Json::object();
  // `enabled` is what the system reports, `requested` what the profile wants, and the two can
  // differ. A registry that cannot be read shows as false, with `error` filled.
  out["enabled"] = registered.ok() && registered.value();
  out["requested"] = profile_.enabled;
  out["launchedAtLogin"] = launched_at_login_;
  out["error"] = error ? json::Json(*error) : json::Json(nullptr);
  out["profileFile"] = display_utf8(profile_file_);
  out["stateDirectory"] = display_utf8(profile_.state_directory);
  out["controlVisible"] = control_visible;
  return out;
}

Profile StartupState::profile() const {
  std::lock_guard guard(profile_lock_);
  return profile_;
}

void StartupState::record_issue(std::string issue) {
  std::lock_guard guard(issue_lock_);
  // Replaces the earlier issue, and stands until another call or a `set` that gets past its
  // refusal.
  issue_ = std::move(issue);
}

std::optional<std::string> restore_issue(const Profile& profile, bool existed, const StateFileReader& read_state) {
  const fs::path state_file = profile.state_directory / kStateFileName;
  std::error_code ec;
  // A missing file is reported here only when a profile was on disk. On a first start the path
  // goes on to `read_state`, whose result decides.
  if (existed && !fs::exists(fs::status(state_file, ec))) return std::string(kScheduleMissing);
  Result<void> read = read_state(state_file);
  if (read.ok()) return std::nullopt;
  return read.error();
}

bool is_login_arg(std::string_view argument) { return argument == kLoginFlag || argument == kLegacyLoginFlag; }

std::optional<fs::path> pick_override(const std::optional<fs::path>& current, const std::optional<fs::path>& older) {
  if (current && !current->empty()) return current;
  if (older && !older->empty()) return older;
  return std::nullopt;
}

FolderOverrides folder_overrides_from_environment() {
  // Each folder is picked on its own, so one may come from the current name and the other from the
  // older one.
  return FolderOverrides{
      pick_override(environment_path("KORVANE_STATE_DIR"), environment_path("VANTREL_STATE_DIR")),
      pick_override(environment_path("KORVANE_EVIDENCE_DIR"), environment_path("VANTREL_EVIDENCE_DIR")),
  };
}

}  // namespace korvane::startup

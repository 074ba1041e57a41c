/*
 * Answers the calls that the host's windows make by command name with JSON arguments. Commands
 * with arguments read them first through Args, then check the calling window, and only then act,
 * so a malformed argument is reported before a wrong window and neither changes anything. The work
 * itself is done by functions of host, storage, language, connection and editor, and TRY hands
 * their failures back as the command's answer. Commands that change what the wallpapers show end
 * in sync_and_status; others answer with the status alone, a value of their own or null.
 */
#include "commands.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "delivery.h"
#include "model.h"
#include "planning.h"
#include "scene_report.h"
#include "storage.h"

namespace korvane::commands {
namespace {

// What a value is, for a type mismatch; never the value itself, which may be
// long or private.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    // The sign is named because a negative number is the usual reason for an integer to be refused
    // where an unsigned one is expected.
    case Json::value_t::number_integer: return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The named arguments of one call, read key by key in the command's order.
class Args {
 public:
  // Keeps a view and a reference, not copies, so the command name and the JSON must outlive this
  // object.
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const {
    // required yields a pointer into the arguments, so nothing is copied until the value has the
    // right type.
    const Json& value = *TRY(required(key));
    if (!value.is_string()) return invalid(key, mismatch(value, "a string"));
    return value.get<std::string>();
  }

  Result<bool> boolean(std::string_view key) const {
    const Json& value = *TRY(required(key));
    if (!value.is_boolean()) return invalid(key, mismatch(value, "a boolean"));
    return value.get<bool>();
  }

  // is_number_integer is also true for unsigned values, so the extra test below singles out those
  // stored as signed. A 5 stored as signed passes, a -5 does not.
  Result<std::uint64_t> unsigned64(std::string_view key) const {
    const Json& value = *TRY(required(key));
    // A value built in the host may carry a non-negative integer as signed.
    const bool fits = json::is_unsigned_integer(value) ||
                      (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0);
    if (!fits) return invalid(key, mismatch(value, "an unsigned 64-bit integer"));
    return value.get<std::uint64_t>();
  }

  Result<std::vector<std::string>> strings(std::string_view key) const {
    const Json& value = *TRY(required(key));
    if (!value.is_array()) return invalid(key, mismatch(value, "an array of strings"));
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json& item : value) {
      // Describes the offending item but names the list's key. A number in the list gives "invalid
      // args `disabled` for command `set_disabled_displays`: invalid type: an integer, expected a
      // string".
      if (!item.is_string()) return invalid(key, mismatch(item, "a string"));
      items.push_back(item.get<std::string>());
    }
    return items;
  }

  // Takes a value of whatever type, null included; only an absent key is refused.
  Result<Json> value(std::string_view key) const {
    const Json& value = *TRY(required(key));
    return value;
  }

  // An absent key and an explicit null both give an empty optional, which stays distinct from
  // false.
  Result<std::optional<bool>> optional_boolean(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<bool>();
    if (!value->is_boolean()) return invalid(key, mismatch(*value, "a boolean"));
    return std::optional<bool>(value->get<bool>());
  }

  Result<std::optional<std::string>> optional_string(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return invalid(key, mismatch(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<std::optional<Json>> optional_value(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<Json>();
    return std::optional<Json>(*value);
  }

  // The reader's own message is wrapped so that it names the key and the command like other
  // argument errors.
  Result<model::SceneReport> report(std::string_view key) const {
    const Json& value = *TRY(required(key));
    Result<model::SceneReport> report = model::read_scene_report(value);
    if (!report.ok()) return invalid(key, report.error());
    return report;
  }

 private:
  // Arguments that are not an object count as having no keys: required ones are reported missing
  // and optional ones are empty. The pointer is valid as long as the arguments are.
  const Json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
  }

  Result<const Json*> required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
      return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return value;
  }

  // Gives argument errors their common frame, so callers pass only the reason.
  Error invalid(std::string_view key, const std::string& reason) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
  }

  std::string_view command_;
  const Json& args_;
};

// Gathers the three parts of App that the window functions in host work on.
host::Wallpapers wallpapers(App& app) { return host::Wallpapers{app.state, app.ui, app.windows}; }

Result<Json> status_record(App& app) { return host::status(app.state, app.ui, app.status); }

// The answer of a command that changed what the wallpaper windows show.
Result<Json> sync_and_status(App& app) {
  host::Wallpapers windows = wallpapers(app);
  // Runs before the status is built, so the answer describes the windows after the change. If it
  // fails, the command answers with that error and no status.
  TRY(host::sync_windows(windows));
  return status_record(app);
}

// Makes the callback through which host code publishes a snapshot. It captures app by reference
// and must not outlive it; the bundle of windows is built inside, when the callback runs.
host::PublishSnapshot publisher(App& app) {
  return [&app](host::HostState&) {
    host::Wallpapers windows = wallpapers(app);
    return host::publish_snapshot(windows);
  };
}

// Shared by language_initialize and language_set, which differ only in persist.
Result<Json> apply_language(App& app, const Json& args, std::string_view window, std::string_view command,
                            bool persist) {
  std::string locale = TRY(Args(command, args).string("locale"));
  TRY(model::ensure_control(window));
  // From here on the locale that apply returns is used, not the requested one: it goes to the
  // sample and back to the page.
  std::string in_force = TRY(language::apply(app.language, locale, persist));
  TRY(app.state.initialize_sample_locale(in_force));
  return Json(in_force);
}

}  // namespace

Result<Json> desktop_status(App& app, const Json&, std::string_view window) {
  TRY(model::ensure_control(window));
  return status_record(app);
}

Result<Json> set_paused(App& app, const Json& args, std::string_view window) {
  bool paused = TRY(Args("set_paused", args).boolean("paused"));
  TRY(model::ensure_control(window));
  // Passes no display selection, just as set_disabled_displays passes no paused value; the two
  // preferences are set separately.
  TRY(host::set_preferences(app.state, paused, std::nullopt));
  return sync_and_status(app);
}

Result<Json> set_disabled_displays(App& app, const Json& args, std::string_view window) {
  std::vector<std::string> disabled = TRY(Args("set_disabled_displays", args).strings("disabled"));
  TRY(model::ensure_control(window));
  // Counts the list as it was sent, so repeated ids use up the allowance although the set below
  // drops them.
  if (disabled.size() > storage::kMaxDisabledDisplays) return fail(kInvalidDisplaySelection);
  for (const std::string& id : disabled)
    if (id.size() > storage::kMaxDisplayIdBytes) return fail(kInvalidDisplaySelection);
  // An empty list becomes an empty set, which is not the same as the absent value set_paused
  // passes.
  std::set<std::string> distinct(disabled.begin(), disabled.end());
  TRY(host::set_preferences(app.state, std::nullopt, std::move(distinct)));
  return sync_and_status(app);
}

Result<Json> set_launch_at_login(App& app, const Json& args, std::string_view window) {
  bool enabled = TRY(Args("set_launch_at_login", args).boolean("enabled"));
  TRY(model::ensure_control(window));
  TRY(app.startup.set(enabled, app.login));
  // Nothing on the wallpapers depends on this setting, so the windows are not synchronised.
  return status_record(app);
}

Result<Json> apply_snapshot(App& app, const Json& args, std::string_view window) {
  const Args named("apply_snapshot", args);
  // The snapshot arrives as JSON text inside a string, not as a nested object, and is parsed by
  // the validation below.
  std::string text = TRY(named.string("json"));
  std::optional<bool> resume = TRY(named.optional_boolean("resume"));
  std::optional<Json> delivery = TRY(named.optional_value("delivery"));
  TRY(model::ensure_control(window));
  // Validated before update_snapshot is called, so a refused document leaves the current one in
  // place.
  Json snapshot = TRY(model::validate_native_snapshot(text));
  TRY(host::update_snapshot(app.state, publisher(app), std::move(snapshot), resume.value_or(false),
                            std::move(delivery)));
  return sync_and_status(app);
}

Result<Json> delivery_abort(App& app, const Json& args, std::string_view window) {
  std::string id = TRY(Args("delivery_abort", args).string("id"));
  TRY(model::ensure_control(window));
  // Takes the same publisher as apply_snapshot, and the answer likewise follows a window sync.
  TRY(host::abort_delivery(app.state, publisher(app), id));
  return sync_and_status(app);
}

Result<Json> delivery_finish(App& app, const Json& args, std::string_view window) {
  const Args named("delivery_finish", args);
  std::string id = TRY(named.string("id"));
  std::uint64_t generation = TRY(named.unsigned64("generation"));
  // Read with value, so the key must be present but its content is not examined here.
  Json connection = TRY(named.value("connection"));
  TRY(model::ensure_control(window));
  // The status is handed over as a callback, so finish_delivery decides when the record is built.
  // It holds app by reference.
  host::BuildStatus status = [&app](host::HostState&) { return status_record(app); };
  TRY(host::finish_delivery(app.state, status, id, generation, std::move(connection)));
  return Json(nullptr);
}

Result<Json> wallpaper_report(App& app, const Json& args, std::string_view window) {
  model::SceneReport report = TRY(Args("wallpaper_report", args).report("report"));
  // The check is reversed here: the caller must be a wallpaper window, recognised by its label's
  // prefix, and not the control window.
  if (!window.starts_with(host::kWallpaperLabelPrefix)) return fail(kWallpaperOnly);
  host::Wallpapers windows = wallpapers(app);
  // The label goes along with the report to tell which window sent it.
  TRY(host::receive_report(windows, std::string(window), report));
  return Json(nullptr);
}

Result<Json> connection_load(App& app, const Json&, std::string_view window) {
  TRY(model::ensure_control(window));
  // Secrets that stayed sealed are the host's to keep, not the page's.
  return storage::without_sealed_secrets(app.state.inner.lock()->connection);
}

Result<Json> connection_save(App& app, const Json& args, std::string_view window) {
  // A null record passes this step, since value refuses only an absent key; judging the content is
  // left to save_connection.
  Json record = TRY(Args("connection_save", args).value("connection"));
  TRY(model::ensure_control(window));
  TRY(host::save_connection(app.state, std::move(record)));
  return Json(nullptr);
}

Result<Json> connection_pending(App& app, const Json&, std::string_view window) {
  TRY(model::ensure_control(window));
  std::optional<connection::PendingPairing> held = app.state.pending_pairing.current();
  // Having no pairing on hold is an ordinary answer, null, and not an error.
  if (!held) return Json(nullptr);
  return Json{{"id", held->id}, {"claimToken", held->claim_token}};
}

Result<Json> connection_clear(App& app, const Json& args, std::string_view window) {
  std::string id = TRY(Args("connection_clear", args).string("id"));
  TRY(model::ensure_control(window));
  // The result is null either way; the page is not told whether a pairing with this id was held.
  app.state.pending_pairing.clear(id);
  return Json(nullptr);
}

Result<Json> connection_runtime_report(App& app, const Json& args, std::string_view window) {
  const Args named("connection_runtime_report", args);
  bool crypto_ready = TRY(named.boolean("cryptoReady"));
  std::optional<std::string> error = TRY(named.optional_string("error"));
  TRY(model::ensure_control(window));
  // Measured in bytes and checked before anything is stored, so a report that is too long leaves
  // the previous one in place.
  if (error && error->size() > kMaxRuntimeErrorBytes) return fail(kRuntimeReportTooLong);
  // Built before the lock is taken, so the lock covers only the move. An absent error is stored as
  // an explicit null, so both keys are present in the record.
  Json report = {{"cryptoReady", crypto_ready}, {"error", error ? Json(*error) : Json(nullptr)}};
  *app.state.connection_runtime.lock() = std::move(report);
  return Json(nullptr);
}

// Receives the relay as a callable instead of App, so it depends on nothing else in the host. The
// window is checked before the relay is called, and a null body counts as none.
Result<Json> relay_request(const RelayCall& relay, const Json& args, std::string_view window) {
  const Args named("relay_request", args);
  std::string method = TRY(named.string("method"));
  std::string path = TRY(named.string("path"));
  std::string token = TRY(named.string("token"));
  std::optional<Json> body = TRY(named.optional_value("body"));
  TRY(model::ensure_control(window));
  connection::RelayAnswer answer = TRY(relay(method, path, token, body));
  return connection::to_json(answer);
}

Result<Json> snapshot_current(App& app, const Json&, std::string_view window) {
  TRY(model::ensure_control(window));
  // Copied out so that the lock ends with this statement and is not held while the state file is
  // read below.
  bool pending = app.state.inner.lock()->pending;
  // The document on show waits for its receipt; until it is confirmed the
  // schedule in force is the one the state file's recovery copy holds.
  if (!pending) return app.state.inner.lock()->snapshot;
  storage::SavedState saved = TRY(storage::read_saved(app.state.state_path));
  // A member of a local is not moved from automatically on return; without the move the whole
  // document would be copied.
  return std::move(saved.snapshot);
}

Result<Json> open_schedule_editor(App& app, const Json&, std::string_view window) {
  TRY(model::ensure_control(window));
  // The page gets null once the editor has been opened, or the reason why it could not be.
  TRY(editor::open_in_browser(app.editor));
  return Json(nullptr);
}

// Takes no window and so makes no control check. Null means that no language has been saved; a
// data folder that cannot be determined is an error with its own fixed message.
Result<Json> language_read(App& app, const Json&) {
  Result<std::filesystem::path> folder = app.language.data_folder();
  if (!folder.ok()) return fail(kLanguageUnreadable);
  std::optional<std::string> locale = TRY(language::read(folder.value()));
  if (!locale) return Json(nullptr);
  return Json(*locale);
}

Result<Json> language_initialize(App& app, const Json& args, std::string_view window) {
  // Puts the language in force without persisting it.
  return apply_language(app, args, window, "language_initialize", false);
}

Result<Json> language_set(App& app, const Json& args, std::string_view window) {
  // The same steps, but the choice is persisted as well.
  return apply_language(app, args, window, "language_set", true);
}

}  // namespace korvane::commands

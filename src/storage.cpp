#include "storage.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "base64.h"
#include "connection.h"
#include "defaults.h"
#include "model.h"

namespace korvane::storage {
namespace fs = std::filesystem;

namespace {

using json::Json;

constexpr const char* kUnreadable = "无法读取客户端保存文件。";
constexpr const char* kTooLarge = "客户端保存文件过大，原文件已保留。";
constexpr const char* kDamaged = "客户端保存文件损坏，原文件已保留。请导入备份恢复。";
constexpr const char* kUnsupported = "客户端保存格式不受支持。";
constexpr const char* kRecoveryMissing = "上次应用未完成且恢复副本缺失，原文件已保留。";
constexpr const char* kRecoveryPending = "恢复副本尚未确认，原文件已保留。";
constexpr const char* kInvalidFolder = "无效的保存目录。";
constexpr const char* kNoFolder = "无法创建客户端保存目录。";
constexpr const char* kNoWriter = "无法保存客户端配置。";
constexpr const char* kNoEncoding = "无法编码配置。";
constexpr const char* kNotWritten = "无法写入客户端配置。";
constexpr const char* kNotCommitted = "无法原子保存配置，原版本已保留。";

constexpr std::array<std::string_view, 6> kKeys{"schemaVersion", "snapshot", "paused", "disabled", "connection",
                                                "pending"};

// A sealed secret is a string with this mark before the standard base64 of
// the sealed bytes. A plain token (URL-safe base64) never holds a colon and a
// plain private key is an object, so the two forms never meet.
constexpr std::string_view kSealedMark = "dpapi:";

// An existence test that cannot reach the file counts as no file.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<SavedState> from_members(const Json& schema, const Json& snapshot, const Json& paused,
                                       const Json& disabled, const Json& connection, const Json* pending) {
  if (!json::is_unsigned_integer(schema) || schema.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!paused.is_boolean() || !disabled.is_array()) return std::nullopt;
  if (pending != nullptr && !pending->is_boolean()) return std::nullopt;
  SavedState state;
  for (const Json& id : disabled) {
    if (!id.is_string()) return std::nullopt;
    state.disabled.insert(id.get<std::string>());
  }
  state.schema_version = static_cast<std::uint32_t>(schema.get<std::uint64_t>());
  state.snapshot = snapshot;
  state.paused = paused.get<bool>();
  state.connection = connection;
  state.pending = pending != nullptr && pending->get<bool>();
  return state;
}

// The record holds the snapshot and the connection record one level below
// its own: each may nest as deep as any JSON the host reads.
constexpr std::size_t kMaxRecordDepth = json::kMaxDepth + 1;

std::optional<SavedState> parse_state(std::string_view text) {
  auto parsed = json::parse_strict(text, kMaxRecordDepth);
  if (!parsed.ok()) return std::nullopt;
  const Json& root = parsed.value();
  if (root.is_array()) {
    // The positional form of older writers; never written.
    if (root.size() != 5 && root.size() != 6) return std::nullopt;
    return from_members(root[0], root[1], root[2], root[3], root[4], root.size() == 6 ? &root[5] : nullptr);
  }
  if (!root.is_object()) return std::nullopt;
  for (const auto& [key, value] : root.items())
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i)
    if (!root.contains(kKeys[i])) return std::nullopt;
  auto pending = root.find("pending");
  return from_members(root["schemaVersion"], root["snapshot"], root["paused"], root["disabled"], root["connection"],
                      pending == root.end() ? nullptr : &*pending);
}

bool is_sealed(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().starts_with(kSealedMark);
}

// The form a secret is held in while plain: the token a string, a private
// key a JWK object.
bool plain_form(std::string_view member, const Json& value) {
  return member == "token" ? value.is_string() : value.is_object();
}

std::optional<Json> opened(std::string_view member, const Json& sealed, platform::DataProtection* protection) {
  if (protection == nullptr) return std::nullopt;
  auto bytes = base64::decode_strict(std::string_view(sealed.get_ref<const std::string&>()).substr(kSealedMark.size()));
  if (!bytes) return std::nullopt;
  auto text = protection->unprotect(*bytes);
  if (!text.ok()) return std::nullopt;
  auto value = json::parse_strict(text.value());
  if (!value.ok() || !plain_form(member, value.value())) return std::nullopt;
  return std::move(value).value();
}

void open_secrets(Json& connection, platform::DataProtection* protection) {
  if (!connection.is_object()) return;
  auto keys = connection.find("keys");
  if (keys == connection.end() || !keys->is_object()) return;
  for (std::string_view member : connection::kSecretKeyMembers) {
    auto secret = keys->find(member);
    if (secret == keys->end() || !is_sealed(*secret)) continue;
    // One that cannot be opened (the facility failing for now, a file from
    // another account, damage) stays sealed: written back as it is, it may
    // open on the next start, and the pairing is not lost to a passing fault.
    if (auto plain = opened(member, *secret, protection)) *secret = std::move(*plain);
  }
}

Result<Json> sealed_secrets(const Json& connection, platform::DataProtection* protection) {
  Json out = connection;
  if (protection == nullptr || !out.is_object()) return out;
  auto keys = out.find("keys");
  if (keys == out.end() || !keys->is_object()) return out;
  for (std::string_view member : connection::kSecretKeyMembers) {
    auto secret = keys->find(member);
    if (secret == keys->end() || is_sealed(*secret) || !plain_form(member, *secret)) continue;
    auto sealed = protection->protect(secret->dump(-1, ' ', false, Json::error_handler_t::strict));
    if (!sealed.ok()) return fail(kNoEncoding);
    *secret = std::string(kSealedMark) + base64::encode(sealed.value());
  }
  return out;
}

// Compact, UTF-8 unescaped, the six keys in record order; objects inside the
// snapshot and the connection record come out in byte order because the
// tree keeps them so.
Result<std::string> encode(const SavedState& state, platform::DataProtection* protection) {
  try {
    Json connection = TRY(sealed_secrets(state.connection, protection));
    json::OrderedJson record = json::OrderedJson::object();
    record["schemaVersion"] = state.schema_version;
    record["snapshot"] = state.snapshot;
    record["paused"] = state.paused;
    record["disabled"] = state.disabled;
    record["connection"] = std::move(connection);
    record["pending"] = state.pending;
    return record.dump(-1, ' ', false, json::OrderedJson::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail(kNoEncoding);  // text that is not UTF-8
  }
}

}  // namespace

bool holds_sealed_secrets(const Json& connection) {
  const Json& keys = json::member(connection, "keys");
  for (std::string_view member : connection::kSecretKeyMembers)
    if (is_sealed(json::member(keys, member))) return true;
  return false;
}

Json without_sealed_secrets(const Json& connection) {
  Json out = connection;
  if (!out.is_object()) return out;
  auto keys = out.find("keys");
  if (keys == out.end() || !keys->is_object()) return out;
  for (std::string_view member : connection::kSecretKeyMembers) {
    auto secret = keys->find(member);
    if (secret != keys->end() && is_sealed(*secret)) keys->erase(secret);
  }
  return out;
}

SavedState default_state() {
  SavedState state;
  state.snapshot = defaults::snapshot("en");
  state.connection = nullptr;
  return state;
}

fs::path recovery_path(const fs::path& state_file) {
  fs::path copy = state_file;
  copy.replace_extension("previous.json");
  return copy;
}

Result<SavedState> read_raw(const fs::path& path) { return read_raw(path, platform::user_data_protection()); }

Result<SavedState> read_raw(const fs::path& path, platform::DataProtection* protection) {
  if (!file_exists(path)) return default_state();
  CappedRead read = read_capped(path, kMaxFileBytes);
  if (read.status == CappedRead::Status::too_large) return fail(kTooLarge);
  if (read.status != CappedRead::Status::ok) return fail(kUnreadable);
  return read_text(read.bytes, protection);
}

Result<SavedState> read_text(std::string_view text, platform::DataProtection* protection) {
  std::optional<SavedState> state = parse_state(text);
  if (!state) return fail(kDamaged);
  open_secrets(state->connection, protection);
  TRY(validate(*state));
  return std::move(*state);
}

Result<std::string> write_text(const SavedState& state, platform::DataProtection* protection) {
  TRY(validate(state));
  return encode(state, protection);
}

Result<SavedState> read_saved(const fs::path& path) { return read_saved(path, platform::user_data_protection()); }

Result<SavedState> read_saved(const fs::path& path, platform::DataProtection* protection) {
  SavedState state = TRY(read_raw(path, protection));
  if (!state.pending) return state;
  const fs::path copy_path = recovery_path(path);
  if (!file_exists(copy_path)) return fail(kRecoveryMissing);
  SavedState before = TRY(read_raw(copy_path, protection));
  if (before.pending) return fail(kRecoveryPending);
  state.snapshot = std::move(before.snapshot);
  state.paused = before.paused;
  state.pending = false;
  return state;
}

Result<void> validate(const SavedState& state) {
  if (state.schema_version != 1 || state.disabled.size() > kMaxDisabledDisplays) return fail(kUnsupported);
  for (const std::string& id : state.disabled)
    if (id.size() > kMaxDisplayIdBytes) return fail(kUnsupported);
  const std::string connection = json::dump_compact(state.connection);
  if (connection.size() > connection::kMaxRecordBytes) return fail(kUnsupported);
  // Nesting the reader would refuse (the page's records never come close).
  if (!json::parse_strict(connection).ok()) return fail(kUnsupported);
  // The check's own English message is the answer; its parsed tree is not needed.
  auto checked = model::validate_native_snapshot(json::dump_compact(state.snapshot));
  if (!checked.ok()) return fail(checked.error());
  return success();
}

Result<void> write_saved(const fs::path& path, const SavedState& state) {
  return write_saved(path, state, platform::user_data_protection());
}

Result<void> write_saved(const fs::path& path, const SavedState& state, platform::DataProtection* protection) {
  TRY(validate(state));
  if (!path.has_parent_path()) return fail(kInvalidFolder);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(kNoFolder);
  // Where the secrets cannot be sealed they are at least kept from other users.
  auto file = AtomicFile::open(path, AtomicFile::Access::owner_only);
  if (!file.ok()) return fail(kNoWriter);
  auto text = encode(state, protection);
  if (!text.ok()) return fail(text.error());
  if (!file.value().write(text.value()).ok()) return fail(kNotWritten);
  if (!file.value().commit().ok()) return fail(kNotCommitted);
  return success();
}

}  // namespace korvane::storage

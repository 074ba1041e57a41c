#pragma once

// Which page may call which command. Two families of commands reach the
// shell's dispatcher: the program's own commands (plain names such as
// "apply_snapshot") and the shell's operations, named "module:operation".
// The program's own commands are open to every window that shows a page of
// the app's own origin (each of them checks its calling window itself); a
// shell operation needs a grant from the compiled-in access list; a page of
// any other origin can call nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace korvane::access {

// A wildcard pattern matched against a whole label, case-sensitively: "*"
// stands for any run of characters, "?" for one; nothing else is special.
class Pattern {
 public:
  static Result<Pattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Where a grant holds: pages of the app's own origin, or remote pages whose
// address the URL pattern accepts.
struct OriginContext {
  bool local = true;
  std::optional<Pattern> url;
};

// One grant of one shell operation.
struct AccessEntry {
  OriginContext origin;
  std::string capability;
  std::string permission;  // "module:allow-operation"
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

// The catalogue of grantable permissions, as the configuration states it:
// per module its operations and its standard set. Each operation has a grant
// permission and a refusal permission, "allow-inner-size" and
// "deny-inner-size" for the operation "inner_size";
// the standard set lists permission names of the module itself or other
// modules' standard sets ("window:default").
struct ModuleSpec {
  std::vector<std::string> operations;
  std::vector<std::string> default_set;
};
using PermissionCatalogue = std::map<std::string, ModuleSpec, std::less<>>;

// Shell operation ("module:operation") to the grants that admit it.
using AccessList = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

// A capability as declared in config/access.json.
struct Capability {
  std::string identifier;
  bool local = true;
  std::string remote_url;  // pattern, when not local
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "module:permission"
};

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view origin;  // "scheme://host[:port]", or the page's full address
};

struct Decision {
  enum class Kind { own_command, shell_command, refused };
  Kind kind = Kind::refused;
  std::vector<const AccessEntry*> grants;  // for a shell command
  std::string refusal;                     // for a refused call

  bool allowed() const { return kind != Kind::refused; }
};

// The record the shell keeps for its access checks; read-only once built.
class AccessCheck {
 public:
  // Resolves the capabilities against the catalogue. Fails on an unknown
  // permission or an invalid pattern.
  static Result<AccessCheck> resolve(PermissionCatalogue catalogue, const std::vector<Capability>& capabilities);

  Decision decide(std::string_view command, const Caller& caller) const;

  // The grants that admit a shell operation for this caller; none when refused.
  std::vector<const AccessEntry*> grants_for(std::string_view command, const Caller& caller) const;

  // Shell operations with at least one grant, by name.
  const AccessList& list() const { return list_; }
  const PermissionCatalogue& catalogue() const { return catalogue_; }

 private:
  std::string refusal_text(std::string_view command, const Caller& caller, bool local) const;

  PermissionCatalogue catalogue_;
  AccessList list_;
  // Commands a capability refuses explicitly, and scope tables: the program
  // declares none, but the check honours the refusal list.
  AccessList refused_;
  // Whether the program's own commands go through the check too (they would
  // when the program declared a manifest of them; it declares none).
  bool own_manifest_ = false;
};

// The shell's operations are named "module:operation"; anything else is one
// of the program's own commands.
bool is_shell_command(std::string_view command);

// True when the page's origin (or address) is the app's own origin: same
// scheme and host as config::app_origin.
bool is_own_origin(std::string_view origin);

// Generated from config/access.json.
PermissionCatalogue compiled_catalogue();
std::vector<Capability> compiled_capabilities();

// The compiled-in access check; the context build fails when it does not
// resolve.
Result<AccessCheck> compiled_access_check();

}  // namespace korvane::access

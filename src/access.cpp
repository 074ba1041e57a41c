/*
 * Turns capability declarations into two tables keyed by "module:operation", one of grants and one
 * of refusals, and answers from them whether a caller may run a command. Resolving compiles the
 * label and URL patterns and expands permission names through the catalogue, and stops at the
 * first bad entry. A decision settles whether the caller's origin is the app's own, lets a refusal
 * for that origin outrank the grants, and keeps a grant only when both origin and label fit. A
 * refused call goes through the same tables again to word its reason. Grants are handed out as
 * pointers into the check's own table, so they must not outlive it.
 */
#include "access.h"

#include <algorithm>
#include <set>

#include "app_config.h"

namespace korvane::access {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Iterative glob match with one backtrack point: linear in practice and no
// recursion depth to worry about for long labels.
bool glob(std::string_view pattern, std::string_view text) {
  // `star` is the place of the last "*" met, npos before the first; `resume` is where in the text
  // the part after that star is currently being tried.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star lets the star take one more character. With "a*c" against "abcc",
      // "b" fails, then the first "c" fits but leaves text over, so the star grows again and the
      // second "c" ends both.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what is left of the pattern may only be stars: "ab*" accepts "ab",
  // "ab?" does not.
  return p == pattern.size();
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Pattern>& patterns) {
  std::vector<std::string> out;
  for (const Pattern& p : patterns) out.push_back(p.text());
  return out;
}

std::string origin_name(const OriginContext& origin) {
  return origin.local ? "local" : "remote " + (origin.url ? origin.url->text() : std::string("*"));
}

// An own page never fits a remote entry, even one whose pattern would accept its address, and a
// remote entry without a pattern fits nothing.
bool origin_fits(const OriginContext& context, bool local, std::string_view origin) {
  if (context.local) return local;
  return !local && context.url && context.url->matches(origin);
}

// One matching label in either list is enough; an entry with both lists empty fits no caller.
bool caller_fits(const AccessEntry& entry, const Caller& caller) {
  for (const Pattern& p : entry.webviews)
    if (p.matches(caller.webview_label)) return true;
  for (const Pattern& p : entry.windows)
    if (p.matches(caller.window_label)) return true;
  return false;
}

struct Resolved {
  std::string module;
  std::string name;       // "allow-inner-size"
  std::string operation;  // "inner_size"
  bool grant;
};

// Permission names spell the operation with hyphens: "allow-inner-size".
std::string permission_name(std::string_view operation, bool grant) {
  std::string name = grant ? "allow-" : "deny-";
  for (char c : operation) name += c == '_' ? '-' : c;
  return name;
}

// Expands "module:permission" (a standard set expands into its members) into
// plain grant and refusal permissions.
Result<void> expand(const PermissionCatalogue& catalogue, std::string_view id, std::set<std::string>& seen,
                    std::vector<Resolved>& out) {
  // Recursive for standard sets. On failure `out` may already hold part of the result, so callers
  // must not use it then.
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return fail("Permission \"" + std::string(id) + "\" names no module");
  const std::string module(id.substr(0, colon));
  const std::string name(id.substr(colon + 1));
  const auto mod = catalogue.find(module);
  if (mod == catalogue.end()) return fail("Permission \"" + std::string(id) + "\" names an unknown module");
  // Recording the id before expanding it ends sets that name each other, and makes a permission
  // reached twice count once.
  if (!seen.insert(std::string(id)).second) return success();
  if (name == "default") {
    for (const std::string& member : mod->second.default_set) {
      // A member without a colon belongs to the module whose set lists it.
      const std::string qualified = member.find(':') == std::string::npos ? module + ":" + member : member;
      TRY(expand(catalogue, qualified, seen, out));
    }
    return success();
  }
  // Builds each operation's permission name and compares, because a hyphen in the name cannot be
  // turned back with certainty: it may stand for "_" or for itself.
  for (const std::string& operation : mod->second.operations) {
    for (bool grant : {true, false}) {
      if (permission_name(operation, grant) == name) {
        out.push_back({module, name, operation, grant});
        return success();
      }
    }
  }
  return fail("Permission \"" + std::string(id) + "\" is not in the catalogue");
}

Result<std::vector<Pattern>> compile_all(const std::vector<std::string>& texts) {
  std::vector<Pattern> out;
  for (const std::string& text : texts) out.push_back(TRY(Pattern::compile(text)));
  return out;
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view text) {
  if (text.empty()) return fail("A window pattern must not be empty");
  // Character classes are not supported; refuse them rather than match the
  // brackets literally against a label.
  if (text.find_first_of("[]") != std::string_view::npos)
    return fail("Window pattern \"" + std::string(text) + "\" uses an unsupported character class");
  Pattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

bool Pattern::matches(std::string_view label) const { return glob(text_, label); }

bool is_shell_command(std::string_view command) { return command.find(':') != std::string_view::npos; }

bool is_own_origin(std::string_view origin) {
  // An address without "://", such as "about:blank", has no host to compare and is not the app's
  // own.
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view rest = origin.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, authority.find(':'));
  // Scheme and host compare without regard to case; port, path and query have been cut off by now.
  return lower(origin.substr(0, sep)) == config::app_scheme && lower(host) == config::app_host;
}

Result<AccessCheck> AccessCheck::resolve(PermissionCatalogue catalogue, const std::vector<Capability>& capabilities) {
  AccessCheck check;
  for (const Capability& cap : capabilities) {
    OriginContext origin;
    origin.local = cap.local;
    // Only a remote capability has its URL pattern compiled; for a local one `url` stays empty.
    if (!cap.local) origin.url = TRY(Pattern::compile(cap.remote_url));
    const std::vector<Pattern> windows = TRY(compile_all(cap.windows));
    const std::vector<Pattern> webviews = TRY(compile_all(cap.webviews));
    std::vector<Resolved> permissions;
    // Fresh for each capability, so two capabilities naming the same permission each add an entry
    // with their own windows and web views.
    std::set<std::string> seen;
    for (const std::string& id : cap.permissions) TRY(expand(catalogue, id, seen, permissions));
    for (const Resolved& p : permissions) {
      auto& target = p.grant ? check.list_ : check.refused_;
      // The key spells the operation as commands do, "window:inner_size", while the entry keeps
      // the permission's spelling, "window:allow-inner-size", for messages.
      target[p.module + ":" + p.operation].push_back(
          {origin, cap.identifier, p.module + ":" + p.name, windows, webviews, std::nullopt});
    }
  }
  // Moved only now, since the expansions above read the catalogue.
  check.catalogue_ = std::move(catalogue);
  return check;
}

std::vector<const AccessEntry*> AccessCheck::grants_for(std::string_view command, const Caller& caller) const {
  std::vector<const AccessEntry*> grants;
  const bool local = is_own_origin(caller.origin);
  // A refusal is tested by origin alone: whatever windows its capability lists, it blocks the
  // operation for every caller of that origin, before any grant is looked at.
  if (const auto refused = refused_.find(command); refused != refused_.end())
    for (const AccessEntry& entry : refused->second)
      if (origin_fits(entry.origin, local, caller.origin)) return grants;
  const auto entries = list_.find(command);
  if (entries == list_.end()) return grants;
  for (const AccessEntry& entry : entries->second)
    if (origin_fits(entry.origin, local, caller.origin) && caller_fits(entry, caller)) grants.push_back(&entry);
  return grants;
}

Decision AccessCheck::decide(std::string_view command, const Caller& caller) const {
  const bool local = is_own_origin(caller.origin);
  const bool shell = is_shell_command(command);
  Decision decision;
  if (!shell && !own_manifest_ && local) {
    decision.kind = Decision::Kind::own_command;
    return decision;
  }
  decision.grants = grants_for(command, caller);
  if (!shell && !local) decision.grants.clear();  // own commands have no grants to give away
  // `kind` starts as refused, so only the text is filled in here.
  if (decision.grants.empty()) {
    decision.refusal = refusal_text(command, caller, local);
    return decision;
  }
  decision.kind = shell ? Decision::Kind::shell_command : Decision::Kind::own_command;
  return decision;
}

// Must test in the same order as grants_for, refusals before grants, or the text would name a
// reason other than the one that decided.
std::string AccessCheck::refusal_text(std::string_view command, const Caller& caller, bool local) const {
  const std::string who = "window \"" + std::string(caller.window_label) + "\", web view \"" +
                          std::string(caller.webview_label) + "\", origin " +
                          (local ? std::string("local") : "\"" + std::string(caller.origin) + "\"");
  std::string text = "Command " + std::string(command) + " is not allowed for " + who;
  if (!is_shell_command(command))
    return text + ": only pages of the app's own origin may call the program's commands";

  if (const auto refused = refused_.find(command); refused != refused_.end())
    for (const AccessEntry& entry : refused->second)
      if (origin_fits(entry.origin, local, caller.origin))
        return text + ": refused by capability " + entry.capability + " (" + entry.permission + ")";

  // Grants exist but none fitted this caller, so all are listed to show which label or origin
  // would have.
  if (const auto entries = list_.find(command); entries != list_.end()) {
    text += ". It is allowed";
    for (const AccessEntry& entry : entries->second)
      text += " for windows [" + join(texts(entry.windows)) + "], web views [" + join(texts(entry.webviews)) +
              "], origin " + origin_name(entry.origin) + " by capability " + entry.capability + " (" +
              entry.permission + ");";
    // Replaces the ";" after the last entry. There is at least one, because resolve creates a key
    // only when it adds an entry.
    text.back() = '.';
    return text;
  }

  // A colon is certain here: commands without one have returned above.
  const std::size_t colon = command.find(':');
  const std::string module(command.substr(0, colon));
  const std::string operation(command.substr(colon + 1));
  const auto mod = catalogue_.find(module);
  if (mod == catalogue_.end()) return text + ": the catalogue has no module \"" + module + "\"";
  const auto& ops = mod->second.operations;
  if (std::find(ops.begin(), ops.end(), operation) == ops.end())
    return text + ": module " + module + " has no operation \"" + operation + "\"";

  // Which permissions would grant it: the module's grant permission, and its
  // standard set when that includes the operation.
  std::vector<std::string> would = {module + ":" + permission_name(operation, true)};
  // Expands the standard set just to see whether it contains the operation; if that fails, the set
  // is left out of the advice.
  std::vector<Resolved> members;
  std::set<std::string> seen;
  if (expand(catalogue_, module + ":default", seen, members).ok())
    for (const Resolved& m : members)
      if (m.module == module && m.grant && m.operation == operation) would.push_back(module + ":default");
  std::sort(would.begin(), would.end());
  would.erase(std::unique(would.begin(), would.end()), would.end());
  return text + ": no capability grants it; it would be granted by " + join(would);
}

// Expands and compiles everything anew on each call, so the result is worth keeping.
Result<AccessCheck> compiled_access_check() {
  return AccessCheck::resolve(compiled_catalogue(), compiled_capabilities());
}

}  // namespace korvane::access

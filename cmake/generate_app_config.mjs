// Turns config/shell.json and config/access.json into C++: the static shell
// configuration and the command access data are constants of the program, so
// no settings file is read at run time.
//
// usage: node generate_app_config.mjs <config dir> <linux|windows> <out dir>
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { cbytes, cstr, update } from "./cpp_literals.mjs";
import { decodePng } from "./png_rgba.mjs";

const [configDir, platform, outDir] = process.argv.slice(2);
if (!configDir || !["linux", "windows"].includes(platform) || !outDir) {
  console.error("usage: node generate_app_config.mjs <config dir> <linux|windows> <out dir>");
  process.exit(2);
}

function readJson(name) {
  const path = join(configDir, name);
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch (error) {
    throw new Error(`${path}: ${error.message}`);
  }
}

function fail(where, message) {
  throw new Error(`config ${where}: ${message}`);
}

function want(value, type, where) {
  const ok =
    type === "array" ? Array.isArray(value)
    : type === "integer" ? Number.isSafeInteger(value)
    : type === "object" ? value !== null && typeof value === "object" && !Array.isArray(value)
    : typeof value === type;
  if (!ok) fail(where, `must be ${type === "integer" || type === "array" || type === "object" ? "an" : "a"} ${type}`);
  return value;
}

const strings = (value, where) => want(value, "array", where).map((s, i) => want(s, "string", `${where}[${i}]`));

const cbool = (v) => (v ? "true" : "false");
const cvec = (items) => `{${items.map(cstr).join(", ")}}`;
const copt = (v) => (v === null || v === undefined ? "std::nullopt" : cstr(v));

const shell = readJson("shell.json");
const access = readJson("access.json");

// ---- static configuration ----
want(shell, "object", "shell.json");
const productName = want(shell.productName, "string", "productName");
const version = want(shell.version, "string", "version");
const identifier = want(shell.identifier, "string", "identifier");
const pkg = want(shell.package, "object", "package");
const app = want(shell.app, "object", "app");
const windows = want(app.windows, "array", "app.windows");
if (windows.length !== 1 || windows[0].label !== "control") fail("app.windows", "must hold exactly the control window");
const w = want(windows[0], "object", "app.windows[0]");
const origins = want(want(shell.origins, "object", "origins")[platform], "object", `origins.${platform}`);
const appOrigin = want(origins.app, "string", `origins.${platform}.app`);
const ipcOrigin = want(origins.ipc, "string", `origins.${platform}.ipc`);
const originMatch = /^([a-z][a-z0-9+.-]*):\/\/([a-z0-9.-]+)$/.exec(appOrigin);
if (!originMatch) fail(`origins.${platform}.app`, "must be scheme://host");
const security = want(app.security, "object", "app.security");
const csp = want(security.csp, "array", "app.security.csp").map((d, i) => {
  const parts = strings(d, `app.security.csp[${i}]`);
  if (parts.length < 2) fail(`app.security.csp[${i}]`, "needs a directive name and at least one source");
  return parts.map((p) => p.replaceAll("{ipcOrigin}", ipcOrigin));
});
if (security.ipcPattern !== "direct") fail("app.security.ipcPattern", 'only "direct" is supported');
const build = want(shell.build, "object", "build");
const bundle = want(shell.bundle, "object", "bundle");
const plugins = want(shell.plugins, "object", "plugins");
const schemes = strings(plugins["deep-link"]?.desktop?.schemes, "plugins.deep-link.desktop.schemes");

const num = (key) => want(w[key], "integer", `app.windows[0].${key}`);
const flag = (key) => cbool(want(w[key], "boolean", `app.windows[0].${key}`));
const throttling = want(w.backgroundThrottling, "string", "app.windows[0].backgroundThrottling");
if (!["disabled", "suspend", "throttle"].includes(throttling)) fail("app.windows[0].backgroundThrottling", "unknown policy");

// ---- access list ----
want(access, "object", "access.json");
const catalogue = want(access.catalogue, "object", "catalogue");
const moduleLines = Object.entries(catalogue).map(([key, mod]) => {
  want(mod, "object", `catalogue.${key}`);
  const ops = strings(mod.operations, `catalogue.${key}.operations`);
  const defaults = strings(mod.default, `catalogue.${key}.default`);
  return `      {${cstr(key)}, {${cvec(ops)}, ${cvec(defaults)}}},`;
});
const capabilityLines = want(access.capabilities, "array", "capabilities").map((cap, i) => {
  const where = `capabilities[${i}]`;
  want(cap, "object", where);
  const origin = want(cap.origin, "string", `${where}.origin`);
  const local = origin === "local";
  return `      {${cstr(want(cap.identifier, "string", `${where}.identifier`))}, ${cbool(local)}, ${cstr(local ? "" : origin)}, ` +
    `${cvec(strings(cap.windows, `${where}.windows`))}, ${cvec(strings(cap.webviews, `${where}.webviews`))}, ` +
    `${cvec(strings(cap.permissions, `${where}.permissions`))}},`;
});

// Windows programs carry their icon as a resource; elsewhere the program's
// icon is compiled in as pixels.
let iconSource = "";
if (platform === "linux") {
  const iconFile = "icons/128x128.png";
  const icon = decodePng(readFileSync(join(configDir, iconFile)), iconFile);
  iconSource = `
namespace korvane {
namespace {
// ${iconFile}, ${icon.width}x${icon.height} RGBA
const unsigned char program_icon[] = {
${cbytes(icon.rgba)}
};
}  // namespace

Result<WindowIcon> load_program_icon() {
  return WindowIcon{${icon.width}, ${icon.height}, {program_icon, program_icon + sizeof program_icon}};
}
}  // namespace korvane
`;
}

const header = `// Generated from config/shell.json by cmake/generate_app_config.mjs. Do not edit.
#pragma once

#include <string_view>

namespace korvane::config {

inline constexpr std::string_view product_name = ${cstr(productName)};
inline constexpr std::string_view version_text = ${cstr(version)};
inline constexpr std::string_view identifier = ${cstr(identifier)};
inline constexpr std::string_view package_authors = ${cstr(want(pkg.authors, "string", "package.authors"))};
inline constexpr std::string_view package_description = ${cstr(want(pkg.description, "string", "package.description"))};
inline constexpr std::string_view package_module_name = ${cstr(want(pkg.moduleName, "string", "package.moduleName"))};
// The origin the shell serves the embedded pages under, as the page sees it in
// location.origin, and its scheme and host for registering the handler.
inline constexpr std::string_view app_origin = ${cstr(appOrigin)};
inline constexpr std::string_view app_scheme = ${cstr(originMatch[1])};
inline constexpr std::string_view app_host = ${cstr(originMatch[2])};
inline constexpr std::string_view ipc_origin = ${cstr(ipcOrigin)};
inline constexpr std::string_view control_window_label = ${cstr(w.label)};
// The configuration folder of the machine that built the program.
inline constexpr std::string_view build_config_dir = ${cstr(resolve(configDir))};

}  // namespace korvane::config
`;

const source = `// Generated from config/shell.json and config/access.json by
// cmake/generate_app_config.mjs. Do not edit.
#include "access.h"
#include "app_config.h"
#include "context.h"

namespace korvane::config {

StaticConfig build_static_config() {
  StaticConfig c;
  c.product_name = ${cstr(productName)};
  c.main_program_name = ${copt(shell.mainProgramName)};
  c.version = ${cstr(version)};
  c.identifier = ${cstr(identifier)};

  ControlWindowSpec& w = c.windows.emplace_back();
  w.label = ${cstr(w.label)};
  w.create_at_start = ${flag("create")};
  w.page = ${cstr(want(w.page, "string", "app.windows[0].page"))};
  w.title = ${cstr(want(w.title, "string", "app.windows[0].title"))};
  w.width = ${num("width")};
  w.height = ${num("height")};
  w.min_width = ${num("minWidth")};
  w.min_height = ${num("minHeight")};
  w.centre = ${flag("centre")};
  w.prevent_overflow = ${flag("preventOverflow")};
  w.visible = ${flag("visible")};
  w.focus = ${flag("focus")};
  w.focusable = ${flag("focusable")};
  w.resizable = ${flag("resizable")};
  w.maximizable = ${flag("maximizable")};
  w.minimizable = ${flag("minimizable")};
  w.closable = ${flag("closable")};
  w.decorations = ${flag("decorations")};
  w.shadow = ${flag("shadow")};
  w.transparent = ${flag("transparent")};
  w.fullscreen = ${flag("fullscreen")};
  w.maximized = ${flag("maximized")};
  w.always_on_top = ${flag("alwaysOnTop")};
  w.always_on_bottom = ${flag("alwaysOnBottom")};
  w.visible_on_all_workspaces = ${flag("visibleOnAllWorkspaces")};
  w.content_protected = ${flag("contentProtected")};
  w.skip_taskbar = ${flag("skipTaskbar")};
  w.use_https_scheme = ${flag("useHttpsScheme")};
  w.incognito = ${flag("incognito")};
  w.drag_drop = ${flag("dragDrop")};
  w.zoom_hotkeys = ${flag("zoomHotkeys")};
  w.browser_extensions = ${flag("browserExtensions")};
  w.background_throttling = BackgroundThrottling::${throttling};
  w.javascript = ${flag("javascript")};
  w.autofill = ${flag("autofill")};

  c.security.csp = {
${csp.map(([name, ...sources]) => `      {${cstr(name)}, ${cvec(sources)}},`).join("\n")}
  };
  c.security.freeze_prototype = ${cbool(security.freezePrototype)};
  c.security.shell_may_add_hashes = ${cbool(security.shellMayAddHashes)};
  c.security.asset_protocol = ${cbool(security.assetProtocol)};
  c.global_scripting_interface = ${cbool(app.globalScriptingInterface)};

  c.build.page_build_output = ${cstr(want(build.pageBuildOutput, "string", "build.pageBuildOutput"))};
  c.build.static_runtime = ${cbool(build.staticRuntime)};
  c.bundle.active = ${cbool(bundle.active)};
  c.bundle.icons = ${cvec(strings(bundle.icons, "bundle.icons"))};

  c.plugins = nlohmann::json::parse(${cstr(JSON.stringify(plugins))});
  c.deep_link_schemes = ${cvec(schemes)};
  return c;
}

}  // namespace korvane::config

namespace korvane::access {

PermissionCatalogue compiled_catalogue() {
  return {
${moduleLines.join("\n")}
  };
}

std::vector<Capability> compiled_capabilities() {
  return {
${capabilityLines.join("\n")}
  };
}

}  // namespace korvane::access
${iconSource}`;

update(join(outDir, "app_config_data.h"), header);
update(join(outDir, "app_config_data.cpp"), source);

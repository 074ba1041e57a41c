// The control window in Chromium against a fake host: what it shows of the
// status record, which commands its controls send, and how it shows failures.
// The page's own entry is tested as built; the connection panel is driven
// through a fixture with a scripted connection manager.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectionCode } from "../control/keys";
import { esbuildSampleBackground } from "../shared/sample/background-asset.mjs";
import { buildSampleSnapshot } from "../shared/sample";
import { bundleFixture, launchBrowser, openPage, type Files } from "./browser";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

const display = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  name: id,
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  scaleFactor: 1,
  primary: false,
  label: `wallpaper-${id}`,
  ready: false,
  error: null,
  report: null,
  native: null,
  lastReportAgeMs: null,
  ...changes,
});

const baseStatus = {
  connectedOrigin: null,
  connectionHealth: null,
  desktop: null,
  disabled: ["HDMI-2"],
  displays: [
    display("DISPLAY1", { name: "内置显示器", primary: true, ready: true, width: 1512, height: 982, scaleFactor: 2, report: { generation: 3 } }),
    display("DP-1", { name: "DELL U2723QE", width: 2560, height: 1440, scaleFactor: 1.5, error: "桌面海报窗口不可用。" }),
    display("HDMI-2", { name: "会议室电视", label: null }),
  ],
  errors: [],
  evidenceDirectory: "C:\\Users\\lin\\AppData\\Local\\Korvane\\evidence",
  generation: 3,
  paused: false,
  pid: 4120,
  platform: "windows",
  snapshotRevision: 12,
  startup: { enabled: true, error: null },
  version: "0.2.14-connect",
};

let browser: Browser;
let files: Files;
let fixtureFiles: Files;
let fakeHostScript: string;

async function styleSheet(): Promise<string> {
  const result = await build({ entryPoints: [here("../control/control.css")], bundle: true, write: false, logLevel: "warning" });
  return result.outputFiles[0].text;
}

beforeAll(async () => {
  const [page, fixture, css, shell, fake] = await Promise.all([
    bundleFixture(here("../control/main.tsx"), [esbuildSampleBackground()]),
    bundleFixture(here("./fixtures/control-page.tsx"), [esbuildSampleBackground()]),
    styleSheet(),
    readFile(here("../control/index.html"), "utf8"),
    build({ entryPoints: [here("./fixtures/fake-host.ts")], bundle: true, write: false, format: "iife", globalName: "fakeHost", logLevel: "warning" }),
  ]);
  fakeHostScript = fake.outputFiles[0].text;
  const common: Files = {
    "/index.html": { body: shell, type: "text/html; charset=utf-8" },
    "/control.css": { body: css, type: "text/css; charset=utf-8" },
  };
  files = { ...common, "/control.js": { body: page, type: "text/javascript; charset=utf-8" } };
  fixtureFiles = { ...common, "/control.js": { body: fixture, type: "text/javascript; charset=utf-8" } };
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

type Open = { status?: Record<string, unknown>; locale?: string; native?: boolean; fixture?: boolean; initError?: string };

// Opens the page with the timers under the test's control: the first poll
// runs at mount, later ones only when the test moves the clock.
async function open({ status = baseStatus, locale = "zh-CN", native = true, fixture = false, initError }: Open = {}): Promise<Page> {
  const page = await openPage(browser, fixture ? fixtureFiles : files, "/index.html", {
    context: { viewport: { width: 760, height: 750 }, locale: "zh-CN" },
    prepare: async (page) => {
      await page.clock.install();
      if (initError) await page.addInitScript({ content: `window.managerInitError = ${JSON.stringify(initError)};` });
      if (native) {
        const seed = JSON.stringify({ status, storedLocale: locale });
        await page.addInitScript({ content: `${fakeHostScript}\nfakeHost.installFakeHost(${seed});` });
      }
    },
  });
  await page.locator("main.page").waitFor();
  return page;
}

const calls = (page: Page, command: string) =>
  page.evaluate((name) => (window as any).fake.calls.filter((call: any) => call.command === name).map((call: any) => call.args), command);

const waitForCalls = (page: Page, command: string, count = 1) =>
  page.waitForFunction(
    ([name, n]) => (window as any).fake.calls.filter((call: any) => call.command === name).length >= (n as number),
    [command, count] as const,
  );

const displayRow = (page: Page, name: string) => page.locator("label.display", { hasText: name });

describe("control page status", () => {
  it("shows each display, the count, the startup state and the diagnostics from desktop_status", async () => {
    const page = await open();
    await expect.poll(() => page.locator(".displays-panel .panel-heading span").textContent()).toBe("1 / 3 已渲染");
    const rows = await page.locator("label.display").evaluateAll((labels) =>
      labels.map((label) => ({
        name: label.querySelector(".display-name")!.textContent,
        size: label.querySelector("small")!.textContent,
        badge: label.querySelector(".badge")!.className + ":" + label.querySelector(".badge")!.textContent,
        checked: (label.querySelector("input") as HTMLInputElement).checked,
      })),
    );
    expect(rows).toEqual([
      { name: "内置显示器 · 主屏", size: "1512 × 982逻辑像素 ·2.0×", badge: "badge ready:已渲染", checked: true },
      { name: "DELL U2723QE", size: "2560 × 1440逻辑像素 ·1.5×", badge: "badge:未通过", checked: true },
      { name: "会议室电视", size: "1920 × 1080逻辑像素 ·1.0×", badge: "badge:未启用", checked: false },
    ]);
    expect(await page.getByRole("checkbox", { name: "登录后自动启动" }).isChecked()).toBe(true);
    expect(await page.locator(".startup-panel .panel-heading span").textContent()).toBe("已设置登录启动");
    expect(JSON.parse((await page.locator(".diagnostics pre").textContent())!)).toEqual(baseStatus);
    expect(await page.locator(".notice").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("zh-CN");

    const shots = process.env.KORVANE_SCREENSHOT_DIR;
    if (shots) await page.screenshot({ path: `${shots}/control-zh.png`, fullPage: true });
    await page.close();
  });

  it("shows a paused ready display as paused in the ready colour, and offers to resume", async () => {
    const page = await open({ status: { ...baseStatus, paused: true } });
    await expect.poll(() => displayRow(page, "内置显示器").locator(".badge").getAttribute("class")).toBe("badge ready");
    expect(await displayRow(page, "内置显示器").locator(".badge").textContent()).toBe("已暂停");
    expect(await page.getByRole("button", { name: "恢复桌面显示" }).count()).toBe(1);
    await page.close();
  });

  it("asks for no status while the window is hidden, and at once when it is shown again", async () => {
    const page = await open();
    await waitForCalls(page, "desktop_status");
    const visibility = (state: string) =>
      page.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { value, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await page.clock.runFor(4000);
    const shownPolls = (await calls(page, "desktop_status")).length;
    expect(shownPolls).toBeGreaterThanOrEqual(3);
    await visibility("hidden");
    await page.clock.runFor(10_000);
    expect((await calls(page, "desktop_status")).length).toBe(shownPolls);
    await visibility("visible");
    await waitForCalls(page, "desktop_status", shownPolls + 1);
    await page.clock.runFor(2000);
    await waitForCalls(page, "desktop_status", shownPolls + 2);
    await page.close();
  });

  it("drops the poll while an action runs and shows the action's own result", async () => {
    const page = await open();
    await waitForCalls(page, "desktop_status");
    await page.evaluate(() => (window as any).fake.hold("set_paused"));
    await page.getByRole("button", { name: "暂停桌面显示" }).click();
    await waitForCalls(page, "set_paused");
    // Everything exclusive waits, and the poll does not run.
    for (const control of await page.locator("label.display input, .startup-option input, .import-button input").all()) {
      expect(await control.isDisabled()).toBe(true);
    }
    expect(await page.getByRole("button", { name: "暂停桌面显示" }).isDisabled()).toBe(true);
    await page.clock.runFor(4100);
    expect(await calls(page, "desktop_status")).toHaveLength(1);
    await page.evaluate(() => (window as any).fake.release("set_paused"));
    await page.getByRole("button", { name: "恢复桌面显示" }).waitFor();
    expect(await calls(page, "set_paused")).toEqual([{ paused: true }]);
    await page.clock.runFor(2000);
    await waitForCalls(page, "desktop_status", 2);
    await page.close();
  });
});

describe("control page settings", () => {
  it("sends the whole disabled list when a display is switched off or on", async () => {
    const page = await open();
    await displayRow(page, "DELL").locator("input").waitFor();
    await displayRow(page, "DELL").locator("input").uncheck();
    await waitForCalls(page, "set_disabled_displays");
    await expect.poll(() => displayRow(page, "会议室电视").locator("input").isEnabled()).toBe(true);
    await displayRow(page, "会议室电视").locator("input").check();
    await waitForCalls(page, "set_disabled_displays", 2);
    expect(await calls(page, "set_disabled_displays")).toEqual([{ disabled: ["HDMI-2", "DP-1"] }, { disabled: ["DP-1"] }]);
    await page.close();
  });

  it("switches launch at login with the new state", async () => {
    const page = await open();
    const box = page.getByRole("checkbox", { name: "登录后自动启动" });
    await expect.poll(() => box.isEnabled()).toBe(true);
    await box.uncheck();
    await waitForCalls(page, "set_launch_at_login");
    await expect.poll(() => page.locator(".startup-panel .panel-heading span").textContent()).toBe("未开启");
    expect(await calls(page, "set_launch_at_login")).toEqual([{ enabled: false }]);
    await page.close();
  });

  it("imports the chosen backup with its validated text, also when the same file is chosen twice", async () => {
    const page = await open();
    const sample = buildSampleSnapshot();
    const file = { name: "korvane-backup.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(sample, null, 2)) };
    const input = page.locator(".import-button input");
    await expect.poll(() => input.isEnabled()).toBe(true);
    await input.setInputFiles(file);
    await waitForCalls(page, "apply_snapshot");
    await expect.poll(() => input.isEnabled()).toBe(true);
    await input.setInputFiles(file);
    await waitForCalls(page, "apply_snapshot", 2);
    const sent = await calls(page, "apply_snapshot");
    expect(sent.map((args: Record<string, unknown>) => Object.keys(args))).toEqual([["json"], ["json"]]);
    expect(JSON.parse(sent[0].json)).toEqual(sample);
    expect(await calls(page, "set_paused")).toEqual([]);
    await page.close();
  });

  it("switches the interface language through the host and shows the page in English", async () => {
    const page = await open();
    const select = page.getByRole("combobox", { name: "界面语言" });
    await expect.poll(() => select.isEnabled()).toBe(true);
    await select.selectOption("en");
    await page.getByRole("heading", { name: "Connected screens" }).waitFor();
    expect(await calls(page, "language_set")).toEqual([{ locale: "en" }]);
    expect(await page.getByRole("button", { name: "Pause desktop" }).count()).toBe(1);
    expect(await page.locator(".displays-panel .panel-heading span").textContent()).toBe("1 / 3 rendered");
    expect(await displayRow(page, "内置显示器").locator("small").textContent()).toBe("1512 × 982 logical pixels · 2.0×");
    expect(await page.getByRole("combobox", { name: "Interface language" }).inputValue()).toBe("en");
    const shots = process.env.KORVANE_SCREENSHOT_DIR;
    if (shots) await page.screenshot({ path: `${shots}/control-en.png`, fullPage: true });
    await page.close();
  });

  it("keeps the language and shows the host's refusal beside the selector", async () => {
    const page = await open();
    await page.evaluate(() => ((window as any).fake.fail.language_set = "无法保存语言设置。"));
    const select = page.getByRole("combobox", { name: "界面语言" });
    await expect.poll(() => select.isEnabled()).toBe(true);
    await select.selectOption("en");
    await page.locator(".language-control .locale-error[role=alert]").waitFor();
    expect(await page.getByRole("heading", { name: "连接的显示器" }).count()).toBe(1);
    await page.close();
  });
});

describe("control page errors", () => {
  it.each([
    ["an action refusal", "set_paused", "桌面显示层暂不可用，请重试。"],
    ["a backup that is not one", "import", "无法读取 JSON 配置，请选择完整的 Korvane 备份。"],
  ])("shows %s in the error line", async (_, action, message) => {
    const page = await open();
    await expect.poll(() => page.getByRole("button", { name: "暂停桌面显示" }).isEnabled()).toBe(true);
    if (action === "set_paused") {
      await page.evaluate((text) => ((window as any).fake.fail.set_paused = text), message);
      await page.getByRole("button", { name: "暂停桌面显示" }).click();
    } else {
      await page.locator(".import-button input").setInputFiles({ name: "a.json", mimeType: "application/json", buffer: Buffer.from("{") });
    }
    await expect.poll(() => page.locator("main > p.notice.error").textContent()).toBe(message);
    const shots = process.env.KORVANE_SCREENSHOT_DIR;
    if (shots) await page.screenshot({ path: `${shots}/control-error-${action}.png`, fullPage: true });
    expect(await calls(page, "apply_snapshot")).toEqual([]);
    await page.close();
  });

  it("shows a poll failure until the next good answer, then the status's own errors", async () => {
    const page = await open({ status: { ...baseStatus, errors: ["窗口同步失败。", "启动检查失败。"] } });
    const line = page.locator("main > p.notice.error");
    await expect.poll(() => line.textContent()).toBe("窗口同步失败。；启动检查失败。");
    await page.evaluate(() => ((window as any).fake.fail.desktop_status = "无法枚举显示器。"));
    await page.clock.runFor(2000);
    await expect.poll(() => line.textContent()).toBe("无法枚举显示器。");
    await page.evaluate(() => delete (window as any).fake.fail.desktop_status);
    await page.clock.runFor(2000);
    await expect.poll(() => line.textContent()).toBe("窗口同步失败。；启动检查失败。");
    await page.close();
  });

  it("shows the editor request, and the launcher's failure event in its place", async () => {
    const page = await open();
    await page.getByRole("button", { name: "修改日程" }).click();
    await page.getByText("已请求打开浏览器，请在网站修改后点击「更新桌面」。").waitFor();
    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("korvane:browser-open-error", { detail: "无法打开浏览器。" })),
    );
    await expect.poll(() => page.locator("main > p.notice.error").textContent()).toBe("无法打开浏览器。");
    expect(await page.getByText("已请求打开浏览器").count()).toBe(0);
    expect(await calls(page, "open_schedule_editor")).toEqual([{}]);
    await page.close();
  });

  it("in a plain browser shows the notice and offers no host action", async () => {
    const page = await open({ native: false });
    await page.getByText("此页面需要在 Korvane Desktop 中打开。", { exact: false }).waitFor();
    expect(await page.getByRole("button", { name: "修改日程" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "暂停桌面显示" }).isDisabled()).toBe(true);
    expect(await page.locator(".import-button input").isDisabled()).toBe(true);
    expect(await page.locator(".diagnostics pre").textContent()).toBe("客户端尚未连接");
    await page.close();
  });
});

describe("connection panel", () => {
  const offer = (id: string, browserPublic: JsonWebKey) => ({
    id,
    claimToken: "claim",
    protocol: 1,
    expiresAt: Date.now() + 600_000,
    origin: "https://korvane.example",
    browserPublic,
  });
  const keyA = { kty: "EC", crv: "P-256", x: "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", y: "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0" };
  const keyB = { kty: "EC", crv: "P-256", x: "MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4", y: "4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM" };

  it("asks for consent with the offer's code, sends the user's choice and reports the engine ready", async () => {
    const page = await open({ fixture: true });
    await page.waitForFunction(() => manager.calls.includes("tick"));
    await page.evaluate((pending) => manager.emit({ cryptoReady: true, pending, message: "请确认发起连接的网站。" }), offer("p1", keyA));
    const code = page.locator(".pair-consent code.connection-code");
    await expect.poll(() => code.textContent()).toBe(await connectionCode(keyA));
    expect(await page.locator(".pair-consent .connection-origin").textContent()).toBe("https://korvane.example");
    expect(await page.locator(".connection-message").textContent()).toBe("请确认发起连接的网站。");
    const shots = process.env.KORVANE_SCREENSHOT_DIR;
    if (shots) await page.screenshot({ path: `${shots}/control-consent.png` });
    await page.getByRole("button", { name: "允许连接这个网站" }).click();
    await page.evaluate((pending) => manager.emit({ pending }), offer("p2", keyB));
    await expect.poll(() => code.textContent()).toBe(await connectionCode(keyB));
    await page.getByRole("button", { name: "取消连接" }).click();
    await page.evaluate(() => manager.emit({ pending: null, origin: "https://korvane.example", busy: true }));
    expect(await page.getByRole("button", { name: "断开网站连接" }).isDisabled()).toBe(true);
    expect(await page.locator(".connection-panel .panel-heading span").textContent()).toBe("已连接");
    expect(await page.evaluate(() => manager.calls.filter((name) => name !== "tick"))).toEqual(["init", "confirm", "cancel"]);
    expect((await calls(page, "connection_runtime_report")).at(-1)).toEqual({ cryptoReady: true, error: null });
    await page.close();
  });

  it("reports a failed start of the engine to the host and shows it", async () => {
    const page = await open({ fixture: true, initError: "无法初始化连接。" });
    await page.locator(".connection-message", { hasText: "无法初始化连接。" }).waitFor();
    expect(await calls(page, "connection_runtime_report")).toEqual([{ cryptoReady: false, error: "无法初始化连接。" }]);
    await page.close();
  });

  it("runs a delivery through the page's exclusive runner and shows its status", async () => {
    const page = await open({ fixture: true });
    await page.waitForFunction(() => manager.calls.includes("tick"));
    await expect.poll(() => page.getByRole("button", { name: "暂停桌面显示" }).isEnabled()).toBe(true);
    await page.evaluate(() => {
      void manager.deliver();
    });
    expect(await page.getByRole("button", { name: "暂停桌面显示" }).isDisabled()).toBe(true);
    expect(await page.locator(".import-button input").isDisabled()).toBe(true);
    await page.evaluate(() => {
      (window as any).fake.status = { ...(window as any).fake.status, generation: 4 };
      manager.finishDelivery();
    });
    await expect.poll(() => page.locator(".diagnostics pre").textContent()).toContain('"generation": 4');
    expect(await page.getByRole("button", { name: "暂停桌面显示" }).isEnabled()).toBe(true);
    await page.close();
  });
});

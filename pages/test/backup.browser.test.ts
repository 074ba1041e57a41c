// The picture checks and the built-in samples in a real browser: decoding is
// the browser's own, as in the pages.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { esbuildSampleBackground } from "../shared/sample/background-asset.mjs";
import { buildSampleSnapshot } from "../shared/sample";
import { launchBrowser, openPage } from "./browser";
import { assetOf, encodeImage, mimeOf, pngStating, type Encoding } from "./images";
import template from "../shared/sample/template.json";

const here = dirname(fileURLToPath(import.meta.url));

async function bundle(): Promise<string> {
  const result = await build({
    stdin: { contents: 'export * from "../shared/backup"; export * from "../shared/sample";', resolveDir: here, loader: "ts" },
    bundle: true,
    format: "iife",
    globalName: "korvane",
    target: "es2022",
    write: false,
    logLevel: "warning",
    plugins: [esbuildSampleBackground()],
  });
  return result.outputFiles[0].text;
}

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  page = await openPage(browser, {
    "/index.html": { body: '<!doctype html><meta charset="utf-8"><script src="/test.js"></script>', type: "text/html" },
    "/test.js": { body: await bundle(), type: "text/javascript" },
  });
});

afterAll(async () => {
  await browser?.close();
});

type Verdict = { ok: true; value: unknown } | { ok: false; message: string };

// Runs validateSnapshot in the page; answers the document or the message.
function validateInPage(value: unknown): Promise<Verdict> {
  return page.evaluate(async (doc) => {
    try {
      return { ok: true as const, value: await (window as any).korvane.validateSnapshot(doc) };
    } catch (error) {
      return { ok: false as const, message: (error as Error).message };
    }
  }, value);
}

function imageDoc(asset: ReturnType<typeof assetOf>) {
  const d: Record<string, any> = structuredClone(template);
  Object.assign(d.config.appearance.background, { kind: "image", assetId: asset.id });
  d.assets = [asset];
  return d;
}

const damaged = "图片损坏或无法解码，请重新选择。";
const dimensions = "图片尺寸元数据不一致。";

describe("picture decoding in the browser", () => {
  it.each<[Encoding, number, number]>([
    ["png", 3, 2],
    ["jpeg", 3, 2],
    ["progressive-jpeg", 64, 48],
    ["webp", 3, 2],
    ["webp-lossless", 3, 2],
    ["webp-alpha", 3, 2],
  ])("accepts a %s of %i x %i declared at its size", async (encoding, width, height) => {
    const asset = assetOf(encodeImage(encoding, width, height), mimeOf(encoding), width, height);
    const verdict = await validateInPage(imageDoc(asset));
    expect(verdict).toEqual({ ok: true, value: imageDoc(asset) });
  });

  it("accepts a picture of 3840 x 3840, the largest a document may declare", async () => {
    const asset = assetOf(encodeImage("png", 3840, 3840), "image/png", 3840, 3840);
    expect(await validateInPage(imageDoc(asset))).toMatchObject({ ok: true });
  });

  it.each([
    ["width", 4, 2],
    ["height", 3, 1],
  ])("refuses a picture whose declared %s differs from the decoded one", async (_name, width, height) => {
    const asset = assetOf(encodeImage("webp", 3, 2), "image/webp", width, height);
    expect(await validateInPage(imageDoc(asset))).toEqual({ ok: false, message: dimensions });
  });

  it("refuses the sample picture declared one pixel short", async () => {
    const sample = buildSampleSnapshot();
    sample.assets[0].height = 940;
    expect(await validateInPage(sample)).toEqual({ ok: false, message: dimensions });
  });

  it.each([
    ["corrupt", true],
    ["cut short", false],
  ])("refuses a picture with a sound header whose pixel data is %s", async (_name, corrupt) => {
    const asset = assetOf(pngStating(10, 10, corrupt), "image/png", 10, 10);
    expect(await validateInPage(imageDoc(asset))).toEqual({ ok: false, message: damaged });
  });

  it("refuses a picture whose header states more than the limits, before decoding", async () => {
    const asset = assetOf(pngStating(20000, 20000), "image/png", 3840, 3840);
    expect(await validateInPage(imageDoc(asset))).toEqual({ ok: false, message: "图片超过 40 百万像素或单边 16000px 限制。" });
  });
});

describe("built-in samples", () => {
  it.each(["zh-CN", "en"])("the page's %s sample passes and comes back unchanged", async (locale) => {
    const sample = buildSampleSnapshot(locale);
    expect(await validateInPage(sample)).toEqual({ ok: true, value: sample });
  });

  // The host's copy comes from its build; CI builds it before the page tests.
  const hostBuild = process.env.KORVANE_HOST_BUILD ?? join(here, "../../build");
  const dump = join(hostBuild, "korvane_sample_dump");
  const hostBuilt = existsSync(dump);
  if (!hostBuilt && process.env.CI) throw new Error(`${dump} is missing: build the host before the page tests`);

  it.skipIf(!hostBuilt).each(["zh-CN", "en"])("the host's %s sample passes and equals the page's apart from appVersion", async (locale) => {
    const host = JSON.parse(execFileSync(dump, [locale], { encoding: "utf8", maxBuffer: 1 << 26 }));
    expect(host.appVersion).toBe("0.2.14");
    const verdict = await validateInPage(host);
    expect(verdict.ok).toBe(true);
    expect({ ...host, appVersion: "0.2.11" }).toEqual(buildSampleSnapshot(locale));
  });
});

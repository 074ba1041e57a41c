import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "./locale";
import { assetOf, encodeImage, pngStating, type Encoding } from "../test/images";
import {
  checkBackgroundImage,
  decodeBackgroundAsset,
  documentSizeLimit,
  readBackupText,
  readHeaderSize,
  sniffImageType,
  validateBackup,
  validateSnapshot,
} from "./backup";
import template from "./sample/template.json";
import type { BackgroundAsset } from "./schema";

type Doc = Record<string, any>;
const gradientDoc = (): Doc => structuredClone(template);
const imageDoc = (asset: object = assetOf(encodeImage("png", 2, 2), "image/png", 2, 2)): Doc => {
  const d = gradientDoc();
  Object.assign(d.config.appearance.background, { kind: "image", assetId: "bg" });
  d.assets = [asset];
  return d;
};

const size = "桌面配置不能超过 15 MiB。";
const unreadable = "无法读取 JSON 配置，请选择完整的 Korvane 备份。";
const notBackup = "不是 Korvane 备份格式。";
const newerVersion = "文件版本较新或不受支持，请升级工具。";

describe("size gate and JSON text", () => {
  // Pads the compact document with white space inside the text only, so
  // validateSnapshot's own serialisation stays small.
  const padded = (bytes: number) => {
    const text = JSON.stringify(gradientDoc());
    return text.slice(0, -1) + " ".repeat(bytes - Buffer.byteLength(text)) + "}";
  };

  it("passes a text of exactly 15 MiB and refuses one byte more", async () => {
    await expect(readBackupText(padded(documentSizeLimit))).resolves.toMatchObject({ format: "vantrel.backup" });
    await expect(readBackupText(padded(documentSizeLimit + 1))).rejects.toThrow(size);
  });

  it("counts a Chinese character as three bytes", async () => {
    const widen = (text: string) => text.replace('"0.2.5"', '"0.2.题"');
    await expect(readBackupText(widen(padded(documentSizeLimit - 2)))).resolves.toMatchObject({ appVersion: "0.2.题" });
    await expect(readBackupText(widen(padded(documentSizeLimit - 1)))).rejects.toThrow(size);
  });

  it("applies the limit to the compact text of a value", async () => {
    const d = gradientDoc();
    d.config.id = "i".repeat(documentSizeLimit);
    await expect(validateSnapshot(d)).rejects.toThrow(size);
  });

  it.each([
    ["a byte-order mark", "\ufeff" + JSON.stringify(gradientDoc())],
    ["text after the value", JSON.stringify(gradientDoc()) + " x"],
    ["an empty text", ""],
    ["a cut-off document", JSON.stringify(gradientDoc()).slice(0, 100)],
  ])("refuses %s as unreadable JSON", async (_name, text) => {
    await expect(readBackupText(text)).rejects.toThrow(unreadable);
  });

  it("keeps the last of repeated keys", async () => {
    const text = JSON.stringify(gradientDoc()).replace('"appVersion":"0.2.5"', '"appVersion":7,"appVersion":"0.2.5"');
    await expect(readBackupText(text)).resolves.toMatchObject({ appVersion: "0.2.5" });
  });

  it("refuses values without JSON text with a message instead of an exception", async () => {
    const cyclic: Doc = gradientDoc();
    cyclic.config.self = cyclic;
    for (const value of [undefined, cyclic, { ...gradientDoc(), big: 1n }, () => 1]) {
      await expect(validateSnapshot(value)).rejects.toThrow(size);
    }
  });
});

describe("format tag and version come before the schema", () => {
  it.each<[string, unknown, string]>([
    ["null", null, notBackup],
    ["an array", [gradientDoc()], notBackup],
    ["a number", 1, notBackup],
    ["a string", "vantrel.backup", notBackup],
    ["a wrong tag and a wrong version", { ...gradientDoc(), format: "other", schemaVersion: 2 }, notBackup],
    ["a tag inherited, not own", Object.create({ format: "vantrel.backup", schemaVersion: 1 }), notBackup],
    ["version 2", { ...gradientDoc(), schemaVersion: 2 }, newerVersion],
    ['version "1"', { ...gradientDoc(), schemaVersion: "1" }, newerVersion],
    ["no version", { ...gradientDoc(), schemaVersion: undefined }, newerVersion],
  ])("%s", async (_name, value, message) => {
    await expect(validateSnapshot(value)).rejects.toThrow(message);
  });

  it("accepts version 1.0 and goes on to the schema", async () => {
    await expect(readBackupText(JSON.stringify(gradientDoc()).replace('"schemaVersion":1,"appVersion"', '"schemaVersion":1.0,"appVersion"'))).resolves.toBeTruthy();
  });

  it("wraps the first schema issue in the backup-failed message", async () => {
    const d = gradientDoc();
    d.config.schedule.items = Array.from({ length: 13 }, (_, i) => ({ id: `t${i}`, startMinute: i, endMinute: i + 1, title: "x", icon: "dot" }));
    d.appVersion = 5;
    await expect(validateBackup(d)).rejects.toThrow("备份校验失败：Invalid input: expected string, received number。原配置未更改。");
    d.appVersion = "1";
    await expect(validateBackup(d)).rejects.toThrow("备份校验失败：最多 12 条日程。原配置未更改。");
  });
});

describe("background reference", () => {
  it.each<[string, (d: Doc) => void, string]>([
    ["a gradient with a sound asset", (d) => (d.config.appearance.background.kind = "gradient") && (d.config.appearance.background.assetId = null), "渐变配置不能附带无引用的背景。"],
    ["an image with no asset", (d) => (d.assets = []), "备份缺失所引用的背景。"],
    ["an image whose asset has another id", (d) => (d.assets[0].id = "BG"), "备份缺失所引用的背景。"],
  ])("%s", async (_name, change, message) => {
    const d = imageDoc();
    change(d);
    await expect(validateBackup(d)).rejects.toThrow(message);
  });

  it("returns a gradient document with icons mapped, keys in order and nothing decoded", async () => {
    const d = gradientDoc();
    d.config.schedule.items[0].icon = "rocket";
    const reordered = Object.fromEntries(Object.entries(d).reverse());
    const result = await validateSnapshot(reordered);
    expect(Object.keys(result)).toEqual(["format", "schemaVersion", "appVersion", "exportedAt", "config", "assets"]);
    expect(result.config.schedule.items[0].icon).toBe("dot");
    expect(d.config.schedule.items[0].icon).toBe("rocket");
  });
});

describe("data URL decoding", () => {
  const bytes = Buffer.from([1, 2, 3, 4, 5]); // "AQIDBAU="
  const asset = (dataUrl: string, extra: Partial<BackgroundAsset> = {}): BackgroundAsset => ({
    id: "bg",
    mime: "image/png",
    width: 1,
    height: 1,
    byteLength: 5,
    dataUrl,
    ...extra,
  });
  const mimeOrBody = "背景 Base64 或 MIME 无效。";
  const encoding = "背景 Base64 编码无效。";
  const length = "背景大小元数据不一致。";

  it.each<[string, string, Partial<BackgroundAsset>, string]>([
    ["a capital prefix", "DATA:image/png;base64,AQIDBAU=", {}, mimeOrBody],
    ["a capital type", "data:image/PNG;base64,AQIDBAU=", {}, mimeOrBody],
    ["another type", "data:image/gif;base64,AQIDBAU=", {}, mimeOrBody],
    ["a charset parameter", "data:image/png;charset=utf-8;base64,AQIDBAU=", {}, mimeOrBody],
    ["a line break", "data:image/png;base64,AQID\nBAU=", {}, mimeOrBody],
    ["a space", "data:image/png;base64,AQID BAU=", {}, mimeOrBody],
    ["the URL-safe alphabet", "data:image/png;base64,AQ-_BAU=", {}, mimeOrBody],
    ["three pad characters", "data:image/png;base64,AQIDBA===", {}, mimeOrBody],
    ["missing padding", "data:image/png;base64,AQIDBAU", {}, mimeOrBody],
    ["a type other than the asset's", "data:image/jpeg;base64,AQIDBAU=", {}, mimeOrBody],
    ["spare bits in a two-character group", "data:image/png;base64,AQIDBB==", { byteLength: 4 }, encoding],
    ["spare bits in a three-character group", "data:image/png;base64,AQIDBAV=", {}, encoding],
    ["one byte fewer than declared", "data:image/png;base64,AQIDBAU=", { byteLength: 6 }, length],
    ["one byte more than declared", "data:image/png;base64,AQIDBAU=", { byteLength: 4 }, length],
    ["an empty body", "data:image/png;base64,", {}, length],
  ])("refuses %s", (_name, dataUrl, extra, message) => {
    expect(() => decodeBackgroundAsset(asset(dataUrl, extra))).toThrow(message);
  });

  it("decodes a canonical body into a typed blob of the declared length", async () => {
    const decoded = decodeBackgroundAsset(asset(`data:image/png;base64,${bytes.toString("base64")}`));
    expect(decoded).toMatchObject({ id: "bg", mime: "image/png", width: 1, height: 1, byteLength: 5 });
    expect(decoded.blob.type).toBe("image/png");
    expect(Buffer.from(await decoded.blob.arrayBuffer())).toEqual(bytes);
  });

  it("reports decoding failures through the returned promise", async () => {
    const d = imageDoc(asset("data:image/png;base64,AQ=="));
    const pending = validateBackup(d);
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toThrow(length);
  });
});

describe("image type and header size", () => {
  const riffOf = (form: string, length = 12) => Buffer.concat([Buffer.from("RIFF\0\0\0\0" + form, "latin1"), Buffer.alloc(length - 12)]);
  it.each<[string, Buffer, string | undefined]>([
    ["a PNG", encodeImage("png", 1, 1), "image/png"],
    ["a JPEG", encodeImage("jpeg", 1, 1), "image/jpeg"],
    ["a WebP", encodeImage("webp", 1, 1), "image/webp"],
    ["twelve bytes of RIFF and WEBP", riffOf("WEBP"), "image/webp"],
    ["RIFF without WEBP", riffOf("WAVE"), undefined],
    ["RIFF cut short before byte 12", Buffer.from("RIFF\0\0\0\0WEB", "latin1"), undefined],
    ["the PNG signature cut short", Buffer.from([0x89, 0x50, 0x4e, 0x47]), undefined],
    ["two bytes of JPEG", Buffer.from([0xff, 0xd8]), undefined],
    ["nothing", Buffer.alloc(0), undefined],
  ])("sniffs %s", (_name, bytes, type) => {
    expect(sniffImageType(new Uint8Array(bytes))).toBe(type);
  });

  it.each<[Encoding, number, number]>([
    ["png", 37, 11],
    ["jpeg", 37, 11],
    ["progressive-jpeg", 300, 200],
    ["webp", 1672, 941],
    ["webp-lossless", 37, 11],
    ["webp-alpha", 37, 11],
  ])("reads the size of a %s of %i x %i from its header", (encoding, width, height) => {
    const bytes = new Uint8Array(encodeImage(encoding, width, height));
    expect(readHeaderSize(bytes, sniffImageType(bytes)!)).toEqual({ width, height });
  });

  it("reads nothing from a header that is cut short", () => {
    for (const encoding of ["png", "jpeg", "webp", "webp-lossless"] as const) {
      const bytes = new Uint8Array(encodeImage(encoding, 5, 5));
      expect(readHeaderSize(bytes.subarray(0, 20), sniffImageType(bytes)!)).toBeUndefined();
    }
  });
});

describe("picture checks before decoding", () => {
  const check = (bytes: Buffer, mime: string, width = 1, height = 1) =>
    checkBackgroundImage(new Blob([new Uint8Array(bytes)]), mime, width, height, `data:${mime};base64,${bytes.toString("base64")}`);
  const mismatch = "图片实际格式与声明 MIME 不符。";

  it("refuses bytes of another type than declared", async () => {
    await expect(check(encodeImage("png", 1, 1), "image/webp")).rejects.toThrow(mismatch);
    await expect(check(riff("WAVE"), "image/webp")).rejects.toThrow(mismatch);
    await expect(check(Buffer.from("RIFF\0\0\0\0WEB", "latin1"), "image/webp")).rejects.toThrow(mismatch);
  });

  // No image decoder exists here, so these verdicts come from the header alone.
  it.each<[string, number, number]>([
    ["an edge over 16000", 16001, 1],
    ["a height over 16000", 1, 16001],
    ["an area over 40 million", 8000, 5001],
    ["an enormous picture", 100000, 100000],
  ])("refuses %s from the header without decoding", async (_name, width, height) => {
    await expect(check(pngStating(width, height), "image/png", 3840, 3840)).rejects.toThrow("图片超过 40 百万像素或单边 16000px 限制。");
  });

  it("treats a header it cannot read as a damaged picture", async () => {
    const broken = Buffer.concat([encodeImage("png", 1, 1).subarray(0, 8), Buffer.from("not a chunk at all")]);
    await expect(check(broken, "image/png")).rejects.toThrow("图片损坏或无法解码，请重新选择。");
    await expect(check(pngStating(0, 10), "image/png")).rejects.toThrow("图片损坏或无法解码，请重新选择。");
  });
});

function riff(form: string): Buffer {
  return Buffer.concat([Buffer.from("RIFF\0\0\0\0" + form, "latin1"), Buffer.alloc(20)]);
}

describe("message language", () => {
  afterEach(() => setLocale("zh-CN"));

  it("raises table texts in the interface language and its own texts in Chinese", async () => {
    const wrongTag = { ...gradientDoc(), format: "other" };
    const badSchema = { ...gradientDoc(), appVersion: "" };
    setLocale("en");
    await expect(validateSnapshot(wrongTag)).rejects.toThrow(/^This is not a Korvane backup\.$/);
    await expect(validateSnapshot(undefined)).rejects.toThrow(size);
    await expect(readBackupText("{")).rejects.toThrow(unreadable);
    await expect(validateSnapshot(badSchema)).rejects.toThrow("备份校验失败：Too small: expected string to have >=1 characters。原配置未更改。");
    setLocale("zh-CN");
    await expect(validateSnapshot(wrongTag)).rejects.toThrow(notBackup);
  });

  it("takes the language in force when the failure is raised, after a suspension", async () => {
    const png = encodeImage("png", 1, 1);
    const pending = checkBackgroundImage(new Blob([new Uint8Array(png)]), "image/webp", 1, 1, "");
    setLocale("en");
    await expect(pending).rejects.toThrow("The image format does not match its declared MIME type.");
  });
});

// The page-side gate for schedule documents: size, format tag and version,
// the document schema, the background reference and the background picture
// itself. Every failure is one message; only the first is reported.
import { snapshotSchema, type BackgroundAsset, type Snapshot } from "./schema";
import { texts, type DesktopTextTable } from "./texts";

export const documentSizeLimit = 15 * 1024 * 1024;
export const pictureEdgeLimit = 16000;
export const pictureAreaLimit = 40_000_000;

export const sizeMessage = "桌面配置不能超过 15 MiB。";
export const unreadableJsonMessage = "无法读取 JSON 配置，请选择完整的 Korvane 备份。";
export function schemaFailureMessage(issueMessage: string): string {
  return `备份校验失败：${issueMessage}。原配置未更改。`;
}

// Table texts are read when the failure is raised, so they come in the
// interface language in force at that moment.
function tableText<C extends "backup" | "normalizeImage">(component: C, key: keyof DesktopTextTable[C]): string {
  return texts[component][key] as string;
}

function failure(message: string): Error {
  return new Error(message);
}

export type ImageMime = "image/png" | "image/jpeg" | "image/webp";

export type DecodedBackground = {
  id: string;
  mime: ImageMime;
  width: number;
  height: number;
  byteLength: number;
  blob: Blob;
};

export type DecodedPicture = { width: number; height: number };

// Bytes of the UTF-8 form, without building it: a lone surrogate becomes the
// three-byte replacement character, as the encoder writes it.
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export async function readBackupText(text: string): Promise<Snapshot> {
  if (utf8Length(text) > documentSizeLimit) throw failure(sizeMessage);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw failure(unreadableJsonMessage);
  }
  return validateSnapshot(value);
}

export async function validateSnapshot(value?: unknown): Promise<Snapshot> {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    // Cyclic values and BigInts have no JSON text, like an absent value.
    text = undefined;
  }
  if (text === undefined || utf8Length(text) > documentSizeLimit) throw failure(sizeMessage);
  return validateBackup(value);
}

function ownMember(value: object, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(value, key) ? (value as Record<string, unknown>)[key] : undefined;
}

export async function validateBackup(value: unknown): Promise<Snapshot> {
  if (typeof value !== "object" || value === null || ownMember(value, "format") !== "vantrel.backup") {
    throw failure(tableText("backup", "text5"));
  }
  if (ownMember(value, "schemaVersion") !== 1) throw failure(tableText("backup", "text6"));

  const parsed = snapshotSchema.safeParse(value);
  if (!parsed.success) throw failure(schemaFailureMessage(parsed.error.issues[0].message));
  const snapshot = parsed.data;

  const { kind, assetId } = snapshot.config.appearance.background;
  if (kind === "gradient" && snapshot.assets.length > 0) throw failure(tableText("backup", "text7"));
  if (kind === "image" && !(snapshot.assets.length === 1 && snapshot.assets[0].id === assetId)) {
    throw failure(tableText("backup", "text8"));
  }

  if (snapshot.assets.length > 0) {
    const asset = snapshot.assets[0];
    const decoded = decodeBackgroundAsset(asset);
    await checkBackgroundImage(decoded.blob, decoded.mime, decoded.width, decoded.height, asset.dataUrl);
  }
  return snapshot;
}

const dataUrlForm = /^data:(image\/(?:webp|jpeg|png));base64,([A-Za-z0-9+/]*={0,2})$/;

export function decodeBackgroundAsset(asset: BackgroundAsset): DecodedBackground {
  const match = dataUrlForm.exec(asset.dataUrl);
  if (!match || match[1] !== asset.mime || match[2].length % 4 !== 0) throw failure(tableText("backup", "text1"));
  const body = match[2];

  let binary: string;
  try {
    binary = atob(body);
  } catch {
    throw failure(tableText("backup", "text2"));
  }
  // Only the canonical text of these bytes is accepted: spare bits must be 0.
  if (btoa(binary) !== body) throw failure(tableText("backup", "text3"));
  if (binary.length !== asset.byteLength) throw failure(tableText("backup", "text4"));

  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return {
    id: asset.id,
    mime: asset.mime,
    width: asset.width,
    height: asset.height,
    byteLength: asset.byteLength,
    blob: new Blob([bytes], { type: asset.mime }),
  };
}

function startsWith(bytes: Uint8Array, signature: readonly number[], offset = 0): boolean {
  if (bytes.length < offset + signature.length) return false;
  return signature.every((byte, i) => bytes[offset + i] === byte);
}

const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const jpegSignature = [0xff, 0xd8, 0xff];
const riff = [0x52, 0x49, 0x46, 0x46];
const webp = [0x57, 0x45, 0x42, 0x50];

export function sniffImageType(bytes: Uint8Array): ImageMime | undefined {
  if (startsWith(bytes, pngSignature)) return "image/png";
  if (startsWith(bytes, jpegSignature)) return "image/jpeg";
  if (startsWith(bytes, riff) && startsWith(bytes, webp, 8)) return "image/webp";
  return undefined;
}

function ascii(bytes: Uint8Array, offset: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(offset, offset + length));
}

// The picture's size as its header states it, read without decoding pixels;
// undefined when the header is cut short or malformed.
export function readHeaderSize(bytes: Uint8Array, mime: ImageMime): DecodedPicture | undefined {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fits = (end: number) => end <= bytes.length;
  if (mime === "image/png") {
    // IHDR is always the first chunk.
    if (!fits(24) || ascii(bytes, 12, 4) !== "IHDR") return undefined;
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (mime === "image/webp") {
    if (!fits(30)) return undefined;
    const chunk = ascii(bytes, 12, 4);
    if (chunk === "VP8 ") {
      if (!startsWith(bytes, [0x9d, 0x01, 0x2a], 23)) return undefined;
      return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
    }
    if (chunk === "VP8L") {
      if (bytes[20] !== 0x2f) return undefined;
      const bits = view.getUint32(21, true);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (chunk === "VP8X") {
      const width = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16);
      const height = bytes[27] | (bytes[28] << 8) | (bytes[29] << 16);
      return { width: width + 1, height: height + 1 };
    }
    return undefined;
  }
  // JPEG: walk the marker segments up to the first start-of-frame.
  let at = 2;
  while (fits(at + 4)) {
    if (bytes[at] !== 0xff) return undefined;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd8 || marker === 0xd9 || marker === 0xda) return undefined;
    const length = view.getUint16(at + 2);
    if (length < 2) return undefined;
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      if (length < 7 || !fits(at + 9)) return undefined;
      return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
    }
    at += 2 + length;
  }
  return undefined;
}

function withinLimits(size: DecodedPicture): boolean {
  return size.width <= pictureEdgeLimit && size.height <= pictureEdgeLimit && size.width * size.height <= pictureAreaLimit;
}

// Decodes straight from the data URL: no object URL to create or release.
async function decodePicture(source: string): Promise<DecodedPicture | undefined> {
  if (typeof Image === "undefined") return undefined;
  const image = new Image();
  image.src = source;
  try {
    await image.decode();
    // Chromium settles decode() from the header alone, so a picture whose
    // pixel data is corrupt or cut short would pass; turning it into a
    // bitmap needs every pixel.
    const bitmap = await createImageBitmap(image);
    bitmap.close();
  } catch {
    return undefined;
  }
  return { width: image.naturalWidth, height: image.naturalHeight };
}

export async function checkBackgroundImage(bytes: Blob, mime: string, width: number, height: number, source: string): Promise<DecodedPicture> {
  const data = new Uint8Array(await bytes.arrayBuffer());
  const type = sniffImageType(data);
  if (type === undefined || type !== mime) throw failure(tableText("normalizeImage", "text3"));

  // A picture too large to hold is refused from its header, before any pixel
  // is decoded; a header that cannot be read means a damaged file.
  const stated = readHeaderSize(data, type);
  if (!stated || stated.width === 0 || stated.height === 0) throw failure(tableText("normalizeImage", "text2"));
  if (!withinLimits(stated)) throw failure(tableText("normalizeImage", "text4"));

  const picture = await decodePicture(source);
  if (!picture || picture.width === 0 || picture.height === 0) throw failure(tableText("normalizeImage", "text2"));
  if (!withinLimits(picture)) throw failure(tableText("normalizeImage", "text4"));
  if (picture.width !== width || picture.height !== height) throw failure(tableText("normalizeImage", "text5"));
  return picture;
}

// Test pictures made by real encoders (ImageMagick and cwebp, installed by
// scripts/setup.sh), and hand-made headers for pictures too large to encode.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";

export type Encoding = "png" | "jpeg" | "progressive-jpeg" | "webp" | "webp-lossless" | "webp-alpha";

export function encodeImage(encoding: Encoding, width: number, height: number): Buffer {
  const size = `${width}x${height}`;
  const convert = (...args: string[]) => execFileSync("convert", args, { maxBuffer: 1 << 28 });
  if (encoding === "png") return convert("-size", size, "xc:#e8d9c0", "png:-");
  if (encoding === "jpeg") return convert("-size", size, "plasma:wheat-peachpuff", "-quality", "80", "jpeg:-");
  if (encoding === "progressive-jpeg") return convert("-size", size, "plasma:wheat-peachpuff", "-interlace", "JPEG", "jpeg:-");
  const dir = mkdtempSync(join(tmpdir(), "korvane-image-"));
  try {
    const source = join(dir, "in.png");
    writeFileSync(source, convert("-size", size, encoding === "webp-alpha" ? "xc:rgba(200,120,80,0.5)" : "xc:#e8d9c0", "png:-"));
    const out = join(dir, "out.webp");
    execFileSync("cwebp", ["-quiet", ...(encoding === "webp-lossless" ? ["-lossless"] : []), source, "-o", out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function pngChunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A PNG that states any size; its pixel data holds at most a single row (or,
// when `corrupt`, is no compressed data at all), so it cannot decode as stated.
export function pngStating(width: number, height: number, corrupt = false): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", corrupt ? Buffer.from("these bytes are not compressed pixels") : deflateSync(Buffer.alloc(1 + 3 * Math.min(width, 64)))),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

export const mimeOf = (encoding: Encoding) => (encoding.startsWith("webp") ? "image/webp" : encoding.endsWith("jpeg") ? "image/jpeg" : "image/png");

export function assetOf(bytes: Buffer, mime: string, width: number, height: number, id = "bg") {
  return { id, mime, width, height, byteLength: bytes.length, dataUrl: `data:${mime};base64,${bytes.toString("base64")}` };
}

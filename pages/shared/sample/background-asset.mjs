// Build step of the pages: turns background.json and the picture it names
// into the sample's BackgroundAsset with its data URL, offered to page code as
// the module "virtual:korvane-sample-background". The host's build does the
// same from the same files (cmake/generate_sample.cmake); both refuse a
// record that disagrees with the picture.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const sampleBackgroundModule = "virtual:korvane-sample-background";
const here = dirname(fileURLToPath(import.meta.url));
const recordPath = join(here, "background.json");

export function sampleBackgroundFiles() {
  const record = JSON.parse(readFileSync(recordPath, "utf8"));
  return [recordPath, join(here, record.picture)];
}

export function loadSampleBackground() {
  const record = JSON.parse(readFileSync(recordPath, "utf8"));
  const bytes = readFileSync(join(here, record.picture));
  const problem = (text) => new Error(`sample background ${record.picture}: ${text}`);
  if (bytes.length !== record.byteLength) throw problem(`${bytes.length} bytes, background.json records ${record.byteLength}`);
  const simpleLossyWebp = bytes.toString("latin1", 0, 4) === "RIFF" && bytes.toString("latin1", 8, 16) === "WEBPVP8 ";
  if (record.mime !== "image/webp" || !simpleLossyWebp) throw problem("must be a simple lossy WebP");
  const width = bytes.readUInt16LE(26) & 0x3fff;
  const height = bytes.readUInt16LE(28) & 0x3fff;
  if (width !== record.width || height !== record.height) throw problem(`${width}x${height}, background.json records ${record.width}x${record.height}`);
  const dataUrl = `data:${record.mime};base64,${bytes.toString("base64")}`;
  if (dataUrl.length !== record.dataUrlLength) throw problem(`data URL of ${dataUrl.length} characters, background.json records ${record.dataUrlLength}`);
  return { id: record.id, mime: record.mime, width: record.width, height: record.height, byteLength: record.byteLength, dataUrl };
}

const moduleSource = () => `export default ${JSON.stringify(loadSampleBackground())};`;

export function esbuildSampleBackground() {
  return {
    name: "korvane-sample-background",
    setup(build) {
      build.onResolve({ filter: /^virtual:korvane-sample-background$/ }, (args) => ({ path: args.path, namespace: "korvane-sample" }));
      build.onLoad({ filter: /.*/, namespace: "korvane-sample" }, () => ({
        contents: moduleSource(),
        loader: "js",
        watchFiles: sampleBackgroundFiles(),
      }));
    },
  };
}

export function viteSampleBackground() {
  const resolved = "\0" + sampleBackgroundModule;
  return {
    name: "korvane-sample-background",
    enforce: "pre",
    resolveId: (id) => (id === sampleBackgroundModule ? resolved : undefined),
    load(id) {
      if (id !== resolved) return undefined;
      for (const file of sampleBackgroundFiles()) this.addWatchFile(file);
      return moduleSource();
    },
  };
}

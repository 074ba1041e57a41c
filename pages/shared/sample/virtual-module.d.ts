// Made by the pages' build from background.json and its picture.
declare module "virtual:korvane-sample-background" {
  const asset: {
    id: string;
    mime: "image/webp";
    width: number;
    height: number;
    byteLength: number;
    dataUrl: string;
  };
  export default asset;
}

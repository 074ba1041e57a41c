// Stands in for the poster page and runs as it does: animation frames, a report after two of
// them, and a report on every 2 s tick with the frames counted so far.
const ipc = window.__KORVANE_IPC__;
let frames = 0;
let ticks = 0;
const frame = () => {
  frames += 1;
  if (frames === 2) ipc.invoke("report", { key: "two-frames", value: frames });
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
setInterval(() => {
  ticks += 1;
  ipc.invoke("report", { key: `tick-${ticks}`, value: frames });
}, 2000);

// A 2 s interval like the control page's delivery loop; every tick goes to the host.
setInterval(() => window.__KORVANE_IPC__.invoke("tick", { at: performance.now() }), 2000);

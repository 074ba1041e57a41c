import { render } from "preact";

render(<main class="wallpaper-root" />, document.getElementById("root")!);

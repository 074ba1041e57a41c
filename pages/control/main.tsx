import { render } from "preact";

render(<main class="control-root" />, document.getElementById("root")!);

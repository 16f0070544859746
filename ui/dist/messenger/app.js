// Placeholder entry module until the application shell lands: it loads the
// page's modules and marks the start-up view as handed over.
import "./bridge.js";
import "../integrations/realtime.js";

document.getElementById("app")?.setAttribute("aria-busy", "false");

import { invoke, listen } from "./api.js";

// The page exposes its bridge for checks from the outside (tests, devtools).
window.tessaline = Object.freeze({ invoke, listen });
document.documentElement.dataset.ready = "true";

// The page's only way to the core: one promise per command, one subscription per event.
const IPC = "tessaline://localhost/ipc/";

// Sends a command; resolves with its JSON answer (or a Uint8Array for raw answers) and rejects
// with the command's error text.
export async function invoke(command, args = {}) {
  let answer;
  try {
    answer = await window.webkit.messageHandlers.tessaline.postMessage({ command, args: JSON.stringify(args) });
  } catch (err) {
    throw errorText(err);
  }
  if (typeof answer === "string") return JSON.parse(answer);
  return Uint8Array.from(atob(answer.base64), (c) => c.charCodeAt(0));
}

// Sends raw bytes as the request body, with extra request headers: large bodies go by fetch.
export async function invokeRaw(command, body, headers = {}) {
  let response;
  try {
    response = await fetch(IPC + command, {
      method: "POST",
      headers: { "content-type": "application/octet-stream", ...headers },
      body,
    });
  } catch (err) {
    throw errorText(err);
  }
  const type = response.headers.get("content-type") || "";
  if (!response.ok) throw await response.text();
  if (type.startsWith("application/json")) return response.json();
  return new Uint8Array(await response.arrayBuffer());
}

// The text of a failure, whether it came from the core (already text) or from the page.
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

const listeners = new Map();

// The core calls this with the event name and its payload as JSON text.
Object.defineProperty(window, "__tessalineEvent", {
  value: (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let data;
    try {
      data = JSON.parse(payload);
    } catch {
      return;
    }
    for (const handler of [...handlers]) {
      try {
        handler(data);
      } catch (err) {
        console.error("event handler failed", name, err);
      }
    }
  },
  writable: false,
  configurable: false,
});

// Registers a handler for an event; resolves to a function that removes it.
export async function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name).delete(handler);
}

export const api = Object.freeze({
  getCorkboard: () => invoke("get_corkboard"),
  listPlatforms: () => invoke("list_platforms"),
  addColumn: (req) => invoke("add_column", { req }),
  removeColumn: (id) => invoke("remove_column", { id }),
  reorderColumns: (ids) => invoke("reorder_columns", { ids }),
  setColumnBounds: (bounds, viewport) => invoke("set_column_bounds", { bounds, viewport }),
  setColumnsVisible: (visible) => invoke("set_columns_visible", { visible }),
  columnAction: (id, action) => invoke("column_action", { id, action }),
  setColumnWidth: (width) => invoke("set_column_width", { width }),
  snapshotColumn: (id) => invoke("snapshot_column", { id }),
  getAdblock: () => invoke("get_adblock"),
  setAdblock: (enabled) => invoke("set_adblock", { enabled }),
  getRules: () => invoke("get_rules"),
  refreshRules: () => invoke("refresh_rules"),
  listPosts: () => invoke("list_posts"),
  createPost: (req) => invoke("create_post", { req }),
  cancelPost: (id) => invoke("cancel_post", { id }),
  retryPost: (id) => invoke("retry_post", { id }),
  deletePost: (id) => invoke("delete_post", { id }),
  clearHistory: () => invoke("clear_history"),
  checkTargets: (targets) => invoke("check_targets", { targets }),
  getMediaLimits: () => invoke("get_media_limits"),
  copyMedia: (media) => invoke("copy_media", { media }),
  stageMedia: async (file) =>
    invokeRaw("stage_media", new Uint8Array(await file.arrayBuffer()), {
      "x-qz-name": encodeURIComponent(file.name),
      "x-qz-type": file.type,
    }),
  discardMedia: (media) => invoke("discard_media", { media }),
  getUpdate: () => invoke("get_update"),
  checkUpdate: () => invoke("check_update"),
  installUpdate: () => invoke("install_update"),
  skipUpdate: (version) => invoke("skip_update", { version }),
  openReleases: () => invoke("open_releases"),

  onAdblock: (handler) => listen("corkboard://adblock", handler),
  onRules: (handler) => listen("corkboard://rules", handler),
  onPageLoad: (handler) => listen("corkboard://page-load", handler),
  onPostUpdate: (handler) => listen("corkboard://post-update", handler),
  onTargetCheck: (handler) => listen("corkboard://target-check", handler),
  onUpdate: (handler) => listen("corkboard://update", handler),
  onSaveFailed: (handler) => listen("corkboard://save-failed", handler),
});

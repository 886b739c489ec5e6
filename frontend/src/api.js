// The page's only way to the core: one promise per command, one subscription per event.
const IPC = "tessaline://localhost/ipc/";

export const MEDIA_SIZE_CAP = 536870912;
export const MEDIA_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif", "video/mp4", "video/quicktime"];

// Sends a command; resolves with its JSON answer (or a Uint8Array for raw answers) and rejects
// with the command's error text.
export async function invoke(command, args = {}) {
  return send(command, { "content-type": "application/json" }, JSON.stringify(args));
}

// Sends raw bytes as the request body, with extra request headers.
export async function invokeRaw(command, body, headers = {}) {
  return send(command, { "content-type": "application/octet-stream", ...headers }, body);
}

async function send(command, headers, body) {
  let response;
  try {
    response = await fetch(IPC + command, { method: "POST", headers, body });
  } catch (err) {
    throw String(err && err.message ? err.message : err);
  }
  const type = response.headers.get("content-type") || "";
  if (!response.ok) throw await response.text();
  if (type.startsWith("application/json")) return response.json();
  return new Uint8Array(await response.arrayBuffer());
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

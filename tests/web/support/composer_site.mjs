// A loopback server for one network's fixture composer (tests/fixtures/composers/<platform>/).
// Its conventions (paths, options, how Post presses are counted) are described at the top of
// tests/fixtures/composers/_kit/kit.js.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const composersDir = path.resolve(here, "../../fixtures/composers");

// The fixture file for a request path: P.html, or P + "index.html" for a folder path; /_kit/
// paths come from the shared folder. Null for anything outside the fixture folders.
export function composerFile(platform, pathname) {
  const kit = pathname.startsWith("/_kit/");
  const root = path.join(composersDir, kit ? "_kit" : platform);
  const relative = kit ? pathname.slice("/_kit/".length) : pathname.endsWith("/") ? pathname + "index.html" : pathname + ".html";
  const file = path.resolve(root, "." + path.sep + relative);
  if (!file.startsWith(root + path.sep)) return null;
  return fs.existsSync(file) && fs.statSync(file).isFile() ? file : null;
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

export async function startComposerSite(platform) {
  const site = {
    platform,
    // Fixture options of the current run (null: none, the page's defaults).
    options: null,
    // Records sent by the pages' Post presses, in arrival order.
    posts: [],
    // Every path and query asked for.
    requests: [],
    reset() {
      site.options = null;
      site.posts = [];
      site.requests = [];
    },
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    site.requests.push(url.pathname + url.search);
    if (url.pathname === "/_kit/posted" && req.method === "POST") {
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        site.posts.push(JSON.parse(body));
        res.writeHead(204).end();
      });
      return;
    }
    const headers = { "cache-control": "no-store" };
    if (url.pathname === "/_kit/options.js") {
      if (!site.options) {
        res.writeHead(404, headers).end();
        return;
      }
      res.writeHead(200, { ...headers, "content-type": TYPES[".js"] });
      res.end(`window.__fixtureOptions = ${JSON.stringify(site.options)};`);
      return;
    }
    const file = decodeURIComponent(url.pathname).includes("\0") ? null : composerFile(platform, decodeURIComponent(url.pathname));
    if (!file) {
      res.writeHead(404, headers).end("not found");
      return;
    }
    res.writeHead(200, { ...headers, "content-type": TYPES[path.extname(file)] || "text/plain" });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  site.base = `http://127.0.0.1:${server.address().port}`;
  site.close = () => new Promise((resolve) => server.close(resolve));
  return site;
}

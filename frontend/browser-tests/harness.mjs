// The browser-test harness: serves the built page on loopback, bundles the fake host, drives
// Debian's chromium through playwright-core, and runs the tests one after another.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { build } from "vite";
import { chromium } from "playwright-core";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// VELMORA_BROWSER_DIST serves another build of the page (for example one built without minifying).
const dist = process.env.VELMORA_BROWSER_DIST || join(root, "dist");
export const results = join(root, "test-results");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".wav": "audio/wav",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function serve() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let p = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    if (p === "/" || p === "") p = "/index.html";
    const file = join(dist, p);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function fakeBundle() {
  const out = await build({
    root,
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(root, "src/testing/fakeHostEntry.ts"), formats: ["iife"], name: "VelmoraFake" },
    },
  });
  const outputs = Array.isArray(out) ? out : [out];
  for (const o of outputs) for (const chunk of o.output) if (chunk.type === "chunk") return chunk.code;
  throw new Error("fake host bundle is empty");
}

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const p = execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
      if (p) return p;
    } catch {
      /* next */
    }
  }
  throw new Error("chromium is not on PATH (install it through scripts/packages/frontend.txt)");
}

export async function runTests(tests, { viewport = { width: 1280, height: 800 }, args: extraArgs = [] } = {}) {
  if (!existsSync(join(dist, "index.html"))) throw new Error("dist/ is missing: run npm run build first");
  mkdirSync(results, { recursive: true });
  const only = process.env.VELMORA_BROWSER_ONLY;
  const fake = await fakeBundle();
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const profile = mkdtempSync(join(tmpdir(), "velmora-browser-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args,
    viewport,
    locale: "ru-RU",
    timezoneId: "Europe/Moscow",
  });
  let failed = 0;
  let ran = 0;
  try {
    for (const t of tests) {
      if (only && !t.name.includes(only)) continue;
      ran++;
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      const open = async (script = {}, opts = {}) => {
        if (opts.clock) await page.clock.install({ time: new Date("2025-03-10T12:00:00+03:00") });
        await page.addInitScript(
          ({ fake, script, storage, setup }) => {
            if (!sessionStorage.getItem("__velmora_seeded")) {
              localStorage.clear();
              for (const [k, v] of Object.entries(storage ?? {})) localStorage.setItem(k, v);
              sessionStorage.setItem("__velmora_seeded", "1");
            }
            new Function(fake)();
            window.installFakeHost(script);
            // Answers that depend on arguments are written as functions and rebuilt inside the page.
            if (setup) (0, eval)("(" + setup + ")")(window.__fake);
          },
          { fake, script, storage: opts.storage, setup: opts.setup ? String(opts.setup) : "" },
        );
        await page.goto(base);
      };
      const started = Date.now();
      try {
        await Promise.race([
          t.run({ page, open, shot: (name) => page.screenshot({ path: join(results, name + ".png") }) }),
          new Promise((_, rej) => setTimeout(() => rej(new Error(`timed out after ${(t.timeout ?? 30000) / 1000} s`)), t.timeout ?? 30000)),
        ]);
        if (errors.length) throw new Error("page errors: " + errors.join("; "));
        console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${t.name}: ${e && e.message ? e.message.split("\n").slice(0, 6).join("\n     ") : e}`);
        await page.screenshot({ path: join(results, "failed-" + t.name.replace(/[^a-z0-9]+/gi, "-") + ".png") }).catch(() => {});
      } finally {
        await page.close();
      }
    }
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${ran - failed}/${ran} browser tests passed`);
  return failed === 0 && ran > 0;
}

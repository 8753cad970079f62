// Chromium for the browser tests and `./run demo --browser`: the system's chromium (found on
// PATH, or the file LAUNCHER_CHROMIUM names), started headless through playwright-core, which
// never downloads a browser of its own. The flags keep the browser off the network it would
// otherwise contact at start (updates, sync, safe-browsing lists).
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

export function findChromium() {
  const named = process.env.LAUNCHER_CHROMIUM;
  if (named) {
    if (!existsSync(named)) throw new Error(`LAUNCHER_CHROMIUM names ${named}, which does not exist`);
    return named;
  }
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not on PATH; try the next name
    }
  }
  throw new Error("no chromium on PATH; install it (apt-get install chromium) or set LAUNCHER_CHROMIUM");
}

export async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-default-apps", "--disable-extensions"],
  });
}

// Opens `url` in a new page of `browser`; every console line goes to `onLine(type, text)`.
export async function openPage(browser, url, onLine, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on("console", (msg) => onLine(msg.type(), msg.text()));
  page.on("pageerror", (error) => onLine("pageerror", String(error)));
  // Only until the answer is committed: the callers wait for what they need, with their own
  // limits, and a loaded machine may take long to compile the module.
  await page.goto(url, { waitUntil: "commit", timeout: 120000 });
  return page;
}

// Waits until the page's launcher has quit (its exit code), reached one of `stages` or logged
// `line`, at most `seconds`.
export async function waitFor(page, { line = null, exit = false, stages = [], seconds = 60 }) {
  await page.waitForFunction(
    ({ line, exit, stages }) => {
      const p = window.launcherPage;
      if (!p) return false;
      if (exit && p.exitCode !== null) return true;
      if (stages.includes(p.stage)) return true;
      return line !== null && p.log.some(([, text]) => text.includes(line));
    },
    { line, exit, stages },
    { timeout: seconds * 1000, polling: 50 },
  );
}

// The devserver (`bin`/devserver) as central server and hot-update host of the packages in
// `packs`/host (packed by scripts/demo.sh), and with `site` the page's host too. Resolves to its
// origin, a JSON GET of its debug endpoints and a stop.
export async function startDevserver({ bin, settings, packs, site = null, extra = [] }) {
  const args = ["--port", "0", "--settings", settings, "--packages", join(packs, "host"), "--version", "1.0.0",
    "--packs", "DefaultPackage:1.0.0", "--skin", "0", "--guide", "true", ...extra];
  if (site) args.push("--site", site);
  const child = spawn(join(bin, "devserver"), args, { stdio: ["ignore", "pipe", "inherit"] });
  const origin = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /listening on (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`the devserver ended with ${code} before it listened`)));
  });
  const get = async (path) => (await fetch(origin + path)).json();
  return { origin, get, stop: () => child.kill() };
}

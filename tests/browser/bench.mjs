// The web build's figures against the native launcher, measured in one run:
//   page open to "<name> done >>>> enter game !" in headless Chromium (a new browser context
//   each time: no cache, empty local storage) / the native launcher's process start to the same
//   line (android player, host mode, empty data folder), medians of RUNS each; and the page's
//   download (index.html, page.js, launcher.js, launcher.wasm), plain and gzipped.
//   node bench.mjs BIN_DIR SITE_DIR PACKS_DIR SOURCE_DIR [RUNS]
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launch, startDevserver } from "./browser.mjs";

const [bin, site, packs, source, runsText = "5"] = process.argv.slice(2);
const runs = Number(runsText);
const ENTERED = " done >>>> enter game !";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const settings = join(source, "demo/app/player.json");

async function nativeBoots() {
  const server = await startDevserver({ bin, settings, packs: join(packs, "native") });
  const work = mkdtempSync(join(tmpdir(), "bench-web-"));
  try {
    const app = join(work, "app");
    cpSync(join(source, "demo/app"), app, { recursive: true });
    const configPath = join(app, "resources/Config.json");
    const config = JSON.parse(readFileSync(configPath, "utf8"));
    config.centerUrl = server.origin + "/";
    writeFileSync(configPath, JSON.stringify(config));
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const data = join(work, "data");
      rmSync(data, { recursive: true, force: true });
      const start = performance.now();
      const child = spawn(join(bin, "launcher"), ["--app-dir", app, "--data-dir", data, "--platform", "android",
        "--headless", "--seconds", "60"], { stdio: ["ignore", "ignore", "pipe"] });
      times.push(await new Promise((resolve, reject) => {
        let err = "";
        child.stderr.on("data", (chunk) => {
          err += chunk;
          if (err.includes(ENTERED)) { resolve(performance.now() - start); child.kill(); }
        });
        child.on("exit", () => reject(new Error("the native launcher did not enter the game")));
      }));
    }
    return times;
  } finally {
    server.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

async function pageBoots() {
  const server = await startDevserver({ bin, settings, packs: join(packs, "web"), site });
  const browser = await launch();
  try {
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const page = await context.newPage();
      const entered = new Promise((resolve) => page.on("console", (m) => { if (m.text().includes(ENTERED)) resolve(performance.now()); }));
      const start = performance.now();
      await page.goto(`${server.origin}/index.html?agent=bench`, { waitUntil: "commit" });
      times.push((await entered) - start);
      await context.close();
    }
    return times;
  } finally {
    await browser.close();
    server.stop();
  }
}

const sizes = ["index.html", "page.js", "launcher.js", "launcher.wasm"].map((f) => {
  const bytes = readFileSync(join(site, f));
  return [f, bytes.length, gzipSync(bytes, { level: 9 }).length];
});
const native = await nativeBoots();
const web = await pageBoots();
const mib = (n) => (n / (1 << 20)).toFixed(2);
for (const [f, plain, gz] of sizes) console.log(`${f}: ${mib(plain)} MiB, gzipped ${mib(gz)} MiB`);
const total = sizes.reduce((a, [, p, g]) => [a[0] + p, a[1] + g], [0, 0]);
console.log(`page download: ${mib(total[0])} MiB, gzipped ${mib(total[1])} MiB`);
console.log(`native boot to entry (median of ${runs}): ${median(native).toFixed(1)} ms`);
console.log(`page open to entry (median of ${runs}): ${median(web).toFixed(1)} ms`);
console.log(`ratio page / native: ${(median(web) / median(native)).toFixed(2)}`);

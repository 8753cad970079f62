// The web build in headless Chromium against the devserver on loopback, one case per run:
//   node cases.mjs CASE
// with LAUNCHER_BIN_DIR (the native programs), LAUNCHER_WEB_SITE (build/web/site) and
// LAUNCHER_BROWSER_PACKS (packed by scripts/demo.sh: web/ with the web code images, native/
// with the native ones) in the environment. Exit 0 when the case holds; otherwise every
// failed check and the page's log are printed.
import { spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, startDevserver, waitFor } from "./browser.mjs";
import { decodePng } from "./png.mjs";

const env = (name) => {
  if (!process.env[name]) throw new Error(`${name} is not set (run the browser tests through ctest)`);
  return process.env[name];
};
const BIN = env("LAUNCHER_BIN_DIR"), SITE = env("LAUNCHER_WEB_SITE"), PACKS = env("LAUNCHER_BROWSER_PACKS");
const SOURCE = env("LAUNCHER_SOURCE_DIR");
if (!existsSync(join(SITE, "launcher.js"))) {
  console.error(`cases.mjs: ${SITE}/launcher.js is missing; build the page first (./run web-build)`);
  process.exit(1);
}
const PACKAGE = "DefaultPackage", VERSION = "1.0.0";  // as scripts/demo.sh packs them
const ENTERED = "Entry done >>>> enter game !";
const NOTICE = "The game's files could not be downloaded (";

// The devserver as central server, hot-update host of `packs` and (with `site`) the page's host.
const startServer = (packs, extra = [], site = true) =>
  startDevserver({ bin: BIN, settings: join(SOURCE, "demo/app/player.json"), packs, site: site ? SITE : null, extra });

function codeBundle(packs) {
  const manifest = JSON.parse(readFileSync(join(packs, "host", PACKAGE, `${PACKAGE}_${VERSION}.manifest`), "utf8"));
  return manifest.bundles.find((b) => b.name === "code_HotfixBaseCode_dll").file;
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

const state = (page) => page.evaluate(() => window.launcherPage);
const logTexts = (p) => p.log.map(([, text]) => text);
const query = "agent=web_agent_7&uuid=device-42&fb_dynamic_pixel=px9&pkg=com.vorn.test.pkg";

// Lines that name the central server's address, the time or a duration differ between two runs
// of the same start-up, and the code images (WebAssembly here, native there) change the bundles'
// names and the byte total; the rest must be equal character for character.
function comparable(lines, origin) {
  return lines
    .filter((l) => !l.startsWith("launcher: ") && !/^(耗时:|检测更新耗时：)/.test(l))
    .map((l) => l.split(origin + "/check/update").join("/check/update").split(origin).join("<host>"))
    .map((l) => l.replace(/"nowtime":\d+/, '"nowtime":0').replace(/^UrlCenter:.*$/m, "UrlCenter:<center>")
      .replace(/"centerUrl":"[^"]*"/, '"centerUrl":"<center>"')
      .replace(/\b[0-9a-f]{64}\b/g, "<bundle>").replace(/总文件字节数：\d+/, "总文件字节数：<bytes>"));
}

// The orientation adapter's first refit waits 0.1 s of game time, so where its lines fall among
// the boot's depends on how fast the server answers; they are compared as a block of their own.
function takeRefit(lines) {
  const at = lines.findIndex((l) => l.startsWith("我只想看看screen的值"));
  const end = lines.findIndex((l, i) => i >= at && l.startsWith("当前sizeX:"));
  if (at < 0 || end < 0) return [[], lines];
  return [lines.slice(at, end + 1), [...lines.slice(0, at), ...lines.slice(end + 1)]];
}

// The native launcher's web start with the same page calls and server answers.
async function nativeWebStart(pageUrl) {
  const packs = join(PACKS, "native");
  const server = await startServer(packs, [], false);
  const work = mkdtempSync(join(tmpdir(), "browser-native-"));
  try {
    const app = join(work, "app");
    cpSync(join(SOURCE, "demo/app"), app, { recursive: true });
    const configPath = join(app, "resources/Config.json");
    const config = JSON.parse(readFileSync(configPath, "utf8"));
    config.centerUrl = server.origin + "/";
    writeFileSync(configPath, JSON.stringify(config));
    const url = pageUrl.replace(/^http:\/\/[^/]+/, server.origin);
    const run = spawnSync(join(BIN, "launcher"), ["--app-dir", app, "--data-dir", join(work, "data"), "--platform", "web",
      "--headless", "--screen", "1280x720", "--seconds", "60", "--log-file", join(work, "log"),
      "--page-call", `ReceiveJsInfo=${JSON.stringify({ WebGLUrl: url, verPkg: "com.vorn.test.pkg" })}`,
      "--page-call", `ResetScreen=${JSON.stringify({ width: 1280, height: 720, rot: 0 })}`], { encoding: "utf8" });
    check(run.status === 0, `the native launcher ended with ${run.status}`);
    const lines = readFileSync(join(work, "log"), "utf8").split("\n").filter((l) => l !== "");
    // The file sink writes "[level] text"; a text may span lines.
    const texts = [];
    for (const l of lines) {
      const m = /^\[(info|warning|error)\] ([\s\S]*)$/.exec(l);
      if (m) texts.push(m[2]);
      else if (texts.length) texts[texts.length - 1] += "\n" + l;
    }
    return comparable(texts, server.origin);
  } finally {
    server.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const CASES = {
  // Update check, web download, code from the side modules, the entry object; the page's values
  // reach the check; the log is the native web start's, line for line.
  async boot(browser) {
    const server = await startServer(join(PACKS, "web"));
    try {
      const url = `${server.origin}/index.html?${query}`;
      const page = await openPage(browser, url, () => {});
      await waitFor(page, { exit: true, stages: ["Stopped", "Failed"], seconds: 120 });
      const p = await state(page);
      const log = logTexts(p);
      check(p.exitCode === 0, `the launcher quit with ${p.exitCode} (stage ${p.stage}), not 0`);
      check(log.includes(ENTERED), `no "${ENTERED}"`);
      check(log.includes("DemoEntry: the game code runs (demo core library 1)"),
        "the code image did not run, or did not resolve against the metadata image");
      const preloaded = await page.evaluate(() => Object.keys(Module.preloadedWasm || {}).length);
      check(preloaded === 2, `${preloaded} code images were compiled ahead of their load, not 2 (asynchronously)`);
      const [check0] = await server.get("/_debug/requests");
      check(check0 !== undefined, "the central server saw no update check");
      if (check0) {
        const f = check0.form;
        for (const [key, want] of [["channelid", "web_agent_7"], ["fb", "px9"], ["pkg", "com.vorn.test.pkg"], ["os", "webgl"]])
          check(f[key] === want, `the check's ${key} is ${JSON.stringify(f[key])}, not ${JSON.stringify(want)}`);
        const type = Object.entries(check0.headers).find(([k]) => k.toLowerCase() === "content-type");
        check(type && type[1] === "application/x-www-form-urlencoded",
          `the check's Content-Type is ${JSON.stringify(type && type[1])} (headers ${JSON.stringify(check0.headers)})`);
      }
      const [webRefit, web] = takeRefit(comparable(log, server.origin));
      const [nativeRefit, native] = takeRefit(await nativeWebStart(url));
      const first = web.findIndex((line, i) => line !== native[i]);
      check(first === -1 && web.length === native.length,
        `the web start's log differs from the native one at line ${first + 1}:\n  web:    ${web[first]}\n  native: ${native[first]}`);
      check(webRefit.join("\n") === nativeRefit.join("\n"),
        `the adapter's refit logs\n${webRefit.join("\n")}\nnatively\n${nativeRefit.join("\n")}`);
      return p;
    } finally {
      server.stop();
    }
  },

  // A code bundle changed on the host fails its checks in the browser: no code is loaded, the
  // notice says why.
  async tampered(browser) {
    const packs = join(PACKS, "web");
    const server = await startServer(packs, ["--host-fault", `${codeBundle(packs)}:flip:4096`]);
    try {
      const page = await openPage(browser, `${server.origin}/index.html?${query}`, () => {});
      await waitFor(page, { exit: true, stages: ["Failed", "Stopped", "Entered"], seconds: 120 });
      const p = await state(page);
      const log = logTexts(p);
      check(p.stage === "Failed", `start-up ended in stage ${p.stage}, not Failed`);
      check(log.some((l) => l.startsWith(NOTICE) && l.includes("failed its check: SHA-256")), "no notice of the failed check");
      check(!log.some((l) => l.includes("start loading codes") || l.startsWith("DemoEntry")), "code was loaded");
      check(p.scene && p.scene.dialogs.some((d) => d.text.startsWith(NOTICE)), "the page shows no notice dialog");
      return p;
    } finally {
      server.stop();
    }
  },

  // A resize and a rotation: the page reports its screen, the adapter refits canvas and camera
  // and answers 10003. The central server waits, so the launcher is still loading meanwhile.
  async screen(browser) {
    const server = await startServer(join(PACKS, "web"), ["--delay", "20"]);
    try {
      const page = await openPage(browser, `${server.origin}/index.html?${query}`, () => {});
      // The web start's own request and its refit come first.
      await page.waitForFunction(() => window.launcherPage && window.launcherPage.published.some((m) => JSON.parse(m).code === 10003),
        null, { timeout: 120000 });
      const steps = [
        { name: "resize to portrait", do: () => page.setViewportSize({ width: 720, height: 1280 }),
          want: { width: 720, height: 1280, code: 10002 } },
        { name: "rotation to landscape", do: async () => {
          const cdp = await page.context().newCDPSession(page);
          await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 720, deviceScaleFactor: 1,
            mobile: true, screenOrientation: { type: "landscapePrimary", angle: 90 } });
        }, want: { width: 1280, height: 720, rot: 90, code: 10001 } },
      ];
      const matches = (m, want) => Object.entries(want).every(([k, v]) => m[k] === v);
      for (const step of steps) {
        const before = (await state(page)).published.length;
        const sizesBefore = (await state(page)).log.filter(([, t]) => t.startsWith("当前sizeX:")).length;
        await step.do();
        // The request, then the adapter's answer to it.
        await page.waitForFunction(({ n, want }) => {
          const fresh = window.launcherPage.published.slice(n).map((m) => JSON.parse(m));
          const at = fresh.findIndex((m) => Object.entries(want).every(([k, v]) => m[k] === v));
          return at >= 0 && fresh.slice(at + 1).some((m) => m.code === 10003);
        }, { n: before, want: step.want }, { timeout: 60000 }).catch(() => {});
        const p = await state(page);
        const fresh = p.published.slice(before).map((m) => JSON.parse(m));
        const at = fresh.findIndex((m) => matches(m, step.want));
        check(at >= 0, `${step.name}: no request ${JSON.stringify(step.want)} went out (got ${JSON.stringify(fresh)})`);
        check(fresh.slice(at + 1).some((m) => m.code === 10003 && Object.keys(m).length === 1),
          `${step.name}: no {"code":10003} answer after the request`);
        const sizes = p.log.filter(([, t]) => t.startsWith("当前sizeX:"));
        check(sizes.length > sizesBefore && sizes.at(-1)[1] !== sizes[sizesBefore - 1][1],
          `${step.name}: the canvas and camera were not refitted (${JSON.stringify(sizes.slice(sizesBefore - 1))})`);
        const canvas = await page.evaluate(() => [document.getElementById("screen").width, window.innerWidth * (window.devicePixelRatio || 1)]);
        check(canvas[0] === Math.round(canvas[1]), `${step.name}: the page's canvas is ${canvas[0]} wide, not ${canvas[1]}`);
      }
      return await state(page);
    } finally {
      server.stop();
    }
  },

  // A screenshot of the loading screen while a bundle stalls: the bar shows its fill colour
  // over exactly the drawn fill of the bar's width, and its back colour over the rest.
  async screenshot(browser) {
    const packs = join(PACKS, "web");
    const server = await startServer(packs, ["--host-fault", `${codeBundle(packs)}:stall:0`]);
    try {
      const page = await openPage(browser, `${server.origin}/index.html?${query}`, () => {});
      await page.waitForFunction(() => {
        const s = window.launcherPage.scene;
        return s && s.loading && s.loading.status === "Downloading public resources." && s.loading.fill > 0.3;
      }, null, { timeout: 120000 });
      await page.waitForTimeout(300);  // the other files arrive; the stalled one holds the bar
      await page.evaluate(() => { window.launcherPage.frozen = true; });
      const p = await state(page);
      const png = decodePng(await page.screenshot());
      const { x, y, width, height } = p.bar;
      const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
      const near = (px, rgb) => rgb.every((v, k) => Math.abs(px[k] - v) <= 8);
      const fillRgb = hex(p.bar.fill), backRgb = hex(p.bar.back);
      const row = Math.round(y + height / 2);
      let filled = 0;
      for (let i = 0; i < Math.round(width); ++i) if (near(png.pixel(Math.round(x) + i, row), fillRgb)) ++filled;
      const measured = filled / width, want = p.drawn.loading.fill;
      check(want > 0.3 && want < 1, `the drawn fill ${want} is not a download's (0.3 to 1)`);
      check(Math.abs(measured - want) <= 2 / width, `the bar is filled over ${measured.toFixed(4)} of its width, not ${want.toFixed(4)}`);
      check(near(png.pixel(Math.round(x + width) - 2, row), backRgb), "the bar's unfilled end is not its back colour");
      return p;
    } finally {
      server.stop();
    }
  },
};

const name = process.argv[2];
if (!CASES[name]) {
  console.error(`cases.mjs: unknown case "${name}"; cases: ${Object.keys(CASES).join(", ")}`);
  process.exit(2);
}
const browser = await launch();
let p = null;
try {
  p = await CASES[name](browser);
} catch (error) {
  failures.push(`${name}: ${error.stack || error}`);
} finally {
  await browser.close();
}
if (failures.length) {
  console.log(`FAILED ${name}:\n- ${failures.join("\n- ")}`);
  if (p) console.log("page log:\n" + logTexts(p).join("\n"));
  process.exit(1);
}
console.log(`passed ${name}`);

// The hosting page of the web build. It hands the launcher its launch values and its screen
// (the boot object's ReceiveJsInfo and ResetScreen, called by name with JSON text), and draws
// the loading screen and the notice dialogs from the scene state the launcher sends
// (Module.onScene). Launch values from the page's URL: "agent" (channel), "uuid" (device),
// "fb_dynamic_pixel", and "pkg" (package id, sent as "verPkg").
"use strict";

const canvas = document.getElementById("screen");
const page = {
  log: [],         // [level, text] of every launcher log line
  scene: null,     // the last scene state
  exitCode: null,  // set when the application quits
  stage: null,     // the launcher's boot stage
  published: [],   // orientation messages the launcher published back
  frozen: false,   // tests: keep the last drawing (drawn, bar) while they take a screenshot
  drawn: null,     // the scene state of the last drawing
  bar: null,       // where the last drawing put the progress bar (CSS pixels)
};
window.launcherPage = page;

// Background variants by sprite; the bar's fill colour is fixed (the tests look for it).
const BACKGROUNDS = { "loading/bg_default": "#1b2a41", "loading/bg_logo": "#22313f", "loading/bg_festival": "#4a1c2c" };
const BAR_BACK = "#2d3748", BAR_FILL = "#f0b429";

function query(name) {
  return new URLSearchParams(location.search).get(name);
}

function call(method, value) {
  Module.ccall("launcher_call", null, ["string", "string"], [method, JSON.stringify(value)]);
}

function rotation() {
  if (screen.orientation && typeof screen.orientation.angle === "number") return screen.orientation.angle;
  return typeof window.orientation === "number" ? window.orientation : 0;
}

function resetScreen() {
  const width = Math.round(window.innerWidth), height = Math.round(window.innerHeight);
  Module.ccall("launcher_set_screen", null, ["number", "number"], [width, height]);
  call("ResetScreen", { width: width, height: height, rot: rotation() });
  draw();
}

function start() {
  const info = { WebGLUrl: location.href };
  if (query("pkg")) info.verPkg = query("pkg");
  call("ReceiveJsInfo", info);
  resetScreen();
  window.addEventListener("resize", resetScreen);
  if (screen.orientation) screen.orientation.addEventListener("change", resetScreen);
  else window.addEventListener("orientationchange", resetScreen);
}

function fitText(ctx, text, x, y, maxWidth) {
  ctx.fillText(text, x, y, maxWidth);
}

function draw() {
  if (page.frozen) return;
  const dpr = window.devicePixelRatio || 1;
  const w = window.innerWidth, h = window.innerHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
  }
  const ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = "#10141c";
  ctx.fillRect(0, 0, w, h);
  const scene = page.scene;
  page.drawn = scene;
  page.bar = null;
  if (!scene) return;
  const loading = scene.loading;
  if (loading) {
    const sprites = loading.sprites || [];
    const bg = sprites.find((s) => BACKGROUNDS[s]);
    ctx.fillStyle = bg ? BACKGROUNDS[bg] : "#10141c";
    ctx.fillRect(0, 0, w, h);
    if (sprites.some((s) => s.startsWith("loading/logo"))) {
      ctx.fillStyle = "#e2e8f0";
      ctx.beginPath();
      ctx.arc(w / 2, h * 0.35, Math.min(w, h) * 0.08, 0, 2 * Math.PI);
      ctx.fill();
    }
    const barW = Math.min(w * 0.7, 1400), barH = 18, barX = (w - barW) / 2, barY = h - 90;
    page.bar = { x: barX, y: barY, width: barW, height: barH, fill: BAR_FILL, back: BAR_BACK };
    ctx.fillStyle = BAR_BACK;
    ctx.fillRect(barX, barY, barW, barH);
    ctx.fillStyle = BAR_FILL;
    ctx.fillRect(barX, barY, barW * Math.max(0, Math.min(1, loading.fill)), barH);
    ctx.fillStyle = "#f7fafc";
    ctx.font = "16px sans-serif";
    ctx.textAlign = "center";
    fitText(ctx, loading.status + "  " + loading.percent, w / 2, barY - 16, barW);
    ctx.textAlign = "left";
    ctx.font = "12px sans-serif";
    if (loading.version) fitText(ctx, loading.version, 16, h - 16, w / 3);
  }
  for (const dialog of scene.dialogs) {
    ctx.fillStyle = "rgba(0, 0, 0, 0.6)";
    ctx.fillRect(0, 0, w, h);
    const dw = Math.min(560, w - 40), dh = 220, dx = (w - dw) / 2, dy = (h - dh) / 2;
    ctx.fillStyle = "#f7fafc";
    ctx.fillRect(dx, dy, dw, dh);
    ctx.fillStyle = "#1a202c";
    ctx.font = "16px sans-serif";
    ctx.textAlign = "center";
    dialog.text.split("\n").forEach((line, i) => fitText(ctx, line, w / 2, dy + 50 + i * 22, dw - 40));
    if (dialog.linkShown) {
      ctx.fillStyle = "#3182ce";
      ctx.fillRect(w / 2 - 80, dy + dh - 64, 160, 40);
      ctx.fillStyle = "#ffffff";
      fitText(ctx, "OK", w / 2, dy + dh - 38, 140);
    }
  }
}

// A click on a dialog's button opens its link (through the launcher's own link opener).
canvas.addEventListener("click", (event) => {
  const scene = page.scene;
  if (!scene) return;
  const w = window.innerWidth, h = window.innerHeight, dh = 220, dy = (h - dh) / 2;
  for (const dialog of scene.dialogs) {
    const inButton = Math.abs(event.clientX - w / 2) <= 80 && event.clientY >= dy + dh - 64 && event.clientY <= dy + dh - 24;
    if (dialog.linkShown && inButton) Module.ccall("launcher_click", null, ["number"], [dialog.id]);
  }
});

var Module = {
  canvas: canvas,
  print: (text) => console.log(text),
  printErr: (text) => console.error(text),
  onLog: (level, text) => {
    page.log.push([level, text]);
  },
  onPublish: (text) => {
    page.published.push(text);
  },
  onScene: (json) => {
    page.scene = JSON.parse(json);
    draw();
  },
  onStage: (name) => {
    page.stage = name;
  },
  onExit: (code) => {
    page.exitCode = code;
  },
  postRun: [start],
};

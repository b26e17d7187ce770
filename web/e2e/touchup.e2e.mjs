// End to end: the touch-up editor on DNGs through the real program's browser bridge in Debian's
// Chromium, with the develop helper beside the program. A slider change asks for a draft, then a
// full render, never two at once; Auto, a grey-patch spot and a crop change the job's settings;
// an exported JPEG carries the DNG's Make and Model; Browse & map asks `develop_thumb` once per
// changed setting.
//   node e2e/touchup.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, its develop helper, Chromium, ffmpeg, exiftool or python3 is missing.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh, skip,
  startRun, typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool", "python3"]);

const run = startRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-touchup-home-", what: "the touch-up run" });
const { program, shotsDir, home, profile } = run;
if (!existsSync(join(dirname(program), "resources", "vision", "mavikord-vision"))) skip("no develop helper beside the program: build it first");
const makeDng = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "support", "make_dng.py");
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const jobDir = join(media, "job");
const previews = join(jobDir, "previews");
const out = join(media, "out");
const dngs = ["R1", "R2"].map((n) => join(shoot, `${n}.dng`));
const jobFile = join(jobDir, "mavikord-job.json");

function makeMedia() {
  for (const d of [shoot, previews, out]) mkdirSync(d, { recursive: true });
  const embedded = join(media, "embedded.jpg");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", embedded);
  dngs.forEach((p, i) => {
    sh("python3", makeDng, p, "--cfa", "--size", "96x64", "--make", "Acme", "--model", "Acme R1", "--preview", embedded);
    // With a position, Browse & map shows its map under the editor.
    sh("exiftool", "-q", "-overwrite_original", `-DateTimeOriginal=2026:10:02 09:00:0${i}`, "-GPSLatitude=1.25", "-GPSLatitudeRef=S",
      "-GPSLongitude=36.85", "-GPSLongitudeRef=E", p);
  });
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: join(jobDir, "exports"), step: 5,
  }, null, 1));
}

const keywordsFile = () => {
  const f = join(previews, "mavikord-keywords.json");
  return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : { previews: {} };
};
const editsOf = () => JSON.parse(readFileSync(jobFile, "utf8")).edits ?? {};

async function main() {
  makeMedia();
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  // Every develop request the page sends, with when it went and when its answer came.
  const develop = [];
  let open = 0;
  let most = 0;
  page.on("request", (r) => {
    const m = /\/ipc\/(develop_\w+)$/.exec(r.url());
    if (!m) return;
    const args = JSON.parse(r.postData() ?? "{}");
    develop.push({ name: m[1], args, request: r });
    if (m[1] === "develop_render") most = Math.max(most, ++open);
  });
  const settle = (r) => {
    if (/\/ipc\/develop_render$/.test(r.url())) open--;
  };
  page.on("requestfinished", settle);
  page.on("requestfailed", settle);
  const calls = (name) => develop.filter((d) => d.name === name);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `touchup-${name}.png`) });

  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  await waitFor(() => dngs.every((p) => keywordsFile().previews[p]?.preview), "both DNGs' previews");
  await runFromPalette(page, "Browse & map");
  const cells = page.locator(".browse-cell");
  await waitFor(async () => (await cells.count()) === 2, "two pictures in the grid");
  // A double-click only opens the editor once the program has said it develops raws, which
  // may answer after the grid shows on a loaded machine: double-click again until it opens.
  const editor = page.getByRole("dialog", { name: "Touch up" });
  await waitFor(async () => {
    if (await editor.isVisible()) return true;
    await cells.first().dblclick();
    await editor.waitFor({ timeout: 2000 });
    return true;
  }, "the editor opened from the grid");
  await waitFor(() => calls("develop_probe").length >= 2 && calls("develop_render").length >= 1, "the file probed and rendered");
  const img = editor.locator(".editor-picture img");
  await waitFor(async () => !(await editor.textContent()).includes("Developing…"), "the first render shown");
  await shot("opened");
  // The map behind the editor is drawn under it, and each slider's value fits in the panel.
  await page.locator(".location-map .leaflet-map-pane").waitFor({ state: "attached" });
  await page.locator(".location-map .leaflet-control-zoom-in").waitFor({ state: "attached" });
  const layout = await editor.evaluate((dialog) => {
    // The map's own controls and dots that lie under the dialog, and the dialog's own parts.
    const d = dialog.getBoundingClientRect();
    const mapParts = [...document.querySelectorAll(".location-map .leaflet-control a, .location-map .leaflet-interactive")];
    const spots = [...mapParts, ...dialog.querySelectorAll(".editor-picture, .editor-slider")].map((el) => {
      const r = el.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }).filter(([x, y]) => x > d.left && x < d.right && y > d.top && y < d.bottom);
    const panel = dialog.querySelector(".editor-controls");
    const cut = [...dialog.querySelectorAll(".editor-slider .value")].filter((v) => v.getBoundingClientRect().right > panel.getBoundingClientRect().right + 0.5);
    return { covered: spots.filter(([x, y]) => !dialog.contains(document.elementFromPoint(x, y))).length, spots: spots.length, cut: cut.length };
  });
  check(layout.spots > 1 && layout.covered === 0, `the map draws over nothing of the editor (${layout.covered} of ${layout.spots} spots)`);
  check(layout.cut === 0 && (await editor.locator(".editor-controls").evaluate((p) => p.scrollWidth <= p.clientWidth)),
    `every slider's value fits in the panel (${layout.cut} cut off)`);

  // One slider change: a draft at once, then the full render once the slider stops.
  const before = calls("develop_render").length;
  await editor.locator("input[type=range]").first().evaluate((el) => {
    el.value = "0.5";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await waitFor(() => calls("develop_render").length >= before + 2, "a draft and a full render");
  const [draft, full] = calls("develop_render").slice(before);
  check(draft.args.draft === true && full.args.draft === false, "the draft first, then the full render");
  check(draft.args.params.exposure === 0.5 && full.args.params.exposure === 0.5, "both with the new exposure");
  await waitFor(() => editsOf()[dngs[0]]?.exposure === 0.5, "the setting kept in the job");
  check(most === 1, `never two renders at once (${most})`);
  await waitFor(async () => decodeURIComponent((await img.getAttribute("src")) ?? "") !== "", "a rendering shown");

  await editor.getByRole("button", { name: "Auto (A)" }).click();
  await waitFor(() => calls("develop_auto").length === 1, "Auto asks the helper");
  await editor.getByRole("button", { name: "White balance from a spot" }).click();
  await img.click({ position: { x: 10, y: 10 } });
  await waitFor(() => calls("develop_neutral").length === 1, "a spot asks for a white balance");
  await waitFor(() => typeof editsOf()[dngs[0]]?.temp === "number", `the spot sets the temperature (${JSON.stringify(editsOf()[dngs[0]])})`);

  await editor.getByRole("button", { name: "Crop…" }).click();
  const box = await img.boundingBox();
  await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.1);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.7, { steps: 5 });
  await page.mouse.up();
  await editor.getByRole("button", { name: "Done cropping" }).click();
  await waitFor(() => editsOf()[dngs[0]]?.crop?.w > 0.4, `the crop kept (${JSON.stringify(editsOf()[dngs[0]]?.crop)})`);
  await shot("touched");

  await editor.getByRole("button", { name: "Export JPEG…" }).click();
  await typePaths(page, [out]);
  // The metadata is copied once every picture of the call is developed: the answer says when.
  await page.getByText("1 JPEG exported.").first().waitFor();
  const jpeg = join(out, readdirSync(out).find((f) => /\.jpe?g$/i.test(f)));
  const [tags] = JSON.parse(sh("exiftool", "-j", "-Make", "-Model", jpeg));
  check(tags.Make === "Acme" && tags.Model === "Acme R1", `the JPEG carries the DNG's Make and Model (${tags.Make}, ${tags.Model})`);
  const exported = calls("develop_export")[0].args;
  check(exported.quality === 0.92 && exported.items[0].meta[0] === dngs[0], "quality 0.92, the file itself as the metadata source");

  // Back in Browse & map: one thumbnail for the touched-up file, one more once a setting changes.
  await editor.getByRole("button", { name: "Done" }).click();
  await waitFor(() => calls("develop_thumb").length === 1, "one thumbnail of the touched-up file");
  await page.waitForTimeout(1500);
  check(calls("develop_thumb").length === 1, "nothing asked again while nothing changed");
  await cells.first().dblclick();
  await editor.waitFor();
  await editor.locator("input[type=range]").nth(1).evaluate((el) => {
    el.value = "-0.5";
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await editor.getByRole("button", { name: "Done" }).click();
  await waitFor(() => calls("develop_thumb").length === 2, "one more thumbnail for the changed setting");
  await shot("browse");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);

// End to end: Find in all jobs through the real program's browser bridge in Debian's Chromium.
// A job indexed through the program is found by its keyword once the typing pauses, the burst
// of typing asks the library once, and "Reveal in Files" says when the file's drive is gone.
// The box shows its whole example text, and a hit's picture is a thumbnail, not the preview at
// full size.
//   node e2e/find.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program or Chromium is missing.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PNG } from "pngjs";
import { callProgram, check, finishRun, firstPage, launchChromium, openPage, serveProgram, startRun } from "./harness.mjs";

const run = startRun({ limitMs: 90_000, homePrefix: "mavikord-e2e-find-", what: "the find run" });
const { program, shotsDir, home, profile } = run;

async function main() {
  const served = await serveProgram(program, home, (c) => (run.child = c));
  // A preview as large as the previews step makes them.
  const big = join(home, "previews", "DSC001.png");
  mkdirSync(join(home, "previews"), { recursive: true });
  writeFileSync(big, PNG.sync.write(new PNG({ width: 2048, height: 1365 })));
  const file = (name, keywords, preview = "") => ({
    path: `/media/gone/CARD7/${name}`, fileName: name, kind: "still", day: "2026-03-01", place: "Waterhole", estate: "", town: "", country: "Kenya",
    lat: null, lon: null, camera: "A1", stars: 3, keywords, caption: "", headline: "", summary: "", preview, transcript: "",
  });
  const job = { jobFile: join(home, "Dunes", "mavikord-job.json"), name: "Dunes", client: "Zoo", files: [file("DSC001.ARW", ["elephant", "waterhole"], big), file("DSC002.ARW", ["giraffe"])] };
  const indexed = await callProgram(served, "library_index_job", { job });
  check(indexed === 2, `a job is indexed through the program (${indexed})`);

  run.browser = await launchChromium(profile, { width: 1200, height: 900 });
  const { page, pageErrors } = await firstPage(run.browser);
  let searches = 0;
  page.on("request", (r) => void (r.url().includes("/ipc/library_search") && searches++));
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await page.keyboard.press("Control+Shift+F");
  const find = page.getByRole("dialog", { name: "Find in the library" });
  await find.waitFor();
  await find.getByText("Library: 1 job, 2 files").waitFor();
  await page.waitForTimeout(500);
  const box = find.getByRole("searchbox", { name: "Search every job's files" });
  const room = await box.evaluate((input) => {
    const s = getComputedStyle(input);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const inside = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    return { text: Math.ceil(ctx.measureText(input.placeholder).width), inside: Math.floor(inside) };
  });
  check(room.text <= room.inside, `the search box shows its whole example (${room.text} px of text in ${room.inside} px)`);
  const before = searches;
  await find.getByRole("searchbox", { name: "Search every job's files" }).pressSequentially("elephant", { delay: 40 });
  await find.getByRole("heading", { name: "Dunes · Zoo · 1 file" }).waitFor();
  check(searches - before === 1, `one search for a burst of typing (${searches - before})`);
  const picture = find.locator(".hit img.thumb").first();
  await picture.waitFor();
  const sizes = await picture.evaluate(async (img) => {
    await img.decode().catch(() => {});
    const r = img.getBoundingClientRect();
    const d = img.closest('[role="dialog"]').getBoundingClientRect();
    return { w: Math.round(r.width), h: Math.round(r.height), natural: img.naturalWidth, dialog: Math.round(d.width) };
  });
  check(sizes.natural === 2048 && sizes.w <= 160 && sizes.h <= 120,
    `a hit's picture is a thumbnail (${sizes.w}x${sizes.h} px of a ${sizes.natural} px preview, in a ${sizes.dialog} px dialog)`);
  await find.getByRole("button", { name: "Reveal in Files" }).click();
  await find.getByText("Drive not connected:", { exact: false }).waitFor();
  check(true, "a hit whose drive is gone says so");
  await page.screenshot({ path: join(shotsDir, "find.png") });
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main);

// End to end: Find in all jobs through the real program's browser bridge in Debian's Chromium.
// A job indexed through the program is found by its keyword once the typing pauses, the burst
// of typing asks the library once, and "Reveal in Files" says when the file's drive is gone.
//   node e2e/find.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program or Chromium is missing.
import { join } from "node:path";
import { callProgram, check, finishRun, firstPage, launchChromium, openPage, serveProgram, startRun } from "./harness.mjs";

const run = startRun({ limitMs: 90_000, homePrefix: "mavikord-e2e-find-", what: "the find run" });
const { program, shotsDir, home, profile } = run;

async function main() {
  const served = await serveProgram(program, home, (c) => (run.child = c));
  const file = (name, keywords) => ({
    path: `/media/gone/CARD7/${name}`, fileName: name, kind: "still", day: "2026-03-01", place: "Waterhole", estate: "", town: "", country: "Kenya",
    lat: null, lon: null, camera: "A1", stars: 3, keywords, caption: "", headline: "", summary: "", preview: "", transcript: "",
  });
  const job = { jobFile: join(home, "Dunes", "mavikord-job.json"), name: "Dunes", client: "Zoo", files: [file("DSC001.ARW", ["elephant", "waterhole"]), file("DSC002.ARW", ["giraffe"])] };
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
  await find.getByText("Library: 1 job(s), 2 files").waitFor();
  await page.waitForTimeout(500);
  const before = searches;
  await find.getByRole("searchbox", { name: "Search every job's files" }).pressSequentially("elephant", { delay: 40 });
  await find.getByRole("heading", { name: "Dunes · Zoo · 1 file(s)" }).waitFor();
  check(searches - before === 1, `one search for a burst of typing (${searches - before})`);
  await find.getByRole("button", { name: "Reveal in Files" }).click();
  await find.getByText("Drive not connected:", { exact: false }).waitFor();
  check(true, "a hit whose drive is gone says so");
  await page.screenshot({ path: join(shotsDir, "find.png") });
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main);

// Save keywords through the page against the same commands sent one after another over the bridge.
//   node bench/page-write/bench.mjs <path to mavikord> [files]
// Makes four folders of 1,000 approved JPEGs (by default). In the same run, in turns (peer, ours,
// ours, peer), each on a fresh folder so every side pays for the first-write backups:
//   peer: write_check, space_check, write_metadata_batch in batches of 50, one scan_raws, called
//         from the page one after another over the bridge;
//   ours: the job opened in the page, "Save to <n> files" clicked until "Everything approved is saved.".
// Target: ours within 1.2x the peer (best of each side).
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, serveProgram, sh } from "../../web/e2e/harness.mjs";

const program = process.argv[2];
const n = Number(process.argv[3] ?? 1000);
if (!program || !existsSync(program)) {
  console.error("usage: node bench/page-write/bench.mjs <path to mavikord> [files]");
  process.exit(2);
}
const root = mkdtempSync(join(tmpdir(), "mavikord-bench-write-"));
const home = join(root, "home");
const profile = join(root, "profile");
mkdirSync(home);
mkdirSync(profile);

const seed = join(root, "seed.jpg");
sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=320x240", "-frames:v", "1", seed);
sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-DateTimeOriginal=2026:10:02 09:00:00", seed);
const name = (i) => `IMG_${String(i).padStart(4, "0")}.JPG`;
const item = (path) => ({ path, keywords: ["harvest", "coffee"], remove: [], caption: "Pickers sorting cherry.", rating: 0, headline: null, peopleAdd: [], peopleRemove: [] });

/** A folder of `n` JPEGs; with a job, the job file and keywords file that approve them all. */
function folder(label, withJob) {
  const dir = join(root, label);
  mkdirSync(dir);
  const paths = [];
  for (let i = 0; i < n; i++) {
    const p = join(dir, name(i));
    copyFileSync(seed, p);
    paths.push(p);
  }
  if (!withJob) return { paths };
  const jobDir = join(root, `${label}-job`);
  mkdirSync(join(jobDir, "previews"), { recursive: true });
  const tags = Object.fromEntries(paths.map((p) => [p, { keywords: ["harvest", "coffee"], caption: "Pickers sorting cherry.", approved: true }]));
  writeFileSync(join(jobDir, "previews", "mavikord-keywords.json"), JSON.stringify({ tags, previews: {}, brief: "", prompt: "", promptFrom: "general", transcripts: {} }));
  const jobFile = join(jobDir, "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [dir], outDir: join(jobDir, "previews"),
    exportDir: join(jobDir, "exports"), includeCaptions: true, rawWriteOk: true, step: 7,
  }));
  return { paths, jobFile, dir };
}

let child = null;
let browser = null;
try {
  const { url, token } = await serveProgram(program, home, (c) => (child = c));
  browser = await launchChromium(profile, { width: 1280, height: 900 });
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.setDefaultTimeout(600_000);
  page.on("dialog", (d) => void d.accept());
  await page.goto(url);
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor();
  await page.getByRole("radio", { name: /^Stills/ }).check();
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor({ state: "detached" });

  const peer = async (paths, dir) => {
    const start = Date.now();
    await page.evaluate(async ({ paths, dir, token, items }) => {
      const call = async (command, args) => {
        const r = await fetch(`/ipc/${command}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Mavikord-Token": token, "X-Mavikord-Window": "main" },
          body: JSON.stringify(args),
        });
        const a = await r.json();
        if (a.error) throw new Error(a.error);
        return a.ok;
      };
      await call("write_check", { files: paths });
      await call("space_check", { files: paths });
      for (let i = 0; i < items.length; i += 50) await call("write_metadata_batch", { items: items.slice(i, i + 50) });
      await call("scan_raws", { folders: [dir], sidecars: false });
    }, { paths, dir, token, items: paths.map(item) });
    return Date.now() - start;
  };

  const ours = async (jobFile) => {
    const open = page.getByRole("button", { name: "Open…", exact: true });
    await open.and(page.locator(":enabled")).waitFor();
    await open.click();
    const box = page.getByRole("dialog").filter({ has: page.getByLabel("Full paths") });
    await box.getByLabel("Full paths").fill(jobFile);
    await box.getByRole("button", { name: "Choose" }).click();
    const button = page.getByRole("button", { name: `Save to ${n} files` });
    await button.waitFor();
    const start = Date.now();
    await button.click();
    await page.getByText("Everything approved is saved.").waitFor();
    return Date.now() - start;
  };

  const times = { peer: [], ours: [] };
  const order = ["peer", "ours", "ours", "peer"];
  for (const [i, side] of order.entries()) {
    const f = folder(`round${i}`, side === "ours");
    if (side === "peer") times.peer.push(await peer(f.paths, join(root, `round${i}`)));
    else times.ours.push(await ours(f.jobFile));
    console.log(`${side}: ${times[side].at(-1)} ms`);
  }
  const best = (t) => Math.min(...t);
  const ratio = best(times.ours) / best(times.peer);
  console.log(`Save keywords of ${n} JPEGs: page ${best(times.ours)} ms; the same commands one after another ${best(times.peer)} ms; ratio ${ratio.toFixed(2)} (target at most 1.2)`);
  process.exitCode = ratio <= 1.2 ? 0 : 1;
} finally {
  await browser?.close().catch(() => {});
  if (child && child.exitCode === null) child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}

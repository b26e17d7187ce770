// End to end: Every file's list of 250 filtered files (one camera of two) written as
// "<job> files.csv" through the real program's browser bridge in Debian's Chromium, read back
// with python3's csv module: byte-order mark, CR LF, 15 columns, every filtered file (not the
// page shown), a caption "=1+1" kept from running as a formula, and the page saying where the list went.
//   node e2e/every-file.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool or python3 is missing.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openJobFile, openPage, requireTools, runFromPalette, serveProgram, sh, startRun, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool", "python3"]);

const run = startRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-files-home-", what: "the Every file run" });
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const jobDir = join(media, "job");
const exportsDir = join(jobDir, "exports");

const mine = Array.from({ length: 250 }, (_, i) => join(shoot, `A${String(i).padStart(3, "0")}.JPG`));
const others = Array.from({ length: 5 }, (_, i) => join(shoot, `Z${i}.JPG`));

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(join(jobDir, "previews"), { recursive: true });
  mkdirSync(exportsDir, { recursive: true });
  const one = join(media, "one.jpg");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=32x24", "-frames:v", "1", one);
  for (const p of [...mine, ...others]) copyFileSync(one, p);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-SerialNumber=111", "-DateTimeOriginal=2026:10:02 09:00:00", ...mine);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Zeta", "-Model=Zeta Z9", "-SerialNumber=999", "-DateTimeOriginal=2026:10:02 10:00:00", ...others);
  writeFileSync(join(jobDir, "previews", "mavikord-keywords.json"), JSON.stringify({
    tags: { [mine[7]]: { keywords: ["heron", "=cmd"], caption: "=1+1", approved: false, written: false } },
    previews: {}, brief: "", prompt: "", promptFrom: "general", transcripts: {},
  }, null, 2));
  const jobFile = join(jobDir, "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", job: "Estate run", folders: [shoot], outDir: join(jobDir, "previews"), exportDir: exportsDir, step: 0,
  }, null, 1));
  return jobFile;
}

const READ = `
import csv, json, sys
raw = open(sys.argv[1], "rb").read()
bom = raw.startswith(b"\\xef\\xbb\\xbf")
body = raw[3:] if bom else raw
lines = body.split(b"\\r\\n")
crlf = lines[-1] == b"" and all(b"\\n" not in l for l in lines)
rows = list(csv.reader(body.decode("utf-8").splitlines()))
print(json.dumps({"bom": bom, "crlf": crlf, "header": rows[0], "rows": rows[1:]}))
`;

async function main() {
  const jobFile = makeMedia();
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  const shot = (name) => page.screenshot({ path: join(shotsDir, `every-file-${name}.png`) });
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await openJobFile(page, jobFile);
  await runFromPalette(page, "Every file");
  const view = page.getByRole("region", { name: "Every file" });
  await view.waitFor();
  const pages = view.getByRole("navigation", { name: "Pages" });
  await waitFor(async () => (await pages.textContent()).includes("1–100 of 255"), "every file listed, 100 a page");
  const camera = view.getByRole("combobox", { name: "Camera" });
  const acme = (await camera.locator("option").allTextContents()).find((t) => t.includes("A7"));
  check(!!acme, "a camera choice for the A7");
  await camera.selectOption({ label: acme });
  await waitFor(async () => (await pages.textContent()).includes("1–100 of 250") && (await pages.textContent()).includes("Page 1 of 3"), "one camera's 250 files");
  await shot("filtered");
  await view.getByRole("button", { name: "Export list (CSV)" }).click();
  const csvPath = join(exportsDir, "Estate run files.csv");
  await waitFor(() => existsSync(csvPath), "the list written");
  const saved = page.getByRole("status").filter({ hasText: `Saved Estate run files.csv in ${exportsDir}.` });
  await saved.waitFor();
  check(await saved.getByRole("button", { name: "Show in Files" }).isVisible(), "the page says where the list went, with Show in Files");
  const got = JSON.parse(sh("python3", "-c", READ, csvPath));
  check(got.bom && got.crlf, "byte-order mark and CR LF line ends");
  check(got.header.length === 15 && got.header[0] === "File Name" && got.header[14] === "Headline", `15 columns (${got.header})`);
  check(got.rows.length === 250 && got.rows.every((r) => r.length === 15), `every filtered file, not only the page shown (${got.rows.length})`);
  check(got.rows.every((r) => r[0].startsWith("A")), "only the chosen camera's files");
  const heron = got.rows.find((r) => r[0] === "A007.JPG");
  check(heron[10] === "'=1+1", `a caption "=1+1" reads "'=1+1" (${heron[10]})`);
  check(heron[9] === "heron; =cmd", `keywords joined by "; " (${heron[9]})`);
  check(readFileSync(csvPath).length > 0 && !pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);

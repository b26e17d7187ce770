// End to end: the on-device picture model installed from the Keywords step's model panel, its
// files from a loopback server, then keywords and faces found on a job's previews on this
// computer, through the real program's browser bridge in Debian's Chromium. Before the model is
// there, finding faces says what it needs; a server that drops the connection names the file
// and the reason; a file that arrives damaged says the checksum sentence and keeps what came
// before it; Stop ends a download that trickles and stalls; the next Download installs the
// rest. The pack is the generated test models (tests/support/make_models.py pack) and the
// runtime library in a package laid out as the published onnxruntime-node one.
//   node e2e/models.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool, python3 with onnx or the runtime
// library is missing.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTestBuild, requireTools, serveProgram, sh,
  skip, startRun, typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);
const source = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const runtimeLibrary = join(source, "tests/support/ort/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1");
if (!existsSync(runtimeLibrary)) skip("the ONNX Runtime stand-in is missing (scripts/setup.sh installs it)");

const run = startRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-models-home-", what: "the models run", beforeCleanUp: () => files?.close() });
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const previews = join(media, "job", "previews");
const served = join(home, "served");
const [red, dim, blue] = ["RED", "DIM", "BLUE"].map((n) => join(shoot, `${n}.JPG`));
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");
let files = null;

// Sizes well above what each generated file needs, so every one is padded and takes a few chunks.
const SIZES = { "clip-vision.onnx": 400_000, "clip-text.onnx": 400_000, "clip-tokenizer.json": 600_000, "face-find.onnx": 300_000, "face-print.onnx": 300_000 };
const RUNTIME_PACKAGE = "onnxruntime-node-1.30.0.tgz";
const RUNTIME_MEMBER = "package/bin/napi-v6/linux/x64/libonnxruntime.so.1";

/** The pack's files in `served` and the table the program is handed, in the build table's order. */
function makePack(base) {
  mkdirSync(served, { recursive: true });
  writeFileSync(join(home, "sizes.json"), JSON.stringify(SIZES));
  const made = spawnSync("/usr/bin/python3", [join(source, "tests/support/make_models.py"), "pack", join(home, "sizes.json"), served], { encoding: "utf8" });
  if (made.status !== 0) return { missing: `the test models couldn't be made (python3-onnx): ${made.stderr}` };
  const archive = join(served, RUNTIME_PACKAGE);
  const packed = spawnSync("/usr/bin/python3", ["-c", `
import sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", compresslevel=1) as t:
    t.add(sys.argv[2], arcname=sys.argv[3])
`, archive, runtimeLibrary, RUNTIME_MEMBER], { encoding: "utf8" });
  if (packed.status !== 0) throw new Error(`the runtime archive: ${packed.stderr}`);
  const rows = Object.keys(SIZES).map((file) => ({ file, url: `${base}/${file}`, member: "", sha256: sha(join(served, file)), size: SIZES[file] }));
  rows.push({ file: "onnxruntime/libonnxruntime.so.1", url: `${base}/${RUNTIME_PACKAGE}`, member: RUNTIME_MEMBER, sha256: sha(runtimeLibrary), size: statSync(archive).size });
  writeFileSync(join(home, "pack-table.json"), JSON.stringify(rows));
  return { rows };
}

/**
 * Serves `served` on loopback. `mode.drop` names a file whose request is answered by closing
 * the connection; `mode.damage` names a file sent with its first byte changed;
 * `mode.trickle` sends half of a body 16 KB at a time, 100 ms apart, and then stalls.
 */
function serveFiles(mode) {
  const asked = [];
  const server = createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname.slice(1));
    asked.push(name);
    const path = join(served, name);
    if (mode.drop === name) return req.socket.destroy();
    if (name.includes("/") || !existsSync(path)) {
      res.writeHead(404);
      return res.end();
    }
    const body = Buffer.from(readFileSync(path));
    if (mode.damage === name) body[0] ^= 0xff;
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
    if (!mode.trickle) return res.end(body);
    // Half the body, then nothing more: only Stop ends it, however slow the machine.
    let at = 0;
    const timer = setInterval(() => {
      if (res.destroyed || at >= body.length / 2) return clearInterval(timer);
      res.write(body.subarray(at, at + 16_384));
      at += 16_384;
    }, 100);
    res.on("close", () => clearInterval(timer));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, asked, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  // The picture model maps mean red onto "zebra"; the face detector finds pure blue squares.
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0xdc1414:s=640x480", "-frames:v", "1", red);
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x505050:s=640x480", "-frames:v", "1", dim);
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=1200x1200", "-vf", "drawbox=x=480:y=480:w=240:h=240:color=0x0000ff:t=fill", "-frames:v", "1", "-q:v", "1", blue);
  const jobFile = join(media, "job", "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: join(media, "job", "exports"), step: 6,
  }, null, 1));
  return jobFile;
}

const readJson = (f, empty) => (existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : empty);
const keywordsFile = () => readJson(join(previews, "mavikord-keywords.json"), { previews: {}, tags: {} });

async function main() {
  requireTestBuild("MAVIKORD_TEST_PACK_TABLE");
  const jobFile = makeMedia();
  let mode = { drop: "clip-vision.onnx" };
  files = await serveFiles({ get drop() { return mode.drop; }, get damage() { return mode.damage; }, get trickle() { return mode.trickle; } });
  const { rows, missing } = makePack(files.url);
  if (missing) {
    await run.cleanUp();
    skip(missing);
  }
  const total = rows.reduce((n, r) => n + r.size, 0);
  const models = join(home, ".local/share/com.querbalt.mavikord/models");
  const program_ = await serveProgram(program, home, (c) => (run.child = c), {
    MAVIKORD_TEST_PACK_TABLE: join(home, "pack-table.json"),
    MAVIKORD_ONNXRUNTIME: runtimeLibrary,
  });
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `models-${name}.png`), fullPage: true });
  await openPage(page, program_.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);

  const panel = page.getByRole("region", { name: "On-device picture model" });
  const download = panel.getByRole("button", { name: /^Download the model/ });
  await download.waitFor();

  // No model yet: finding faces says what it needs instead of a button that does nothing.
  const people = page.locator("details.people");
  await people.locator("summary").click();
  // The box turns the panel over to its buttons, so it is clicked, not checked.
  await people.getByLabel("Find people in this job's pictures").click();
  await people.getByText(/^Finding faces needs the on-device picture model, which isn't installed yet/).waitFor();
  check(await people.getByRole("button", { name: /^Find faces in \d+ previews$/ }).isDisabled(), "Find faces waits for the model");
  await shot("no-model");

  // The connection dropped: the file and the reason, nothing kept.
  await download.click();
  const alert = panel.getByRole("alert");
  await alert.waitFor();
  const dropped = await alert.innerText();
  check(/^Couldn't download clip-vision\.onnx: .+\. Check the connection and try again\.$/.test(dropped), `a dropped connection names the file and the reason (${dropped})`);
  check(!existsSync(join(models, "clip-vision.onnx")), "nothing is kept from a dropped connection");
  await download.waitFor();

  // A damaged file: its sentence, and the file before it kept.
  mode = { damage: "clip-text.onnx" };
  await download.click();
  await alert.filter({ hasText: "checksum" }).waitFor();
  const said = await alert.innerText();
  check(said === "clip-text.onnx didn't match its published checksum, so it wasn't kept. Try again later.", `a damaged file says the checksum sentence (${said})`);
  check(existsSync(join(models, "clip-vision.onnx")) && !existsSync(join(models, "clip-text.onnx")), "the file before it is kept, the damaged one isn't");
  await shot("checksum");

  // A download that trickles and stalls: its progress, then Stop.
  mode = { trickle: true };
  const before = files.asked.length;
  await download.click();
  await panel.getByText(new RegExp(`^Downloading \\S+… \\d+ MB of ${Math.round(total / 1e6)} MB$`)).waitFor();
  check(files.asked.slice(before).join() === "clip-text.onnx", `the kept file isn't fetched again (${files.asked.slice(before)})`);
  const bar = panel.locator("progress");
  const kept = Math.round((SIZES["clip-vision.onnx"] / total) * 100);
  check(Number(await bar.getAttribute("value")) >= kept, "the bar starts past the kept file");
  await shot("downloading");
  const stoppedAt = Date.now();
  await panel.getByRole("button", { name: "Stop" }).click();
  await panel.getByRole("alert").filter({ hasText: "Stopped." }).waitFor();
  check(Date.now() - stoppedAt < 10_000, `Stop ends the download at once (${Date.now() - stoppedAt} ms)`);
  await download.waitFor();
  check(!existsSync(join(models, "clip-text.onnx")) && !readdirSync(models).some((n) => n.startsWith(".download-")), "a stopped file isn't installed and leaves no temporary");

  // The rest at full speed: installed, and the page offers keywords from this computer.
  mode = {};
  await download.click();
  await panel.getByText(/^Installed\./).waitFor();
  check(!readdirSync(models).some((n) => n.startsWith(".download-")) && existsSync(join(models, "onnxruntime/libonnxruntime.so.1")), "the runtime came out of its archive and no temporary is left");
  check(sha(join(models, "onnxruntime/libonnxruntime.so.1")) === sha(runtimeLibrary), "the runtime library is the archive's member");
  await shot("installed");

  await waitFor(() => [red, dim, blue].every((p) => keywordsFile().previews[p]?.preview), "the stills' previews made in the background");
  const tag = page.getByRole("region", { name: "Tagging" }).getByRole("button", { name: "Tag 3 previews" });
  await tag.click();
  await waitFor(() => [red, dim, blue].every((p) => keywordsFile().tags?.[p]), "every preview tagged on this computer");
  const tags = keywordsFile().tags;
  check(tags[red].keywords.includes("wildlife") && !tags[red].error, `the red still gets the picture model's word (${JSON.stringify(tags[red])})`);
  check(tags[dim].keywords.length === 0 && !tags[dim].error, `the dim still gets none (${JSON.stringify(tags[dim])})`);
  await shot("keywords");

  if (!(await people.evaluate((d) => d.open))) await people.locator("summary").click();
  check(!(await people.getByText(/^Finding faces needs/).count()), "the model installed, finding faces no longer says what it needs");
  await people.getByRole("button", { name: "Find faces in 3 previews" }).click();
  await people.getByRole("button", { name: /^Find faces again/ }).waitFor();
  await waitFor(() => (readJson(jobFile, {}).people?.faces ?? []).length > 0, "the faces saved with the job");
  const faces = readJson(jobFile, {}).people.faces;
  const elsewhere = faces.filter((f) => f.path !== blue).map((f) => f.path);
  check(!elsewhere.length, `${faces.length} faces, only on the blue still (${elsewhere.join(", ") || "none elsewhere"})`);
  const off = faces.filter((f) => Math.abs(f.x + f.w / 2 - 0.5) > 0.15 || Math.abs(f.y + f.h / 2 - 0.5) > 0.15);
  check(!off.length, `each face lies on the blue square (${off.length} off it)`);
  await shot("faces");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);

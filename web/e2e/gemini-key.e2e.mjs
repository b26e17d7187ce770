// End to end: the Gemini key saved from the settings screen of the real program's browser bridge,
// in Debian's Chromium, with a gnome-keyring on a private session bus and a loopback stand-in
// for Gemini. The key goes to the keyring and to the stand-in in its header, and is in no file,
// no localStorage entry, no text of the page and no heap snapshot of the page after a collection.
//   node e2e/gemini-key.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, dbus-daemon or gnome-keyring-daemon is missing.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { check, finishRun, firstPage, launchChromium, listAll, openPage, runFromPalette, serveProgram } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";
import { startGemini } from "./fakes/gemini.mjs";

const { run, privateKeyring } = startKeyringRun({ limitMs: 100_000, homePrefix: "mavikord-e2e-key-", what: "the key run" });
const { program, shotsDir, home, profile } = run;

const KEY = "AIzaTESTKEYnotreal0123456789WXYZ";

async function main() {
  const bus = await privateKeyring();
  const gemini = await startGemini({ key: KEY });
  const served = await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url });
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await runFromPalette(page, "Gemini key");
  const screen = page.getByRole("region", { name: "Gemini key" });
  await screen.waitFor();
  await screen.getByText("No key saved.", { exact: false }).waitFor();
  // This home has no on-device picture model: keywords without a key need it, as the Keywords step says.
  await screen.getByText("Keywords need Gemini or the on-device picture model", { exact: false }).waitFor();
  check(await screen.getByText("Keywords are still found on this computer", { exact: false }).count() === 0,
    "without the picture model the screen doesn't promise keywords on this computer");
  await screen.getByLabel("Whose key is this").fill("Ana");
  await screen.getByLabel("API key").fill(KEY);
  await screen.getByRole("button", { name: "Save key" }).click();
  await screen.getByText("The key works and gemini-2.5-flash is available.").waitFor();
  await screen.getByText("Ana, ending WXYZ").waitFor();
  check(await screen.getByLabel("API key").inputValue() === "", "the key field is emptied after saving");
  await page.screenshot({ path: join(shotsDir, "gemini-key-saved.png"), fullPage: true });

  check(gemini.requests.length >= 2 && gemini.requests.every((r) => r.key === KEY), "the key reached the stand-in in its header only");
  check(gemini.requests.every((r) => !r.path.includes(KEY)), "the key is in no address");
  const answer = JSON.parse(execFileSync(program, ["--call", "api_key_status"],
    { env: { PATH: process.env.PATH, HOME: home, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: "utf8" }));
  const status = typeof answer === "string" ? JSON.parse(answer) : answer;
  check(status.saved === true && status.ending === "WXYZ" && status.label === "Ana", `the key is in the keyring (${JSON.stringify(status)})`);
  const holding = listAll(home).filter((rel) => {
    try {
      return readFileSync(join(home, rel)).includes(KEY);
    } catch {
      return false;
    }
  });
  check(holding.length === 0 || holding.every((rel) => rel.includes("keyrings")), `no file but the keyring's own holds the key (${holding})`);
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  check(!stored.includes(KEY), "no localStorage or sessionStorage entry holds the key");
  const text = await page.locator("body").innerText();
  check(!text.includes(KEY), "the page's text never shows the key");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  let snapshot = "";
  cdp.on("HeapProfiler.addHeapSnapshotChunk", (c) => (snapshot += c.chunk));
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  check(snapshot.length > 1000 && !snapshot.includes(KEY), "no heap snapshot of the page holds the key after a collection");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
  await gemini.close();
}

finishRun(run, main, `screenshots in ${shotsDir}`);

// End to end: a production set up and a briefing pack published through the Briefing packs
// screen of the real program's browser bridge, in Debian's Chromium, with a gnome-keyring on a
// private session bus. The signing key lands in the keyring and in no file; the pack is written,
// stored for its shoot and opens as signed by its production.
//   node e2e/packs.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, dbus-daemon or gnome-keyring-daemon is missing.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { check, finishRun, firstPage, launchChromium, listAll, openPage, runFromPalette, serveProgram } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";

const { run, privateKeyring } = startKeyringRun({ limitMs: 100_000, homePrefix: "mavikord-e2e-packs-", what: "the packs run" });
const { program, shotsDir, home, profile } = run;

async function main() {
  const bus = await privateKeyring();
  const served = await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus });
  run.browser = await launchChromium(profile, { width: 1320, height: 900 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The browser has no file dialogs: the screen asks for each path, and this run answers.
  const answers = [];
  page.on("dialog", (d) => void d.accept(answers.shift() ?? ""));
  const shot = (name) => page.screenshot({ path: join(shotsDir, `packs-${name}.png`) });

  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await runFromPalette(page, "Briefing packs for crew");
  const screen = page.getByRole("dialog", { name: "Briefing packs" });
  await screen.waitFor();
  check(true, "the palette opens Briefing packs");

  const productionFile = join(home, "Wild Coast.mkproduction");
  answers.push(productionFile);
  await screen.getByLabel("Production", { exact: true }).fill("Wild Coast");
  await screen.getByLabel("Company", { exact: true }).fill("Querbalt");
  await screen.getByLabel("Your name", { exact: true }).fill("Ana");
  await screen.getByRole("button", { name: "Set up" }).click();
  await screen.getByText("Who can publish packs").waitFor();
  await screen.getByRole("button", { name: "Saved" }).waitFor();
  await shot("production");
  const production = JSON.parse(readFileSync(productionFile, "utf8"));
  check(production.format === "mavikord-production/1", "the production file is saved where asked");

  // The identity is in the keyring, and its private part is in no file of the program or this run.
  const loaded = execFileSync(program, ["--call", "pack_key_load", JSON.stringify({ production: production.production.id })],
    { env: { PATH: process.env.PATH, HOME: home, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: "utf8" });
  const identity = JSON.parse(JSON.parse(loaded));
  check(typeof identity.privateJwk?.d === "string" && identity.role === "production-manager", "the signing identity is in the keyring");
  const holding = listAll(home).filter((rel) => {
    try {
      return readFileSync(join(home, rel)).includes(identity.privateJwk.d);
    } catch {
      return false;
    }
  });
  check(holding.length === 0, `no file under the home holds the private key (${holding.join(", ") || "none"})`);

  await screen.getByRole("button", { name: "+ New shoot" }).click();
  await screen.getByLabel("Shoot name").fill("Dunes");
  await screen.getByLabel("From", { exact: true }).fill("2026-03-01");
  await screen.getByLabel("To", { exact: true }).fill("2026-03-02");
  await screen.getByRole("button", { name: "Add the shoot" }).click();
  await screen.getByRole("tab", { name: "Publish" }).click();
  await screen.getByText("Goes to every phone that opens the pack: 2 days, check-ins.").waitFor();
  const packFile = join(home, "Dunes v1.mkpack");
  answers.push(packFile);
  await screen.getByRole("button", { name: "Publish version 1" }).click();
  await screen.getByText("Saved Dunes v1.mkpack.", { exact: false }).waitFor();
  await shot("published");
  const text = readFileSync(packFile, "utf8");
  check(JSON.parse(text).format === "mavikord-pack/1", "the pack file is written");
  const stored = listAll(home).filter((rel) => rel.endsWith("pack.mkpack"));
  check(stored.length === 1 && readFileSync(join(home, stored[0])).toString("utf8") === text, `the pack is stored for its shoot (${stored.join(", ")})`);
  check(listAll(home).some((rel) => rel.endsWith("shoot-current.json")), "the shoot is this computer's current shoot");

  answers.push(packFile);
  await screen.getByRole("button", { name: "Open a pack file…" }).click();
  await screen.getByText("“Dunes” version 1, signed by Ana (Production manager)", { exact: false }).waitFor();
  check(true, "the published pack opens as signed by the production");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main);

// End to end: a crew day in a Locked shoot with a retention rule, through the real program's
// browser bridge in Debian's Chromium. Two members, Ada and Ben: Ada's phone and Ben's write
// their signed hello.json, index.json and files into their own folders of the shared shoot
// folder (tests/support/field_phone.py signs as a phone does), and the Shoot sync panel reads
// them and writes each receipt back; Ada's second phone (fake-phone, with a device key of its
// own) is paired over the link, accepted in the panel and synced. At the end every phone has
// been told exactly what this computer holds from it, by path and SHA-256, and nothing else:
// each received.json in its member's folder and each POST /v1/received the second phone
// recorded, compared with the member copies' state and bytes.
//   node e2e/crew-day.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3-cryptography, dbus-daemon or
// gnome-keyring-daemon is missing.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { check, finishRun, firstPage, launchChromium, listAll, newProductionAndShoot, runFromPalette, serveProgram, skip, waitFor } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";

if (spawnSync("python3", ["-c", "import cryptography"]).status !== 0) skip("python3-cryptography is not installed");
const FIELD_PHONE = resolve(import.meta.dirname, "../../tests/support/field_phone.py");
const fakePhone = resolve(process.argv[2] ?? "", "../../../tests/fakes/fake-phone");
if (!existsSync(fakePhone)) skip(`no fake-phone at ${fakePhone}: build the tests first`);

const { run, privateKeyring, pids } = startKeyringRun({
  limitMs: 180_000, homePrefix: "mavikord-e2e-crewday-", what: "the crew day run",
});
const { program, shotsDir, home, profile, scratchDir } = run;

const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");
const sorted = (map) => JSON.stringify(Object.entries(map).sort(([a], [b]) => (a < b ? -1 : 1)));

/** A phone of the crew app: its P-256 device key, and the signed files it writes into a folder. */
function fieldPhone(keys, deviceId) {
  const pem = join(keys, `${deviceId}.pem`);
  const deviceKey = JSON.parse(execFileSync("python3", [FIELD_PHONE, "key", pem], { encoding: "utf8" })).compressed;
  const signed = (object, out) => {
    const unsigned = join(keys, `${deviceId}-unsigned.json`);
    writeFileSync(unsigned, JSON.stringify(object));
    execFileSync("python3", [FIELD_PHONE, "sign", pem, unsigned, out]);
  };
  return {
    pem, deviceKey, deviceId,
    /** hello.json and index.json of `listed` ({path: the bytes signed}) into `folder`, and `put` ({path: the bytes there}). */
    write(folder, { shootId, memberId, name, device }, listed, put) {
      const ids = { shootId, memberId, deviceId };
      signed({ ...ids, deviceKey, name, device, platform: "android", app: "2.1" }, join(folder, "hello.json"));
      signed({ ...ids, seq: 1, files: Object.entries(listed).map(([path, bytes]) => ({ path, sha256: sha(bytes), enc: false })) },
        join(folder, "index.json"));
      for (const [path, bytes] of Object.entries(put)) {
        mkdirSync(dirname(join(folder, path)), { recursive: true });
        writeFileSync(join(folder, path), bytes);
      }
    },
  };
}

/** {path: sha256} of a receipt's paths; every path named once. */
function toldPaths(receipt, what) {
  const out = {};
  for (const p of receipt.paths ?? []) {
    check(!(p.path in out), `${what} names ${p.path} once`);
    out[p.path] = p.sha256;
  }
  return out;
}

async function main() {
  const bus = await privateKeyring();
  await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_OPENER: "/bin/true" }).then(async (served) => {
    run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
    const { page, pageErrors } = await firstPage(run.browser);
    const answers = [];
    page.on("dialog", (d) => void d.accept(answers.shift() ?? ""));
    const shot = (name) => page.screenshot({ path: join(shotsDir, `crew-day-${name}.png`), fullPage: true });

    // The shoot: two members, Locked with a retention rule, so that phones are told what they may delete.
    const screen = await newProductionAndShoot(page, served.url, () => answers.push(join(home, "Wild Coast.mkproduction")));
    const crewGroup = screen.getByRole("group", { name: "Crew" });
    await crewGroup.getByRole("button", { name: "Add" }).click();
    await screen.getByLabel("Crew 1 Name").fill("Ada");
    await screen.getByLabel("Crew 1 Name").press("Tab");
    await crewGroup.getByRole("button", { name: "Add" }).click();
    await screen.getByLabel("Crew 2 Name").fill("Ben");
    await screen.getByLabel("Crew 2 Name").press("Tab");
    await screen.getByRole("tab", { name: "Security & branding" }).click();
    await screen.getByLabel("Security level").selectOption("locked");
    for (const transport of ["Shared folder (off = no cloud)", "Local-network link"]) {
      const box = screen.getByRole("checkbox", { name: transport, exact: true });
      if (!(await box.isChecked())) await box.check();
    }
    await screen.getByLabel("Retention days").fill("3");
    await screen.getByLabel("Retention days").press("Tab");
    await screen.getByRole("tab", { name: "Publish" }).click();
    answers.push(join(home, "Dunes v1.mkpack"));
    await screen.getByRole("button", { name: "Publish version 1" }).click();
    await screen.getByText("Saved Dunes v1.mkpack.", { exact: false }).waitFor();

    const currentRel = listAll(home).find((rel) => rel.endsWith("shoot-current.json"));
    const current = JSON.parse(readFileSync(join(home, currentRel), "utf8"));
    const ada = current.members.find((m) => m.name === "Ada");
    const ben = current.members.find((m) => m.name === "Ben");
    check(ada && ben && ada.id !== ben.id, "the published shoot names both members");
    const shootId = current.shootId;

    // The shoot key, then the shared folder, made from the panel: a folder for each member.
    const sync = screen.getByRole("region", { name: "Shoot sync" });
    await sync.getByRole("button", { name: "Make the shoot key" }).click();
    await sync.getByRole("button", { name: "Hide the recovery code" }).click();
    const shared = join(home, "Drive", "Dunes");
    answers.push(join(home, "Drive"));
    await sync.getByRole("button", { name: "Choose…" }).click();
    await sync.getByText(`Shared folder: ${shared}`).waitFor();
    await sync.getByRole("button", { name: "Create or refresh the folder" }).click();
    await sync.getByText(`Shoot folder ready at ${shared}`, { exact: false }).waitFor();
    const adaFolder = join(shared, "Crew", "Ada");
    const benFolder = join(shared, "Crew", "Ben");
    check(existsSync(adaFolder) && existsSync(benFolder), "the shoot folder has a folder for Ada and one for Ben");

    // Ada's phone sends a day and two pictures. Ben's phone, which calls him "Benjamin", sends a
    // picture under the same name as one of Ada's, lists one not there yet and one whose bytes
    // aren't what it signed.
    const keys = scratchDir("mavikord-e2e-crewday-keys-");
    const adaPhone = fieldPhone(keys, "ada-pixel");
    const benPhone = fieldPhone(keys, "ben-iphone");
    const adaFiles = { "Photos/IMG_0001.jpg": "Ada's first frame", "Photos/IMG_0002.jpg": "Ada's second frame", "Days/2026-03-01.gpx": "<gpx>Ada's day</gpx>" };
    adaPhone.write(adaFolder, { shootId, memberId: ada.id, name: "Ada", device: "Ada's Pixel" }, adaFiles, adaFiles);
    const benListed = { "Photos/IMG_0001.jpg": "Ben's first frame", "Photos/IMG_0003.jpg": "not there yet", "Photos/IMG_0004.jpg": "what Ben's phone signed" };
    benPhone.write(benFolder, { shootId, memberId: ben.id, name: "Benjamin", device: "Ben's iPhone" }, benListed,
      { "Photos/IMG_0001.jpg": "Ben's first frame", "Photos/IMG_0004.jpg": "something else" });
    // The read's button is back once the receipts are written too.
    const readButton = sync.getByRole("button", { name: "Read the folder now" });
    await readButton.click();
    await sync.getByText("2 member(s) read; 4 new file(s).", { exact: false }).waitFor();
    await waitFor(() => readButton.isEnabled(), "the read's end");
    const receivedAt = (folder) => join(folder, "received.json");
    check(existsSync(receivedAt(adaFolder)) && existsSync(receivedAt(benFolder)), "a receipt in each member's folder");
    await shot("folder-read");

    // Ada's second phone, over the link: a picture of its own, and one under the name of a
    // picture her first phone sent, with other bytes.
    const tablet = fieldPhone(keys, "ada-tablet");
    const tabletShare = scratchDir("mavikord-e2e-crewday-tablet-");
    const tabletFiles = { "Photos/IMG_0001.jpg": "the tablet's own first frame", "Photos/IMG_5001.jpg": "the tablet's picture" };
    tablet.write(tabletShare, { shootId, memberId: ada.id, name: "Ada", device: "Ada's Tablet" }, tabletFiles, tabletFiles);
    const phoneShoot = JSON.stringify({ shootId, memberId: ada.id, level: "locked", hasKey: false, keyVersion: 0, relayId: "" });
    const fake = spawn(fakePhone, ["--device", "Ada's Tablet", "--id", "00aa11bb22cc33ee", "--share", tabletShare,
      "--device-key", tablet.pem, "--shoot", phoneShoot], { stdio: ["pipe", "pipe", "ignore"] });
    pids.push(fake.pid);
    let fakeOut = "";
    fake.stdout.on("data", (d) => (fakeOut += String(d)));
    await waitFor(() => fakeOut.includes("\n"), "the stand-in phone's port");
    const port = fakeOut.split("\n")[0].trim();
    await page.keyboard.press("Escape");
    await screen.waitFor({ state: "detached" });
    await runFromPalette(page, "Get days from a phone");
    const phones = page.getByRole("dialog", { name: "Get days from a phone" });
    await phones.waitFor();
    await phones.getByRole("textbox").first().fill(`127.0.0.1:${port}`);
    await phones.getByRole("button", { name: "Find" }).click();
    await phones.getByLabel("Code").pressSequentially("123456");
    await phones.getByRole("button", { name: "Pair", exact: true }).click();
    await phones.getByText("Ada's Tablet: 4 new or changed file(s) copied", { exact: false }).waitFor();
    const syncButton = phones.getByRole("button", { name: "Sync", exact: true });
    await waitFor(() => syncButton.isEnabled(), "the first sync's end");
    await page.keyboard.press("Escape");
    await phones.waitFor({ state: "detached" });

    // A further phone of Ada's waits for the user; accepted, its next sync takes it in.
    await runFromPalette(page, "Briefing packs for crew");
    await screen.waitFor();
    await sync.getByText("New phone for Ada", { exact: false }).waitFor();
    await sync.getByRole("button", { name: "Accept" }).click();
    await sync.getByText("Ada's Tablet accepted for Ada", { exact: false }).waitFor();
    await page.keyboard.press("Escape");
    await screen.waitFor({ state: "detached" });
    await runFromPalette(page, "Get days from a phone");
    await phones.waitFor();
    await waitFor(() => syncButton.isEnabled(), "the dialog's own sync's end");
    await syncButton.click();
    await phones.getByText("Ada's Tablet: nothing new", { exact: false }).waitFor();
    await waitFor(() => syncButton.isEnabled(), "the sync's end");
    await shot("link-sync");
    await page.keyboard.press("Escape");
    await phones.waitFor({ state: "detached" });

    // The folder read again after the tablet's files arrived: Ada's first phone is told of its own alone.
    await runFromPalette(page, "Briefing packs for crew");
    await screen.waitFor();
    const before = readFileSync(receivedAt(adaFolder), "utf8");
    await readButton.click();
    await sync.getByText("2 member(s) read; 0 new file(s).", { exact: false }).waitFor();
    await waitFor(() => readButton.isEnabled(), "the second read's end");
    check(readFileSync(receivedAt(adaFolder), "utf8") !== before, "Ada's receipt is written again");
    await shot("end");

    fake.stdin.end();
    await waitFor(() => fake.exitCode !== null, "the stand-in phone's end");
    const told = fakeOut.split("\n").filter((l) => l.startsWith("POST /v1/received ")).map((l) => JSON.parse(l.slice("POST /v1/received ".length)));

    // What this computer holds, from the member copies: each path's phone and the bytes' SHA-256
    // in state.json, and the copy's bytes read back.
    const heldFrom = (memberId, deviceId) => {
      const stateRel = listAll(home).find((rel) => rel.endsWith(`field-shoots/${shootId}/${memberId}/state.json`));
      check(stateRel, `the member copy of ${memberId} is kept`);
      const state = JSON.parse(readFileSync(join(home, stateRel), "utf8"));
      const out = {};
      for (const [path, owner] of Object.entries(state.owner ?? {})) {
        if (owner !== deviceId || !(path in (state.received ?? {}))) continue;
        const bytes = readFileSync(join(home, dirname(stateRel), path));
        check(sha(bytes) === state.sha256[path], `the copy of ${path} holds the bytes its state names`);
        out[path] = state.sha256[path];
      }
      return out;
    };
    const shas = (files) => Object.fromEntries(Object.entries(files).map(([p, b]) => [p, sha(b)]));
    const expect = [
      { who: "Ada's Pixel", folder: adaFolder, member: ada.id, phone: adaPhone, held: shas(adaFiles) },
      { who: "Ben's iPhone", folder: benFolder, member: ben.id, phone: benPhone, held: shas({ "Photos/IMG_0001.jpg": "Ben's first frame" }) },
    ];
    for (const { who, folder, member, phone, held } of expect) {
      const holds = heldFrom(member, phone.deviceId);
      check(sorted(holds) === sorted(held), `this computer holds what ${who} sent and nothing it refused (${sorted(holds)})`);
      const receipt = JSON.parse(readFileSync(receivedAt(folder), "utf8"));
      check(receipt.shootId === shootId && receipt.memberId === member && receipt.deviceId === phone.deviceId && receipt.deviceKey === phone.deviceKey,
        `the receipt in ${folder} answers ${who} (${receipt.memberId} ${receipt.deviceId})`);
      const paths = sorted(toldPaths(receipt, `${who}'s receipt`));
      check(paths === sorted(holds), `${who} is told exactly what this computer holds from it (${paths})`);
    }
    const tabletHolds = heldFrom(ada.id, tablet.deviceId);
    check(sorted(tabletHolds) === sorted(shas({ "Photos/IMG_5001.jpg": tabletFiles["Photos/IMG_5001.jpg"] })),
      `this computer holds the tablet's own picture alone (${sorted(tabletHolds)})`);
    check(told.length >= 1, `the tablet was sent a received list (${told.length})`);
    for (const [i, body] of told.entries()) {
      check(body.shootId === shootId && body.memberId === ada.id && body.deviceId === tablet.deviceId, `received list ${i + 1} answers the tablet`);
      const paths = sorted(toldPaths(body, `received list ${i + 1}`));
      check(paths === sorted(tabletHolds), `received list ${i + 1} names exactly what this computer holds from the tablet (${paths})`);
    }
    const adaCopy = join(home, dirname(listAll(home).find((rel) => rel.endsWith(`field-shoots/${shootId}/${ada.id}/state.json`))));
    check(readFileSync(join(adaCopy, "Photos/IMG_0001.jpg"), "utf8") === adaFiles["Photos/IMG_0001.jpg"], "the first phone's picture is kept, not replaced by the tablet's");
    check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
  });
}

finishRun(run, main);

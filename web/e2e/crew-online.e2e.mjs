// End to end: Crew online for a published shoot through the real program's browser bridge in
// Debian's Chromium, against a loopback relay and a crew phone written apart from the page
// (tests/support/crew_peer.py), with a gnome-keyring on a private session bus. The phone's
// profile, check-in and a day sent in two pieces appear after "Read now" and the day lands on
// disk; a notice sent from the page opens on the phone with a valid signature. The shoot folder
// is made and read from the Shoot sync panel; a phone (fake-phone) is paired and synced; its card
// log and a real offload of a loop-device card onto two drives meet on the card board and in the
// wrap report (left out, with a note, without root, loop devices and FUSE).
//   node e2e/crew-online.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3-cryptography, dbus-daemon or
// gnome-keyring-daemon is missing.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { loopDrives, whyNoDrives } from "./drives.mjs";
import { startRelay } from "./fakes/relay.mjs";
import { check, checkCopies, finishRun, firstPage, launchChromium, listAll, makeCard, newProductionAndShoot, ownCardsOnly, runFromPalette, serveProgram, skip, waitFor } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";

if (spawnSync("python3", ["-c", "import cryptography"]).status !== 0) skip("python3-cryptography is not installed");
const PEER = resolve(import.meta.dirname, "../../tests/support/crew_peer.py");
const FIELD_PHONE = resolve(import.meta.dirname, "../../tests/support/field_phone.py");
const fakePhone = resolve(process.argv[2] ?? "", "../../../tests/fakes/fake-phone");
if (!existsSync(fakePhone)) skip(`no fake-phone at ${fakePhone}: build the tests first`);

let relay = null;
let drives = null;
const { run, privateKeyring, pids } = startKeyringRun({
  limitMs: 240_000, homePrefix: "mavikord-e2e-crew-", what: "the crew online run",
  beforeCleanUp: async () => {
    await relay?.close();
    drives?.unmountAll();
  },
});
const { program, shotsDir, home, profile, scratchDir } = run;

// A card and two drives of this run's own labels (exFAT labels hold 11 characters), so that a
// card mounted by anything else is never taken for this one. Without loop devices and FUSE the
// run leaves out the offload and the card board.
const noDrives = whyNoDrives();
const tag = randomBytes(2).toString("hex").toUpperCase().slice(0, 3);
const CARD = `CRCARD${tag}`;
let card = null;
let driveAt = [];
if (!noDrives) {
  drives = loopDrives(home);
  try {
    card = drives.mount(CARD, "128M");
    driveAt = [drives.mount(`CRDRVA${tag}`, "160M"), drives.mount(`CRDRVB${tag}`, "160M")];
  } catch (e) {
    drives.unmountAll();
    drives = null;
    card = null;
    console.log(`# the drives could not be mounted (${String(e.message ?? e).split("\n")[0]})`);
  }
}
const cardFiles = card ? makeCard(card, 3, 1, 2_000_000) : {};
if (card) execFileSync("sync", ["-f", card]);

const peer = (ops) => JSON.parse(execFileSync("python3", [PEER], { input: JSON.stringify(ops), encoding: "utf8" }));

async function main() {
  relay = await startRelay();
  const bus = await privateKeyring();
  const call = (name, args) => JSON.parse(execFileSync(program, ["--call", name, JSON.stringify(args)],
    { env: { PATH: process.env.PATH, HOME: home, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: "utf8" }));
  // The wrap report the page opens goes to an opener that does nothing: there is no desktop here.
  await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_CREW_RELAY: relay.url, MAVIKORD_OPENER: "/bin/true" }).then(async (served) => {
    run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
    const { page, pageErrors } = await firstPage(run.browser);
    const answers = [];
    page.on("dialog", (d) => void d.accept(answers.shift() ?? ""));
    const shot = (name) => page.screenshot({ path: join(shotsDir, `crew-${name}.png`), fullPage: true });

    const screen = await newProductionAndShoot(page, served.url, () => answers.push(join(home, "Wild Coast.mkproduction")));
    await screen.getByRole("group", { name: "Crew" }).getByRole("button", { name: "Add" }).click();
    await screen.getByLabel("Crew 1 Name").fill("Ada");
    await screen.getByLabel("Crew 1 Name").press("Tab");
    await screen.getByRole("tab", { name: "Security & branding" }).click();
    await screen.getByRole("checkbox", { name: "Crew online", exact: true }).click();
    await screen.getByText("Crew online is on.", { exact: false }).waitFor();
    check(relay.shoots.size === 1, "switching Crew online on makes the shoot on the relay");
    await screen.getByRole("tab", { name: "Publish" }).click();
    answers.push(join(home, "Dunes v1.mkpack"));
    await screen.getByRole("button", { name: "Publish version 1" }).click();
    await screen.getByText("Saved Dunes v1.mkpack.", { exact: false }).waitFor();

    const currentRel = listAll(home).find((rel) => rel.endsWith("shoot-current.json"));
    const current = JSON.parse(readFileSync(join(home, currentRel), "utf8"));
    const member = current.members.find((m) => m.name === "Ada");
    check(current.relay?.relayId && member, "the published shoot names the relay and the crew member");
    const secret = JSON.parse(call("crew_relay_load", { shootId: current.shootId }));
    check(!("K" in current.relay) && typeof secret.K === "string" && typeof secret.owner === "string", "the crew key is in the keyring, not in the shoot summary");

    // The phone joins: its profile, a call for help and a day in two pieces.
    const dir = scratchDir("mavikord-e2e-peer-");
    const gpx = (lon) => `<?xml version="1.0"?><gpx version="1.1" creator="Field"><trk><trkseg><trkpt lat="1" lon="${lon}"><time>2026-03-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>`;
    const whole = gpx(2);
    const half = Math.floor(whole.length / 2);
    const item = (kind, id, body) => ({ v: 1, kind, id, from: member.id, at: "2026-03-01T12:00:00Z", body });
    const [d, prof, help, p1, p2] = peer([
      { op: "derive", K: secret.K },
      { op: "profile", K: secret.K, member: member.id, name: "Ada", role: "camera", signPem: join(dir, "sign.pem"), boxPem: join(dir, "box.pem") },
      { op: "seal", K: secret.K, item: item("checkIn", "c1", { kind: "help", lat: -22.5, lon: 15.1, note: "Stuck in sand" }), signPem: join(dir, "sign.pem") },
      { op: "seal", K: secret.K, item: item("day", "2026-03-01", { day: "2026-03-01", gpx: whole.slice(0, half), rev: "1", parts: 2, part: 1 }) },
      { op: "seal", K: secret.K, item: item("day", "2026-03-01#2", { day: "2026-03-01", gpx: whole.slice(half), rev: "1", parts: 2, part: 2 }) },
    ]);
    const put = (items) => fetch(`${relay.url}/v1/items`, { method: "PUT", headers: { "Content-Type": "application/json", Authorization: `Bearer ${d.writeToken}`, "X-Relay": d.relayId },
      body: JSON.stringify({ items }) });
    await put([prof, help, p2, p1].map(({ id, data }) => ({ id, data })));

    const crew = screen.getByRole("region", { name: "Crew online" });
    await crew.getByRole("button", { name: "Read now" }).click();
    await crew.getByText("Ada needs help at -22.5000, 15.1000.", { exact: false }).waitFor();
    await crew.getByText("Ada joined the crew online (camera).").waitFor();
    // A read of the panel's own (on focus, say) may take the items before Read now does, which
    // then finds nothing new: the day on disk is what tells that it arrived.
    const dayOnDisk = () => listAll(home).filter((rel) => rel.endsWith("2026-03-01.gpx"));
    await waitFor(() => dayOnDisk().length > 0, "the day's arrival on disk");
    const days = dayOnDisk();
    check(days.length === 1 && readFileSync(join(home, days[0]), "utf8") === whole, `the day sent in two pieces is on disk whole (${days.join(", ")})`);
    await shot("read");

    await crew.getByLabel("Notice to the crew").fill("Regroup at the vehicles by 16:00");
    await crew.getByRole("button", { name: "Send a notice" }).click();
    await crew.getByText("Notice sent to the crew online", { exact: false }).waitFor();
    const rows = await (await fetch(`${relay.url}/v1/items?since=0`, { headers: { Authorization: `Bearer ${d.readToken}`, "X-Relay": d.relayId } })).json();
    const identity = JSON.parse(call("pack_key_load", { production: current.productionId }));
    const opened = peer(rows.items.filter((r) => r.data).map((r) => ({ op: "open", K: secret.K, id: r.id, data: r.data, verifyKey: identity.publicKey })));
    const notice = opened.find((o) => o.item.kind === "notice");
    check(notice?.item.body.text === "Regroup at the vehicles by 16:00" && notice.sigOk === true, "the phone opens the page's notice and its signature checks");
    const base = opened.find((o) => o.item.kind === "profile" && o.item.from === "base");
    check(base?.sigOk === true && base.item.body.signKey === identity.publicKey, "the Base profile is signed by the production's own key");
    await shot("notice");

    // The shared shoot folder, made from the Shoot sync panel; Ada's phone fills her member
    // folder as the app does (signed hello and index, a day), and reading the folder takes it in.
    const sync = screen.getByRole("region", { name: "Shoot sync" });
    const shared = join(home, "Drive", "Dunes");
    answers.push(join(home, "Drive"));
    await sync.getByRole("button", { name: "Choose…" }).click();
    await sync.getByText(`Shared folder: ${shared}`).waitFor();
    await sync.getByRole("button", { name: "Create or refresh the folder" }).click();
    await sync.getByText(`Shoot folder ready at ${shared}`, { exact: false }).waitFor();
    const made = JSON.parse(readFileSync(join(shared, "shoot.json"), "utf8"));
    check(made.shootId === current.shootId && statSync(join(shared, "Crew", "Ada")).isDirectory(),
      "the shoot folder holds shoot.json for this shoot and a folder for Ada");
    await sync.getByRole("button", { name: "Read the folder now" }).click();
    await sync.getByText("Nobody has connected to the shoot folder yet.").waitFor();

    const phoneKey = join(dir, "device.pem");
    const signed = (object, out) => {
      writeFileSync(join(dir, "unsigned.json"), JSON.stringify(object));
      execFileSync("python3", [FIELD_PHONE, "sign", phoneKey, join(dir, "unsigned.json"), out]);
    };
    const deviceKey = JSON.parse(execFileSync("python3", [FIELD_PHONE, "key", phoneKey], { encoding: "utf8" })).compressed;
    const adaFolder = join(shared, "Crew", "Ada");
    const folderDay = gpx(3);
    mkdirSync(join(adaFolder, "Days"));
    writeFileSync(join(adaFolder, "Days", "2026-03-02.gpx"), folderDay);
    const ids = { shootId: current.shootId, memberId: member.id, deviceId: "pixel-1" };
    signed({ ...ids, deviceKey, name: "Ada", device: "Ada's Pixel", platform: "android", app: "2.1" }, join(adaFolder, "hello.json"));
    signed({ ...ids, seq: 1, files: [{ path: "Days/2026-03-02.gpx", sha256: createHash("sha256").update(folderDay).digest("hex"), enc: false }] },
      join(adaFolder, "index.json"));
    await sync.getByRole("button", { name: "Read the folder now" }).click();
    await sync.getByText("1 member(s) read; 1 new file(s).", { exact: false }).waitFor();
    const taken = listAll(home).filter((rel) => rel.endsWith("2026-03-02.gpx") && !rel.startsWith("Drive/"));
    check(taken.length === 1 && readFileSync(join(home, taken[0]), "utf8") === folderDay, `Ada's day from the shoot folder is taken in (${taken.join(", ")})`);
    await shot("shoot-folder");
    rmSync(dir, { recursive: true, force: true });

    // A phone on the network, found by its typed address, paired by its code and synced: the
    // day it shares is copied to this computer.
    const phoneFiles = scratchDir("mavikord-e2e-phone-");
    const phoneDay = gpx(4);
    mkdirSync(join(phoneFiles, "Days"));
    writeFileSync(join(phoneFiles, "Days", "2026-03-01.gpx"), phoneDay);
    // Today's day carries the camera team's card log: this run's card handed to the DIT, and
    // another card formatted though nobody copied it here.
    const today = new Date().toISOString().slice(0, 10);
    const logged = (id, label, state, who, ago) => `<wpt lat="-22.5" lon="15.1"><time>${new Date(Date.now() - ago).toISOString()}</time>`
      + `<type>mavikord-log:card</type><extensions><mk:custody><mk:id>${id}</mk:id><mk:label>${label}</mk:label><mk:state>${state}</mk:state>`
      + `<mk:camera>FX6</mk:camera><mk:who>${who}</mk:who></mk:custody></extensions></wpt>`;
    writeFileSync(join(phoneFiles, "Days", `${today}.gpx`), `<?xml version="1.0"?><gpx version="1.1" creator="Field" xmlns="http://www.topografix.com/GPX/1/1" xmlns:mk="urn:x-mk">`
      + logged("k1", CARD, "full", "Ada", 3 * 3600_000) + logged("k1", CARD, "withDIT", "Ana", 2 * 3600_000)
      + logged("k2", "B002", "formatted", "Ada", 3600_000) + "</gpx>");
    const fake = spawn(fakePhone, ["--device", "Ada's Pixel", "--id", "00aa11bb22cc33dd", "--share", phoneFiles], { stdio: ["pipe", "pipe", "ignore"] });
    pids.push(fake.pid);
    const port = await new Promise((done) => fake.stdout.once("data", (d) => done(String(d).trim().split("\n")[0])));
    await page.keyboard.press("Escape");
    await runFromPalette(page, "Get days from a phone");
    const phones = page.getByRole("dialog", { name: "Get days from a phone" });
    await phones.waitFor();
    await phones.getByRole("textbox").first().fill(`127.0.0.1:${port}`);
    await phones.getByRole("button", { name: "Find" }).click();
    const codeBox = phones.getByLabel("Code");
    await codeBox.pressSequentially("12a3456");
    check((await codeBox.inputValue()) === "123456", "the code box keeps six digits of 12a3456");
    await phones.getByRole("button", { name: "Pair", exact: true }).click();
    await phones.getByText("Ada's Pixel", { exact: false }).first().waitFor();
    await phones.getByRole("button", { name: "Forget" }).waitFor();
    await phones.getByText("Ada's Pixel: 2 new or changed file(s) copied", { exact: false }).waitFor();
    await shot("phone");
    check(true, "the phone is paired from the dialog, listed and synced");
    const synced = listAll(home).filter((rel) => rel.endsWith("2026-03-01.gpx") && readFileSync(join(home, rel), "utf8") === phoneDay);
    check(synced.length === 1, `the phone's day is on this computer (${synced.join(", ")})`);
    await phones.getByRole("button", { name: "Sync", exact: true }).click();
    await phones.getByText("Ada's Pixel: nothing new", { exact: false }).waitFor();
    rmSync(phoneFiles, { recursive: true, force: true });
    // The dialog stays while a sync still reads the phones back; its Sync button says when it's done.
    const syncButton = phones.getByRole("button", { name: "Sync", exact: true });
    await waitFor(() => syncButton.isEnabled(), "the sync's end");
    await page.keyboard.press("Escape");
    await phones.waitFor({ state: "detached" });

    if (drives && card) await offloadAndWrap(page, served, screen, answers, shot);
    else console.log(`# the card board after a real offload is not run here: ${noDrives ?? "the drives could not be mounted"}`);
    check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
  });
}

/**
 * The card the phone logged, offloaded for real onto both drives to Safe to format: its chip
 * names the crew's log, the card board shows it verified here and the other card formatted
 * without a copy, and the wrap report says the same.
 */
async function offloadAndWrap(page, served, packs, answers, shot) {
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  const screen = page.getByRole("dialog", { name: "Offload" });
  await screen.waitFor();
  const source = screen.getByRole("listitem", { name: CARD });
  await source.getByText(/4 files · /).waitFor();
  const own = ownCardsOnly(page, screen, served, home);
  await own.keep();
  await source.getByText(`Field: ${CARD} · With the DIT · Ana`).waitFor();
  check(true, "the card's chip names the crew's log of it");
  const roll = (await source.locator(".roll code").textContent()).trim();
  for (const at of driveAt) {
    const label = at.split("/").pop();
    await screen.locator(".tile", { hasText: label }).getByRole("button", { name: "Destination" }).click();
    await screen.locator(".dest", { hasText: label }).waitFor();
  }
  await page.waitForFunction(() => document.querySelectorAll(".offload .dest .ok, .offload .dest .problem").length >= 2);
  await own.keep();
  await shot("card-chip");
  await own.copy();
  const entry = screen.locator(".queue-card", { hasText: CARD });
  await entry.locator(".status", { hasText: /^Safe to format$|Verified: read the warnings/ }).waitFor({ timeout: 120_000 });
  if ((await entry.locator(".status").textContent()).startsWith("Verified: read the warnings")) {
    await entry.getByRole("button", { name: "Details" }).click();
    await entry.getByLabel("I've read these").check();
    await entry.locator(".status", { hasText: /^Safe to format$/ }).waitFor();
  }
  checkCopies(card, cardFiles, roll, driveAt);
  own.stop();
  check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);

  await screen.getByRole("button", { name: /^Cards \(\d+\)$/ }).click();
  const board = screen.getByRole("region", { name: "Cards: where's each one?" });
  const row = (label) => board.locator("tr", { has: page.locator("td.mono", { hasText: new RegExp(`^${label}$`) }) });
  await row(CARD).getByText(`Verified: ${roll}`).waitFor();
  const verified = await row(CARD).textContent();
  // Logged by the phone's own person (the fake phone's owner is Anna).
  const cells = await row(CARD).locator("td").allTextContents();
  check(cells[2].includes("With the DIT") && cells[3] === "Ana" && cells[5] === "Anna", `the board shows the card verified here, as the phone logged it (${cells.join(" | ")})`);
  const never = row("B002");
  await never.getByText("Formatted, never verified on this computer").waitFor();
  // Marked in a colour of its own, not only by its words.
  const hereColour = (tr) => getComputedStyle(tr.querySelector("td:last-child")).color;
  const marked = await never.evaluate(hereColour);
  check(marked !== (await row(CARD).evaluate(hereColour)), `the card formatted without a copy stands out on the board (${marked})`);
  await board.scrollIntoViewIfNeeded();
  await shot("card-board");
  await page.keyboard.press("Escape");
  await screen.waitFor({ state: "detached" });

  await runFromPalette(page, "Briefing packs for crew");
  await packs.waitFor();
  const wrapPath = join(home, "Dunes wrap report.html");
  answers.push(wrapPath);
  await packs.getByRole("region", { name: "Shoot sync" }).getByRole("button", { name: "Wrap report…" }).click();
  await packs.getByText("Dunes wrap report.html", { exact: false }).first().waitFor();
  const html = readFileSync(wrapPath, "utf8");
  check(html.includes("Check: B002 was marked formatted on a phone without a verified copy on this computer."),
    "the wrap report names the card formatted without a copy");
  check(html.includes(`${roll} (`) && html.includes(`${Object.keys(cardFiles).length} files`), "the wrap report shows the offloaded card verified here");
  const report = await run.browser.newPage();
  await report.setContent(html);
  await report.getByRole("heading", { name: "Cards" }).scrollIntoViewIfNeeded();
  await report.screenshot({ path: join(shotsDir, "crew-wrap-report.png"), fullPage: true });
  await report.close();
}

finishRun(run, main);

// End to end: Crew online for a published shoot through the real program's browser bridge in
// Debian's Chromium, against a loopback relay and a crew phone written apart from the page
// (tests/support/crew_peer.py), with a gnome-keyring on a private session bus. The phone's
// profile, check-in and a day sent in two pieces appear after "Read now" and the day lands on
// disk; a notice sent from the page opens on the phone with a valid signature.
//   node e2e/crew-online.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3-cryptography, dbus-daemon or
// gnome-keyring-daemon is missing.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startRelay } from "./fakes/relay.mjs";
import { check, finishRun, firstPage, launchChromium, listAll, openPage, runFromPalette, serveProgram, skip } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";

if (spawnSync("python3", ["-c", "import cryptography"]).status !== 0) skip("python3-cryptography is not installed");
const PEER = resolve(import.meta.dirname, "../../tests/support/crew_peer.py");
const fakePhone = resolve(process.argv[2] ?? "", "../../../tests/fakes/fake-phone");
if (!existsSync(fakePhone)) skip(`fake-phone is not built (${fakePhone})`);

let relay = null;
const { run, privateKeyring, pids } = startKeyringRun({
  limitMs: 150_000, homePrefix: "mavikord-e2e-crew-", what: "the crew online run",
  beforeCleanUp: async () => { await relay?.close(); },
});
const { program, shotsDir, home, profile } = run;

const peer = (ops) => JSON.parse(execFileSync("python3", [PEER], { input: JSON.stringify(ops), encoding: "utf8" }));

async function main() {
  relay = await startRelay();
  const bus = await privateKeyring();
  const call = (name, args) => JSON.parse(execFileSync(program, ["--call", name, JSON.stringify(args)],
    { env: { PATH: process.env.PATH, HOME: home, DBUS_SESSION_BUS_ADDRESS: bus }, encoding: "utf8" }));
  await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_CREW_RELAY: relay.url }).then(async (served) => {
    run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
    const { page, pageErrors } = await firstPage(run.browser);
    const answers = [];
    page.on("dialog", (d) => void d.accept(answers.shift() ?? ""));
    const shot = (name) => page.screenshot({ path: join(shotsDir, `crew-${name}.png`), fullPage: true });

    await openPage(page, served.url);
    await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
    await runFromPalette(page, "Briefing packs for crew");
    const screen = page.getByRole("dialog", { name: "Briefing packs" });
    await screen.waitFor();
    answers.push(join(home, "Wild Coast.mkproduction"));
    await screen.getByLabel("Production", { exact: true }).fill("Wild Coast");
    await screen.getByLabel("Company", { exact: true }).fill("Querbalt");
    await screen.getByLabel("Your name", { exact: true }).fill("Ana");
    await screen.getByRole("button", { name: "Set up" }).click();
    await screen.getByRole("button", { name: "Saved" }).waitFor();
    await screen.getByRole("button", { name: "+ New shoot" }).click();
    await screen.getByLabel("Shoot name").fill("Dunes");
    await screen.getByLabel("From", { exact: true }).fill("2026-03-01");
    await screen.getByLabel("To", { exact: true }).fill("2026-03-02");
    await screen.getByRole("button", { name: "Add the shoot" }).click();
    await screen.getByRole("tab", { name: "People & places" }).click();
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
    const dir = mkdtempSync(join(tmpdir(), "mavikord-e2e-peer-"));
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
    await crew.getByText("day(s).", { exact: false }).waitFor();
    const days = listAll(home).filter((rel) => rel.endsWith("2026-03-01.gpx"));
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
    rmSync(dir, { recursive: true, force: true });

    // A phone on the network, found by its typed address and paired by its code.
    const fake = spawn(fakePhone, ["--device", "Ada's Pixel", "--id", "00aa11bb22cc33dd"], { stdio: ["pipe", "pipe", "ignore"] });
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
    await shot("phone");
    check(true, "the phone is paired from the dialog and listed");
    check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
  });
}

finishRun(run, main);

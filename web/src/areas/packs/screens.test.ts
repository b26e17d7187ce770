// The pack screens' own rules: local emergency numbers, a new shoot, the checks before
// publishing, what goes out, the current shoot other screens read, and who has seen what.
import { describe, expect, it } from "vitest";
import { currentShootSummary, namingContext, normaliseOffloadRules } from "./context";
import { checkLocalNumbers, countryNote, EMERGENCY_NUMBERS, normaliseNumber, WITHOUT_NUMBERS } from "./emergency";
import { productionDefaults } from "./production";
import { openedText } from "./PacksScreen";
import { receiptRows } from "./tabs/ReceiptsTab";
import { crewFromJob, dayList, goesOut, guessRole, newShoot, newShootId, shootTexts, worthALook, type ShootEntry } from "./shoot";
import type { Roster } from "./roster";

const CHECKED = "2026-10-26";
const KE_FLAG = `Not in Field’s list for KE (checked ${CHECKED}). Check it before the shoot.`;

describe("local emergency numbers", () => {
  it.each<[string, string, string, boolean]>([
    ["Police", "0999", "KE", false],
    ["Police", "+254 999", "KE", false],
    ["Ambulance", "00254 112", "KE", false],
    ["Kenya Red Cross", "1199", "ke", false],
    ["Police post", "0722 000 000", "KE", true],
    ["AMREF flying doctors", "+254 20 699 2000", "KE", true],
    ["The lodge", "0722 000 000", "KE", false], // not claiming to be an emergency service
    ["Police", "0722 000 000", "XQ", false], // no entry: nothing can be checked
    ["Mountain rescue", "112", "GB", false],
  ])("%s %s in %s flagged: %s", (name, number, country, flagged) => {
    const out = checkLocalNumbers([{ name, number }], country);
    expect(out.length > 0).toBe(flagged);
    if (flagged) expect(out[0]!.message).toBe(KE_FLAG);
  });

  it("drops the country's code only when it is written as one", () => {
    expect(normaliseNumber("+254 999", "254")).toBe("999");
    expect(normaliseNumber("254999", "254")).toBe("254999");
    expect(normaliseNumber("00254-0999", "254")).toBe("999");
    expect(countryNote("XQ")).toBe("Field has no country pack for this country yet, so numbers typed here can't be checked.");
    expect(countryNote("KE")).toContain(`(checked ${CHECKED})`);
  });
});

// Every ISO 3166-1 two-letter code (249 of them).
const ISO_CODES = `AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ
  CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR
  GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP
  KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT
  MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW
  SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG
  UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW`.split(/\s+/);
const LEFT_OUT = ["AQ", "BQ", "BV", "CC", "CX", "GF", "GI", "GP", "HM", "IO", "MQ", "RE", "SJ", "TK", "UM", "YT"];

const LEADING = ["KE", "TZ", "UG", "RW", "ZA", "BW", "NA", "ZM", "ZW", "MZ", "ET", "MG"];

describe("the emergency numbers table", () => {
  const keys = Object.keys(EMERGENCY_NUMBERS);

  it("keys every code a country pack may have, the leading countries first, then alphabetically", () => {
    const allowed = [...ISO_CODES.filter((c) => !LEFT_OUT.includes(c)), "XK"];
    expect(ISO_CODES).toHaveLength(249);
    expect(keys.length + WITHOUT_NUMBERS.length).toBe(234);
    expect([...keys, ...WITHOUT_NUMBERS].sort()).toEqual(allowed.sort());
    expect(keys.slice(0, 12)).toEqual(LEADING);
    expect(keys.slice(12)).toEqual([...keys.slice(12)].sort());
    expect(keys.filter((k) => LEFT_OUT.includes(k))).toEqual([]);
    expect(keys).toContain("XK");
    // The European number reaches every EU and EEA state.
    const europe = "AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT NL PL PT RO SK SI ES SE IS LI NO".split(" ");
    expect(europe.filter((c) => !EMERGENCY_NUMBERS[c]?.numbers.some((n) => n.numbers.includes("112")))).toEqual([]);
  });

  it("says where every number comes from and when it was checked", () => {
    for (const [code, entry] of Object.entries(EMERGENCY_NUMBERS)) {
      expect([code, entry.checked]).toEqual([code, CHECKED]);
      expect([code, entry.dialCode]).toEqual([code, expect.stringMatching(/^[1-9]\d{0,2}$/)]);
      for (const n of entry.numbers) {
        expect([code, n.name, n.source.trim().length > 0, n.numbers.length > 0]).toEqual([code, n.name, true, true]);
        expect(n.numbers.every((x) => /^\d+$/.test(x))).toBe(true);
      }
    }
  });

  it.each<[string, string, string, string | null]>([
    ["Police", "112", "FR", null],
    ["Ambulance", "+33 112", "FR", null],
    ["Police", "17", "FR", null],
    ["Police", "1717", "FR", `Not in Field’s list for FR (checked ${CHECKED}). Check it before the shoot.`],
    ["Fire", "0119", "JP", null],
    ["Police", "911", "CN", `Not in Field’s list for CN (checked ${CHECKED}). Check it before the shoot.`],
    ["Police", "+1 911", "PR", null],
    ["Ambulance", "001 911", "US", null],
    ["Police", "0112", "TZ", null],
    ["Police", "999", "UG", null],
    ["Police", "118", "TZ", `Not in Field’s list for TZ (checked ${CHECKED}). Check it before the shoot.`],
    ["Police", "192", "XK", null],
    ["Police", "0118", "RE", null], // never has one
    ["Police", "0118", "GQ", null], // the library knows none: nothing to check against
  ])("checks %s %s in %s against the table", (name, number, country, message) => {
    expect(checkLocalNumbers([{ name, number }], country).map((f) => f.message)).toEqual(message ? [message] : []);
  });

  it("says so when a country has no pack", () => {
    for (const code of ["RE", "XQ"]) {
      expect(countryNote(code)).toBe("Field has no country pack for this country yet, so numbers typed here can't be checked.");
    }
    expect(countryNote("tz")).toContain(`(checked ${CHECKED})`);
    expect(countryNote("no")).toContain(`(checked ${CHECKED})`);
  });
});

describe("a new shoot", () => {
  const production = { id: "prod-1", name: "Wild Coast" };
  it("copies the production's defaults, makes a day per date and an id for the phones", () => {
    const defaults = productionDefaults();
    const e = newShoot(production, defaults, { name: "Dunes & Coast!", from: "2026-03-01", to: "2026-03-03", timeZone: "Africa/Nairobi" },
      new Date("2026-01-05T00:00:00Z"));
    expect(e.draft).toMatchObject({ kind: "shoot", title: "Dunes & Coast!", production, security: { level: "open" },
      shoot: { from: "2026-03-01", to: "2026-03-03", timeZone: "Africa/Nairobi" } });
    expect((e.draft.days as { date: string }[]).map((d) => d.date)).toEqual(["2026-03-01", "2026-03-02", "2026-03-03"]);
    expect((e.draft.sync as { shootId: string }).shootId).toMatch(/^sh-2026-dunes-coast-[0-9a-f]{4}$/);
    expect(e.draft.id).toMatch(/^shoot-[0-9a-z]+-[0-9a-z]{6}$/);
    // A copy: editing the shoot never changes the production's defaults.
    (e.draft.comms as { ladder: unknown[] }).ladder.length = 0;
    expect(defaults.comms.ladder).toHaveLength(3);
    expect(() => newShoot(production, defaults, { name: "x", from: "2026-03-02", to: "2026-03-01", timeZone: "UTC" }))
      .toThrow(shootTexts.endsBeforeStart);
  });

  it("names shoot ids and days within their limits", () => {
    expect(newShootId("", "", new Date("2027-06-01T00:00:00Z"))).toMatch(/^sh-2027-shoot-[0-9a-f]{4}$/);
    expect(newShootId("A very long shoot name that goes on and on", "2026-01-01")).toMatch(/^sh-2026-a-very-long-shoot-name-t-[0-9a-f]{4}$/);
    expect(dayList("2026-01-01", "2026-12-31")).toHaveLength(120);
    expect(dayList("", "2026-01-01")).toEqual([]);
  });

  it.each([["Drone op", "dronePilot"], ["Sound", "soundRecordist"], ["Stills", "stills"], ["DP", "cinematographer"],
    ["Camera assistant", "cinematographer"], ["2nd assistant", "cameraAssistant"], ["Driver", "cinematographer"]])(
    "guesses %s as %s", (text, role) => expect(guessRole(text)).toBe(role));

  it("takes from the job's crew only the names the pack doesn't list yet", () => {
    const members = [{ id: "m-00000001", name: "Ana", role: "producer", email: "ana@example.org" }];
    const jobCrew = [{ name: " ana ", role: "Sound" }, { name: "Ben", role: "Drone pilot" }, { name: "", role: "Stills" },
      { name: "BEN", role: "Sound" }, { name: "Cleo", role: "Stills and video" }];
    const added = crewFromJob(members, jobCrew);
    expect(added.map((m) => [m.name, m.role, m.email])).toEqual([["Ben", "dronePilot", ""], ["Cleo", "stills", ""]]);
    expect(added.every((m) => /^m-[0-9a-f]{8}$/.test(m.id as string))).toBe(true);
    expect(crewFromJob([...members, ...added], jobCrew)).toEqual([]);
  });
});

describe("before publishing", () => {
  const here = { attached: new Set(["aa"]), sentBefore: new Set(["bb"]) };
  const good = {
    shoot: { from: "2026-03-01", to: "2026-03-05" }, days: [{ date: "2026-03-01" }], hospitals: [{ name: "H" }], contacts: [{ name: "C" }],
    permits: [], documents: [], emergency: { country: "KE", localNumbers: [{ name: "Police", number: "999" }] },
  };
  it.each<[string, Record<string, unknown>, string[]]>([
    ["a complete draft", {}, []],
    ["no dates", { shoot: { from: "", to: "" } }, [shootTexts.noDates]],
    ["a day outside", { days: [{ date: "2026-03-09" }] }, ["2026-03-09 is outside the shoot's dates (2026-03-01 to 2026-03-05)."]],
    ["a wrong police number", { emergency: { country: "KE", localNumbers: [{ name: "Police", number: "0700 1" }] } }, [`Police 0700 1: ${KE_FLAG}`]],
    ["no hospital or contacts", { hospitals: [], contacts: [] }, [shootTexts.noHospital, shootTexts.noContacts]],
    ["a permit that ends early", { permits: [{ title: "Park", validFrom: "2026-01-01", validTo: "2026-03-04" }] }, ["Park runs out on 2026-03-04, before the shoot ends."]],
    ["a permit not yet in", { permits: [{ title: "Drone", leadDays: 30, validFrom: "" }] }, ["Drone needs 30 days and isn't in yet."]],
    ["a permit with time left", { permits: [{ title: "Drone", leadDays: 10, validFrom: "" }] }, []],
    ["documents", { documents: [{ title: "Risk", file: "cc" }, { title: "Call", file: "bb", status: "signed", signedBy: [] }, { title: "Map", file: "aa" }] },
      ["The file for Risk isn't on this computer.", "Call is marked signed but says nobody signed it."]],
  ])("%s", (_what, over, expected) => {
    expect(worthALook({ ...good, ...over }, here, new Date("2026-02-10T00:00:00Z"))).toEqual(expected);
  });

  it("says what goes out, or that nothing would", () => {
    expect(goesOut({ title: "x" })).toBe(shootTexts.empty);
    expect(goesOut({ members: [{}, {}], days: [{}], hospitals: [{}], comms: { checkIn: "19:00" }, risk: { hazards: [{}] },
      naming: {}, branding: { company: " Q " } })).toBe(
      "Goes to every phone that opens the pack: 2 crew members, 1 day, check-ins, 1 hospital, the risk assessment, card naming and copy rules, your company's name and logo.");
  });
});

describe("the current shoot for other screens", () => {
  const roster = { production: { id: "prod-1", name: "Wild Coast", company: "Q" }, version: 2, owner: { key: "OWNERKEY" } } as unknown as Roster;
  const pack = {
    title: "Dunes", version: 3, issued: "2026-03-01T10:00:00Z", shoot: { name: "", number: "7", from: "2026-03-01", to: "2026-03-02", timeZone: "Africa/Nairobi" },
    sync: { shootId: "sh-2026-dunes-ab12", folder: "Dunes", folderProvider: "google" }, members: [{ id: "m-1", name: "Ana", role: "stills", email: "" }],
    security: { level: "locked" }, relay: { url: "https://relay", relayId: "r".repeat(22), K: "k".repeat(43) },
    naming: { template: "{camera}{counter:3}", episode: " E01 " }, offload: { copies: 9, algorithm: "MD5", fullVerify: false },
    branding: { company: " Q ", logo: "data:text/plain;base64,AA==" },
  };

  it("summarises a published pack without its relay key and with its owner's key", () => {
    const s = currentShootSummary(pack, roster, "ABCD EFGH", "Wild Coast – Dunes v3");
    expect(s).toMatchObject({ shootId: "sh-2026-dunes-ab12", name: "Dunes", production: "Wild Coast", productionId: "prod-1", keyVersion: 1,
      relay: { url: "https://relay", relayId: "r".repeat(22) }, ownerFingerprint: "ABCD EFGH", ownerKey: "OWNERKEY", version: 3,
      branding: { company: "Q" }, security: { level: "locked", retentionDays: 14 } });
    expect(JSON.stringify(s)).not.toContain("k".repeat(43));
  });

  it("gives the Offload screen the pack's convention and rules, or the default", () => {
    const c = namingContext(pack);
    expect(c).toMatchObject({ from: "the production pack", governs: true, production: null,
      shoot: { id: "sh-2026-dunes-ab12", number: 7, episode: "E01", timeZone: "Africa/Nairobi" },
      rules: { copies: 2, algorithm: "md5", fullVerify: false, tool: "" } });
    expect(c.convention.template).toBe("{camera}{counter:3}");
    const plain = namingContext({ shoot: { name: "Dunes" } });
    expect(plain).toMatchObject({ from: "Mavikord's default (the production pack has no naming convention)", governs: false });
    expect(namingContext(null)).toMatchObject({ from: "Mavikord's default (no production pack)", shoot: { id: "local" }, rules: null });
    expect(normaliseOffloadRules({ copies: 4, algorithm: "xxh128" })).toEqual({ tool: "", copies: 4, fullVerify: true, algorithm: "xxh128" });
  });
});

describe("who has seen it", () => {
  it("lists per published pack who has the latest and who only an older one", () => {
    const entry = {
      draft: { id: "shoot-1", title: "Dunes" }, history: [{ version: 1 }, { version: 2 }], files: {},
      personal: [{ id: "shoot-1-p-ana-x1", person: "Ana", travel: [], documents: [], files: {}, history: [{ version: 1 }] }],
      receipts: [{ pack: "shoot-1", version: 1, name: "Ben", time: "" }, { pack: "shoot-1", version: 2, name: "ben", time: "" },
        { pack: "shoot-1", version: 1, name: "Cy", time: "" }, { pack: "shoot-1-p-ana-x1", version: 1, name: "Ana", time: "" }],
    } as ShootEntry;
    expect(receiptRows(entry)).toEqual([
      { pack: "Dunes", latest: 2, seen: ["ben"], older: ["Cy (v1)"] },
      { pack: "Ana", latest: 1, seen: ["Ana"], older: [] },
    ]);
  });

  it("words an opened pack by who signed it, or by the check it failed", () => {
    expect(openedText({ ok: false, code: "packSignature", reason: "changed" })).toBe("changed");
    expect(openedText({ ok: true, pack: { title: "Dunes", version: 2 }, signer: { name: "Ben", role: "coordinator", key: "", added: "" },
      fingerprint: "ABCD EFGH" } as never)).toBe("“Dunes” version 2, signed by Ben (Coordinator). Production key: ABCD EFGH.");
  });
});

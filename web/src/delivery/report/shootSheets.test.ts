// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { normaliseSecurity } from "../../areas/packs/security";
import { securitySheetHtml, wrapReportHtml, type ShootSheetInput, type WrapInput } from "./shootSheets";

const sheet = (over: Partial<ShootSheetInput> = {}): ShootSheetInput => ({
  shootId: "S1", name: "Amboseli 3", production: "Herds", from: "2026-12-01", to: "2026-12-09", folderProvider: "google", folder: "Shoots/A3",
  members: [{ name: "Ada", role: "camera", id: "m1" }], security: normaliseSecurity(undefined), ownerFingerprint: "ABCD EFGH", branding: null,
  relay: null, ...over,
});
const doc = (html: string) => new DOMParser().parseFromString(html, "text/html");
const section = (d: Document, h2: string) => {
  const head = [...d.querySelectorAll("h2")].find((h) => h.textContent === h2)!;
  const out: Element[] = [];
  for (let e = head.nextElementSibling; e && e.tagName !== "H2"; e = e.nextElementSibling) out.push(e);
  return out;
};
const controls = (d: Document) => [...section(d, "Controls and who enforces them")[0].querySelectorAll("tbody tr")].map((r) => r.querySelector("td")!.textContent);

describe("security sheet", () => {
  it.each([
    ["open", undefined, 5],
    ["needToKnow", undefined, 9],
    ["locked", undefined, 14],
    ["locked", { retentionDays: null }, 13],
    ["locked", { photos: true, screenshots: true }, 12],
  ])("has the control rows of level %s with %o", (level, over, n) => {
    const d = doc(securitySheetHtml(sheet({ security: normaliseSecurity({ level, ...over }) })));
    const rows = controls(d);
    expect(rows.length).toBe(n);
    expect(rows.at(-1)).toBe("The production's computers");
    if (level === "locked") expect(rows).toEqual(expect.arrayContaining(["Wipe on removal", "Backups"]));
  });

  it("says where data goes without the folder, and words Crew online on the maker's relay without claiming too much", () => {
    const noCloud = doc(securitySheetHtml(sheet({ security: normaliseSecurity({ level: "locked", transports: ["link", "bundle"] }) })));
    expect(noCloud.querySelector("p.muted")!.textContent).toContain("(no cloud)");
    expect(section(noCloud, "Where it goes")[0].textContent).toMatch(/^Nowhere in the cloud\./);
    const plain = doc(securitySheetHtml(sheet()));
    expect(section(plain, "Every network call the apps make")[0].querySelectorAll("tbody tr").length).toBe(12);
    expect(section(plain, "Where it goes")[0].textContent).toContain("run no server for it");

    const d = doc(securitySheetHtml(sheet({ relay: { maker: true } })));
    const where = section(d, "Where it goes")[0].textContent!;
    expect(where).not.toContain("run no server for it");
    expect(where).toContain("encrypted with the crew key that every member holds");
    const calls = [...section(d, "Every network call the apps make")[0].querySelectorAll("tbody tr")].map((r) => r.textContent);
    expect(calls.length).toBe(13);
    expect(calls.at(-1)).toContain("Crew online");
    const signed = [...section(d, "Controls and who enforces them")[0].querySelectorAll("tbody tr")].find((r) => r.textContent!.startsWith("Files are signed"))!;
    expect(signed.textContent).toContain("not signed by the phones");
  });

  it("shows markup in a name as text", () => {
    const d = doc(securitySheetHtml(sheet({ members: [{ name: "<img src=x onerror=alert(1)>", role: "x", id: "m1" }] })));
    expect(d.querySelector("img")).toBeNull();
    expect(section(d, "Who is on the shoot")[0].textContent).toContain("<img src=x onerror=alert(1)>");
  });
});

describe("wrap report", () => {
  const now = new Date("2026-12-09T18:00:00Z");
  const t = (iso: string) => Date.parse(iso);
  const input = (over: Partial<WrapInput> = {}): WrapInput => ({
    sheet: sheet({ security: normaliseSecurity({ level: "locked" }) }), now,
    members: [
      { memberId: "m1", name: "Ada", days: ["2026-12-01", "2026-12-02"], received: 9, devices: [
        { device: "Pixel", platform: "Android", app: "1.2", firstSeen: "2026-12-01T08:00:00Z", lastSeen: "2026-12-02T08:00:00Z", blocked: true },
        { device: "iPhone", platform: "iOS", app: "1.3", firstSeen: "2026-12-03T08:00:00Z", lastSeen: "2026-12-09T08:00:00Z", blocked: false }] },
      { memberId: "m2", name: "Bo", days: [], received: 0, devices: [] },
    ],
    reports: [
      { memberId: "m1", name: "Ada", sightings: 3, hazards: [], checkins: [
        { id: "a", kind: "out", time: t("2026-12-09T08:00:00Z"), until: t("2026-12-09T12:00:00Z"), note: "<img src=x onerror=alert(1)>" },
        { id: "a", kind: "out", time: t("2026-12-09T08:00:00Z") },
        { kind: "safe", time: t("2026-12-09T07:00:00Z"), lat: 1.23456, lon: 2 }, { kind: "safe", time: t("2026-12-09T07:00:00Z") },
        { kind: "bogus", time: t("2026-12-09T09:30:00Z") }, { kind: "safe" }] },
      { memberId: "m2", name: "Bo", sightings: 0, checkins: [{ kind: "help", time: t("2026-12-09T10:00:00Z"), who: "Bo D." }],
        hazards: [{ kind: "impassable", reason: "highWater", time: t("2026-12-09T11:00:00Z"), path: [{ lat: 1.5, lon: 2.25 }] }] },
      { memberId: "m3", name: "", sightings: 0, hazards: [], checkins: [{ kind: "out", time: t("2026-12-09T12:00:00Z"), until: t("2026-12-09T20:00:00Z") }] },
    ],
    cards: [
      { label: "A001", camera: "A", state: "formatted", stateLabel: "Formatted, back in kit", who: "Ada", t: t("2026-12-09T17:00:00Z"), person: "Ada", verified: "/r/A001 (…), 12 files" },
      { label: "B001", camera: "B", state: "formatted", stateLabel: "Formatted, back in kit", who: "Bo", t: t("2026-12-09T17:00:00Z"), person: "Bo", verified: "" },
    ],
    ...over,
  });

  it("lists devices, deletion, check-ins with each state at wrap, trail reports, sightings and cards", () => {
    const d = doc(wrapReportHtml(input()));
    const devices = [...section(d, "Devices that connected")[0].querySelectorAll("tbody tr")].map((r) => r.lastElementChild!.textContent);
    expect(devices).toEqual(["removed", "connected", "never connected"]);
    expect(section(d, "Deletion on phones")[0].textContent).toBe("Phones delete a day's content 14 days after this computer confirmed it. Confirmations sent:");
    const checks = section(d, "Check-ins");
    expect(checks[0].textContent).toBe("At wrap: Ada: Overdue: not checked back in (last 2026-12-09 08:00 UTC); Bo D.: Asked for help: no Back check-in (last 2026-12-09 10:00 UTC); m3: Still out: no Back check-in (last 2026-12-09 12:00 UTC).");
    const rows = [...checks[1].querySelectorAll("tbody tr")];
    expect(rows.map((r) => r.children[1].textContent)).toEqual(["Safe", "Going out", "I need help", "Going out"]);
    expect(rows[0].children[4].textContent).toBe("1.235, 2.000 (approx.)");
    expect(d.querySelector("img")).toBeNull();
    expect(rows[1].children[5].textContent).toBe("<img src=x onerror=alert(1)>");
    expect([...section(d, "Trail reports")[0].querySelectorAll("td")].map((c) => c.textContent).slice(0, 5)).toEqual(["Bo", "Impassable", "High water", "2026-12-09 11:00 UTC", "1.5000, 2.2500"]);
    expect(section(d, "Sightings")[0].textContent).toMatch(/^Logged in Field: Ada 3\./);
    const cards = section(d, "Cards");
    expect(cards[0].textContent).toMatch(/^Check: B001 was marked formatted/);
    expect([...cards[1].querySelectorAll("tbody tr")].map((r) => r.className)).toEqual(["", "bad"]);
  });

  it("says when everyone is back and every card was verified, and what Crew online leaves on the maker's relay", () => {
    const d = doc(wrapReportHtml(input({
      sheet: sheet({ relay: { maker: true } }),
      reports: [{ memberId: "m1", name: "Ada", sightings: 0, hazards: [], checkins: [{ kind: "out", time: 1 }, { kind: "back", time: 2 }] }],
      cards: [input().cards[0]],
    })));
    expect(section(d, "Check-ins")[0].textContent).toBe("Everyone who checked out checked back in.");
    expect(section(d, "Deletion on phones")[0].textContent).toBe("No retention rule on this shoot: crew keep their own days on their phones.");
    expect(section(d, "Cards")[0].textContent).toBe("Every card marked formatted had a verified copy on this computer.");
    expect(section(d, "What the production holds")[0].textContent).toContain("Ostrelwick's crew relay holds Crew online's encrypted items");
    expect(section(d, "Trail reports")[0].textContent).toBe("No trail reports reached this computer.");
  });
});

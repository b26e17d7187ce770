import { describe, expect, it } from "vitest";
import { fieldLabel, packChanges } from "./changes";
import { normaliseSecurity } from "./security";

const v1 = {
  title: "Dunes",
  shoot: { name: "Dunes", from: "2026-03-02", to: "2026-03-04", timeZone: "Africa/Windhoek" },
  days: [{ date: "2026-03-02", type: "shoot", title: "" }, { date: "2026-03-03", type: "shoot", title: "" }],
  contacts: [{ id: "c1", name: "Kai", phone: "1" }, { id: "c2", name: "Lea", phone: "2" }],
  comms: { checkIn: "19:00", ladder: [{ afterMinutes: 60, action: "Call their mobile" }] },
  documents: [{ id: "d1", title: "Risk", status: "signed", changedSinceSigned: [] as string[] }],
  relay: { url: "https://relay", relayId: "r1" },
};

describe("packChanges", () => {
  it("says nothing for the same pack, and what was added for a first version", () => {
    expect(packChanges(v1, structuredClone(v1))).toEqual([]);
    expect(packChanges(null, { title: "X", days: [] })).toEqual(["Title added", "Days added"]);
  });

  it.each<[string, (p: typeof v1 & Record<string, unknown>) => void, string[]]>([
    ["a changed title", (p) => { p.title = "Dunes II"; }, ["Title changed"]],
    ["a section removed", (p) => { delete (p as Partial<typeof v1>).contacts; }, ["Contacts removed"]],
    ["dates of the shoot", (p) => { p.shoot.from = "2026-03-01"; p.shoot.timeZone = "UTC"; }, ["Shoot: start changed", "Shoot: time zone changed"]],
    ["days added and removed by date", (p) => { p.days = [p.days[1]!, { date: "2026-03-04", type: "rest", title: "" }]; },
      ["Days: 4 Mar 2026 added", "Days: 2 Mar 2026 removed"]],
    ["one field of one contact", (p) => { p.contacts[1]!.phone = "9"; }, ["Contacts: Lea’s phone changed"]],
    ["two fields of one contact", (p) => { p.contacts[0]!.phone = "9"; p.contacts[0]!.name = "Kai B"; }, ["Contacts: Kai B changed"]],
    ["a list inside an object", (p) => { p.comms.ladder[0]!.afterMinutes = 90; p.comms.checkIn = "18:00"; },
      ["Check-ins: check-in time changed", "Check-ins › ladder: Call their mobile’s time changed"]],
    ["only a document's own change notes", (p) => { p.documents[0]!.changedSinceSigned = ["Days: x"]; }, []],
    ["only the relay key", (p) => { (p.relay as Record<string, unknown>).K = "secret"; }, []],
    ["the security level's defaults spelt out", (p) => { p.security = { level: "open", photos: true }; }, []],
    ["a stricter level", (p) => { p.security = { level: "needToKnow", appLock: false }; },
      ["Security: level changed", "Security: photos changed", "Security: send my day changed", "Security: screenshots changed"]],
  ])("%s", (_, edit, expected) => {
    const after = structuredClone(v1) as typeof v1 & Record<string, unknown>;
    edit(after);
    expect(packChanges(v1, after)).toEqual(expected);
  });

  it("can be kept to the sections a signed document covers", () => {
    const after = structuredClone(v1);
    after.title = "Other";
    after.days.push({ date: "2026-03-04", type: "shoot", title: "" });
    expect(packChanges(v1, after, ["days"])).toEqual(["Days: 4 Mar 2026 added"]);
  });

  it.each([["lastDeparture", "last departure"], ["lat", "position"], ["mustRead", "must read"], ["productionNumber", "production number"]])(
    "labels %s as %s", (key, label) => expect(fieldLabel(key)).toBe(label));
});

describe("normaliseSecurity", () => {
  it("reads nothing as open, an unknown level as locked, and keeps stored fields", () => {
    expect(normaliseSecurity(undefined)).toMatchObject({ level: "open", photos: true, retentionDays: null });
    expect(normaliseSecurity({ level: "top-secret" })).toMatchObject({ level: "locked", appLock: true, retentionDays: 14 });
    expect(normaliseSecurity({ level: "needToKnow", photos: true, keyVersion: 0 })).toMatchObject({ photos: true, appLock: true, keyVersion: 1 });
  });
});

import { describe, expect, it } from "vitest";
import type { FeedEntry } from "./feed";
import { feedSentence, positionAge, shotList } from "./sentences";

const e = (kind: string, body: unknown, from = "m1", over: Partial<FeedEntry> = {}): FeedEntry => ({ sid: `${kind}${Math.random()}`, seq: 1, kind, id: "i", from, at: "2026-12-17T10:00:00Z", body, ...over });
const names: Record<string, string> = { m1: "Ada", base: "Base" };
const say = (x: FeedEntry) => feedSentence(x, (id) => names[id] ?? id);

describe("feed sentences", () => {
  it.each([
    [e("profile", { role: "camera" }), "Ada joined the crew online (camera).", false],
    [e("checkIn", { kind: "help", lat: 1.234567, lon: -2, note: "Ankle" }), "Ada needs help at 1.2346, -2.0000. \"Ankle\"", true],
    [e("checkIn", { kind: "out", until: "17:00" }), "Ada is heading out, back by 17:00.", false],
    [e("checkIn", { kind: "back" }), "Ada is back.", false],
    [e("checkIn", { kind: "safe", who: "Ada K." }), "Ada K. checked in safe.", false],
    [e("dayPlan", { day: "2026-12-18", title: "Travel" }, "base"), "Day plan for 2026-12-18: Travel (from Base).", false],
    [e("ack", {}), "Ada got the day plan.", false],
    [e("notice", { by: "Base", text: "Lunch" }, "base"), "Notice from Base: Lunch", false],
    [e("place", { name: "Hut" }), "Ada sent a place: Hut.", false],
    [e("hazard", { kind: "mud", note: "Deep" }), "Ada reported a hazard: mud. Deep.", true],
    [e("sighting", { species: "Owl", count: 2 }), "Ada logged a sighting: Owl (2).", false],
    [e("shot", { number: "12", description: "Herd at dawn" }), "Ada put 12 · Herd at dawn on the shot list.", false],
    [e("shot", { number: "12", done: true, doneBy: "Bo" }), "Bo ticked 12 on the shot list.", false],
    [e("shot", { deleted: true }), "Ada took Untitled shot off the shot list.", false],
    [e("card", {}), "Ada shared their emergency card.", false],
    [e("pack", { version: 3 }), "Ada passed on a pack (version 3).", false],
    [e("weird", {}, "m9"), "m9 sent a weird.", false],
  ])("%#", (entry, text, warn) => expect(say(entry)).toEqual({ text, warn }));
});

describe("shot list", () => {
  it("keeps each shot's newest state, drops deleted ones, lists open ones first in natural order", () => {
    const lines = shotList([
      e("shot", { id: "s1", number: "10", description: "Wide", priority: "high", updated: "2026-12-17T09:00:00Z" }),
      e("shot", { id: "S1", number: "10", description: "Wide", done: true, doneBy: "Bo", doneAt: "2026-12-17T11:00:00Z", updated: "2026-12-17T11:00:00Z" }),
      e("shot", { id: "s2", number: "9", description: "Close", priority: "low", place: "Hut" }),
      e("shot", { id: "s3", number: "2", description: "Gone" }),
      e("shot", { id: "s3", deleted: true, updated: "2026-12-17T12:00:00Z" }),
      e("shot", { id: "s4", number: "11", description: "Tele", priority: "low", by: "Cy" }),
    ]);
    expect(lines.map((l) => l.line)).toEqual([
      "○ 9 · Close (Hut) · priority low · added by m1",
      "○ 11 · Tele · priority low · added by Cy",
      "✓ 10 · Wide · shot by Bo 2026-12-17T11:00:00Z · added by m1",
    ]);
  });
});

describe("position ages", () => {
  const now = Date.parse("2026-12-17T12:00:00Z");
  it.each([
    ["2026-12-17T11:59:30Z", "just now", false], ["2026-12-17T11:51:00Z", "9 min ago", false], ["2026-12-17T11:50:00Z", "10 min ago", true],
    ["2026-12-17T09:00:00Z", "3 h ago", true], ["2026-12-15T12:00:01Z", "47 h ago", true], ["2026-12-14T12:00:00Z", "3 days ago", true],
  ])("%s is %s", (at, text, stale) => expect(positionAge(at, now)).toEqual({ text, stale }));
});

import { describe, expect, it } from "vitest";
import { hideUserFolders, lastWarnings, mailBody, mailLink, reportText, systemText } from "./problemReport";
import { catchFailure, activityLog, pendingProblem, resetCatcher, failureReport } from "./activity";
import { diagnosticsName, diagnosticsText } from "./diagnostics";

const now = new Date(Date.UTC(2026, 2, 7, 10, 11, 12));

describe("problem report", () => {
  it("sends 1800 characters whole and cuts 1801 to 1740 plus the clipboard line", () => {
    const whole = "x".repeat(1800);
    expect(mailBody(whole)).toBe(whole);
    const cut = mailBody("y".repeat(1801));
    expect(cut).toBe(`${"y".repeat(1740)}\n…\n(The full report is on the clipboard: paste it here.)`);
  });

  it.each([
    ["C:\\Users\\vud\\Pictures\\job", "~\\Pictures\\job"],
    ["/Users/vud/Pictures/job", "~/Pictures/job"],
    ["/home/vud/Pictures/job and /home/ann", "~/Pictures/job and ~"],
    ["D:\\Shoot\\Users\\x", "D:\\Shoot\\Users\\x"],
  ])("%s reads %s", (text, hidden) => expect(hideUserFolders(text)).toBe(hidden));

  it("builds the text with its fallbacks and the log", () => {
    const base = { version: "0.9.1", system: "Linux · X11; Linux x86_64", problem: "  ", note: "", log: [], now };
    const empty = reportText(base);
    expect(empty).toContain("What went wrong:\n(nothing specific; see the log)\n\nWhat I was doing:\n(please add a line or two)\n\n\nNo tracks");
    expect(empty.startsWith("Mavikord problem report\nVersion: 0.9.1\nSystem: Linux · X11; Linux x86_64\nWhen: 2026-03-07 10:11:12 UTC")).toBe(true);
    const log = Array.from({ length: 30 }, (_, i) => ({ at: `t${i}`, text: `line ${i}`, tone: i === 29 ? "warn" as const : "info" as const }));
    const full = reportText({ ...base, problem: "It broke in /home/ann/x", note: "copying", log });
    expect(full).toContain("It broke in ~/x");
    expect(full).toContain("Last activity:\nt5  line 5\n");
    expect(full).not.toContain("t4  line 4");
    expect(full).toContain("t29  ! line 29");
  });

  it("builds the mail link and the problem of the rail's report", () => {
    expect(mailLink("a@b.c", "1.0", "hi there")).toBe("mailto:a@b.c?subject=Mavikord%201.0%20problem%20report&body=hi%20there");
    const log = ["a", "b", "c", "d"].map((text) => ({ at: "", text, tone: "warn" as const }));
    expect(lastWarnings([...log, { at: "", text: "e", tone: "error" }])).toBe("b\nc\nd");
    expect(lastWarnings([])).toBe("");
    expect(systemText("Linux", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe("Linux · X11; Linux x86_64");
  });
});

describe("global catcher", () => {
  it("logs twenty identical failures once", () => {
    resetCatcher();
    activityLog.value = [];
    for (let i = 0; i < 20; i++) catchFailure(new Error("same"));
    catchFailure("another");
    expect(activityLog.value.map((e) => e.text)).toEqual(["Something went wrong: Error: same", "Something went wrong: another"]);
    expect(pendingProblem.value).toBe("another");
  });

  it("writes an error with five stack lines and cuts the key to 200 characters", () => {
    const e = new RangeError("bad");
    e.stack = ["RangeError: bad", "a", "b", "c", "d", "e", "f"].join("\n");
    expect(failureReport(e)).toBe("RangeError: bad\na\nb\nc\nd\ne");
    expect(failureReport({ x: 1 })).toBe('{"x":1}');
    resetCatcher();
    activityLog.value = [];
    catchFailure("z".repeat(300));
    expect(activityLog.value[0].text).toBe(`Something went wrong: ${"z".repeat(200)}`);
  });
});

describe("diagnostics", () => {
  it("names the file by local time and never holds more than whether a key is saved", () => {
    const local = new Date(2026, 2, 7, 9, 5);
    expect(diagnosticsName(local)).toBe("mavikord-diagnostics-2026-03-07-0905.txt");
    const text = diagnosticsText({
      now: local, version: "0.9.1", exiftool: "12.76", userAgent: "UA", keySaved: true, model: "gemini-x",
      jobFile: "", folders: ["/a", "/b"], previewsFolder: "", exportsFolder: "/e", currentStep: 2, doneSteps: [0, 1],
      cameras: [{ label: "A7", photos: 1, clips: 2, withGps: 0, offset: "", clock: "" }],
      tracks: [{ name: "day1.gpx", kind: "gpx", points: 10 }], pins: 0, previews: 3, previewFailures: 1,
      tagged: 0, approved: 0, written: 0, failed: 0, taggingStopped: "",
      failures: [{ step: 3, items: [{ path: "/a/x.jpg", message: "Locked" }] }],
      log: [{ at: "10:00", text: "Oops", tone: "error" }],
    });
    expect(text).toContain("Gemini key: saved; model gemini-x\n\nJob file: none\nFolders: /a | /b\nPreviews: not set; exports: /e\nStep: Check the map; done: Photos and track, Camera clocks\n");
    expect(text).toContain("  A7: 1 photo, 2 clips; 0 with GPS; offset not set; clock not set");
    expect(text).toContain('Failures in "Write GPS":\n  /a/x.jpg: Locked');
    expect(text.endsWith("Activity log:\n10:00  ERROR: Oops\n")).toBe(true);
  });
});

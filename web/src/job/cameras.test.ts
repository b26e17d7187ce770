import { describe, expect, it } from "vitest";
import { GROUP_COLOURS, cameraCount, cameraGroups, cameraKey, cameraLabel, cardsOfRecords, noCameraText } from "./cameras";
import type { MediaRecord } from "./lists";
import { dayAndMonth, dayOf } from "./days";
import { jobLists } from "./lists";
import { SCANS, scan, still } from "./records.fixture";

describe("camera groups", () => {
  it.each([
    ["make not in the model", { make: "Nikon", model: "Z 8" }, "Nikon Z 8"],
    ["make's first word in the model", { make: "Canon Inc.", model: "Canon EOS R5" }, "Canon EOS R5"],
    ["serial", { make: "Sony", model: "Sony A1", serial: "123" }, "Sony A1 (body 123)"],
    ["nothing known", { make: "", model: "" }, "Unknown camera"],
  ])("label: %s", (_, f, want) => {
    expect(cameraLabel(f)).toBe(want);
  });

  it("joins serial-less files only to the one serial body of their model", () => {
    const one = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "A" }), still("/3")] as MediaRecord[], {});
    expect(one.map((g) => [g.key, g.files.length])).toEqual([["Nikon Z 8 #A", 3]]);
    const two = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "B" }), still("/3")] as MediaRecord[], {});
    expect(two.map((g) => g.key).sort()).toEqual(["Nikon Z 8", "Nikon Z 8 #A", "Nikon Z 8 #B"]);
  });

  it("puts the joined files after the body's own, each in the order they came", () => {
    const files = [still("/3"), still("/1", { serial: "A" }), still("/4"), still("/2", { serial: "A" })] as MediaRecord[];
    expect(cameraGroups(files, {}).map((g) => g.files.map((f) => f.path))).toEqual([["/1", "/2", "/3", "/4"]]);
  });

  it("starts a group wherever the camera changes, even back to one seen before", () => {
    // Files of two bodies taking turns, and one whose make alone differs: each lands in its own camera's group.
    const files = [
      still("/1", { serial: "A" }), still("/2", { serial: "B" }), still("/3", { serial: "A" }),
      still("/4", { serial: "A", make: "Nikon Corp" }), still("/5", { serial: "B" }), still("/6", { serial: "A" }),
    ] as MediaRecord[];
    expect(cameraGroups(files, {}).map((g) => [g.key, g.files.map((f) => f.path)])).toEqual([
      ["Nikon Z 8 #A", ["/1", "/3", "/6"]], ["Nikon Z 8 #B", ["/2", "/5"]], ["Nikon Corp Z 8 #A", ["/4"]],
    ]);
    expect(files.map((f) => cameraKey(f))).toContain("Nikon Corp Z 8 #A");
  });

  it("splits at clock-split days, drops empty parts, orders by size and colours in turn", () => {
    const files = [
      still("/1", { captured: "2026:05:01 10:00:00" }),
      still("/2", { captured: "2026:05:03 10:00:00" }),
      still("/3", { captured: "2026:05:03 11:00:00" }),
      still("/4", { make: "Sony", model: "A1" }),
    ] as MediaRecord[];
    const g = cameraGroups(files, { "Nikon Z 8": ["2026-05-02"] });
    expect(g.map((x) => [x.key, x.label, x.files.length, x.colour])).toEqual([
      ["Nikon Z 8 @2026-05-02", "Nikon Z 8, from 2 May", 2, "#1F6FB2"],
      ["Nikon Z 8", "Nikon Z 8, before 2 May", 1, "#D98E04"],
      ["Sony A1", "Sony A1", 1, "#7A4FC4"],
    ]);
    expect(cameraGroups(files, { "Nikon Z 8": ["2026-04-01"] }).map((x) => x.key)).not.toContain("Nikon Z 8");
    const onTheDay = cameraGroups([...files, still("/5", { captured: "2026:05:02 00:00:00" })], { "Nikon Z 8": ["2026-05-03", "2026-05-02"] });
    expect(onTheDay.map((x) => [x.key, x.files.map((f) => f.path)])).toEqual([
      ["Nikon Z 8 @2026-05-03", ["/2", "/3"]], ["Nikon Z 8", ["/1"]], ["Nikon Z 8 @2026-05-02", ["/5"]], ["Sony A1", ["/4"]],
    ]);
  });

  describe("files that name no camera", () => {
    // Two bodies, each card with ffmpeg's clips on it (their only tag the encoder's).
    const canon = { make: "Canon", model: "Canon EOS R5", serial: "0312" };
    const nikon = { make: "NIKON CORPORATION", model: "NIKON Z 6_2", serial: "7781" };
    const lavf = { make: "", model: "", serial: "" };
    const A = "/drive/2026-12-24/EOS_DIGITAL_01";
    const B = "/drive/2026-12-24/NIKON_01";
    const job = [
      ...Array.from({ length: 12 }, (_, i) => still(`${A}/DCIM/100CANON/IMG_${i}.JPG`, canon)),
      still(`${A}/PRIVATE/C0001.MP4`, lavf), still(`${A}/PRIVATE/C0002.MP4`, lavf),
      ...Array.from({ length: 6 }, (_, i) => still(`${B}/DCIM/100NIKON/DSC_${i}.JPG`, nikon)),
      still(`${B}/DCIM/100NIKON/DSC_9.MOV`, lavf),
    ] as MediaRecord[];
    const records = (roots: Record<string, string>) =>
      Object.fromEntries(job.map((f) => [f.path, { path: f.path, mhlFile: `${Object.keys(roots).find((r) => f.path.startsWith(r))}/ascmhl/0001_${roots[Object.keys(roots).find((r) => f.path.startsWith(r))!]}.mhl` }]));

    it("take the camera of the card they came from: two bodies are two cameras", () => {
      const g = cameraGroups(job, {}, cardsOfRecords(records({ [A]: "EOS_DIGITAL_01", [B]: "NIKON_01" })));
      expect(g.map((x) => [x.label, x.files.length, !!x.unnamed])).toEqual([
        ["Canon EOS R5 (body 0312)", 14, false], ["NIKON Z 6_2 (body 7781)", 7, false],
      ]);
      expect(cameraCount(g)).toBe(2);
    });

    it("are counted apart, never as a camera, where no card names one", () => {
      for (const cardOf of [undefined, cardsOfRecords({}), cardsOfRecords({ [job[12].path]: { mhlFile: "/elsewhere/ascmhl/1.mhl" } })]) {
        const g = cameraGroups(job, { "Unknown camera": ["2026-12-24"] }, cardOf);
        expect(g.map((x) => [x.key, x.label, x.files.length, !!x.unnamed])).toEqual([
          ["Canon Canon EOS R5 #0312", "Canon EOS R5 (body 0312)", 12, false],
          ["NIKON CORPORATION NIKON Z 6_2 #7781", "NIKON Z 6_2 (body 7781)", 6, false],
          ["Unknown camera", "No camera named", 3, true],
        ]);
        expect(cameraCount(g)).toBe(2);
      }
      expect(noCameraText(0, 3)).toBe("3 clips with no camera named");
      expect(noCameraText(2, 1)).toBe("2 photos and 1 clip with no camera named");
    });

    it("stay apart where their card holds two cameras", () => {
      const both = [...job.slice(0, 14), still(`${A}/DCIM/100NIKON/DSC_0.JPG`, nikon)] as MediaRecord[];
      const g = cameraGroups(both, {}, (f) => (f.path.startsWith(A) ? A : undefined));
      expect(g.find((x) => x.unnamed)?.files.map((f) => f.path)).toEqual([`${A}/PRIVATE/C0001.MP4`, `${A}/PRIVATE/C0002.MP4`]);
      expect(cameraCount(g)).toBe(2);
    });
  });

  it("joins a hundred thousand serial-less files to their body", () => {
    const one = still("/n") as MediaRecord;
    const files = [still("/s", { serial: "A" }) as MediaRecord];
    for (let i = 0; i < 200_000; i++) files.push(one);
    const g = cameraGroups(files, {});
    expect(g.map((x) => [x.key, x.files.length])).toEqual([["Nikon Z 8 #A", 200_001]]);
  }, 20_000);
});

// `cameraGroups` fills each group's list at its full length from a list of numbers; these cases
// hold it to the plain form written here (a key per file, lists grown a file at a time) on
// generated scans: bodies taking turns, two spellings of one key, serial-less files with one body
// of their model and with two, and clock-split days.
describe("camera groups against a plain reference", () => {
  function plainGroups(files: MediaRecord[], splits: Record<string, string[]>, cardOf?: (f: MediaRecord) => string | undefined) {
    const cameras = new Map<string, { label: string; mm: string; serial: boolean }>();
    for (const f of files) {
      const key = cameraKey(f);
      if (!cameras.has(key)) cameras.set(key, { label: cameraLabel(f), mm: `${f.make ?? ""} ${f.model ?? ""}`.trim() || "Unknown camera", serial: !!f.serial });
    }
    const into = new Map<string, string>();
    for (const [key, c] of cameras) {
      const bodies = [...cameras].filter(([, o]) => o.serial && o.mm === c.mm);
      into.set(key, !c.serial && bodies.length === 1 ? bodies[0][0] : key);
    }
    // A file naming no camera is its card's camera where the card's other files are one camera.
    const cardKeys = new Map<string, Set<string>>();
    const unknownKept = into.get("Unknown camera") === "Unknown camera";
    for (const f of files) {
      const card = cardOf?.(f);
      if (card === undefined || cameraKey(f) === "Unknown camera") continue;
      if (!cardKeys.has(card)) cardKeys.set(card, new Set());
      cardKeys.get(card)!.add(into.get(cameraKey(f))!);
    }
    const ownKey = (f: MediaRecord) => {
      const key = cameraKey(f);
      const card = cardOf?.(f);
      const keys = card === undefined ? undefined : cardKeys.get(card);
      return key === "Unknown camera" && unknownKept && keys?.size === 1 ? [...keys][0] : key;
    };
    const out: { key: string; label: string; files: MediaRecord[] }[] = [];
    for (const [key, c] of cameras) {
      if (into.get(key) !== key) continue;
      const joined = [...into].filter(([k, to]) => to === key && k !== key).map(([k]) => k);
      const mine = [...files.filter((f) => ownKey(f) === key), ...files.filter((f) => joined.includes(ownKey(f)))];
      if (key === "Unknown camera") {
        out.push({ key, label: "No camera named", files: mine });
        continue;
      }
      const days = [...(splits[key] ?? [])].sort();
      const partOf = (f: MediaRecord) => days.filter((d) => d <= dayOf(f.captured)).length;
      if (!days.length) out.push({ key, label: c.label, files: mine });
      else {
        out.push({ key, label: `${c.label}, before ${dayAndMonth(days[0])}`, files: mine.filter((f) => partOf(f) === 0) });
        days.forEach((d, i) => out.push({ key: `${key} @${d}`, label: `${c.label}, from ${dayAndMonth(d)}`, files: mine.filter((f) => partOf(f) === i + 1) }));
      }
    }
    return out.filter((g) => g.files.length).sort((a, b) => b.files.length - a.files.length).map((g, i) => ({ ...g, colour: GROUP_COLOURS[i % GROUP_COLOURS.length] }));
  }

  // Other bodies and spellings over the scan's files: "Nikon Z" + "8" makes the key "Nikon Z 8" too.
  // More than the eight bodies compared field by field before the maps are asked.
  const BODIES = [
    {}, {}, { serial: "B", model: "Z 9" }, { make: "Nikon Z", model: "8" }, { make: "Sony", model: "A1", serial: "7" }, { make: "", model: "" },
    { serial: "C" }, { serial: "D", model: "Z 6" }, { make: "Canon", model: "EOS R5" }, { make: "Canon", model: "EOS R5", serial: "9" },
  ];
  const SPLITS: Record<string, string[]>[] = [
    {}, { "Nikon Z 8 #A": ["2026-01-01", "1995-06-01"], "Nikon Z 9": ["2010-01-01"], "Sony A1 #7": ["2100-01-01"], "Unknown camera": ["2020-01-01"] },
  ];
  // The card of a file: its folder, or none for some folders (files not from an offload).
  const CARDS = [undefined, (f: MediaRecord) => (f.path.includes("card1/") ? undefined : f.path.slice(0, f.path.lastIndexOf("/")))];

  it.each(SCANS)("%s", (_, seed, count, times) => {
    const { photos, clips, excluded } = scan(seed, count, times);
    const files = jobLists(photos, clips, excluded).files.map((f, i) => ({ ...f, ...BODIES[(i * 7 + seed) % BODIES.length] }) as MediaRecord);
    for (const splits of SPLITS) {
      for (const cardOf of CARDS) {
        for (const list of [files, [...files].reverse()]) {
          const shape = (g: { key: string; label: string; colour?: string; files: MediaRecord[] }[]) => g.map((x) => [x.key, x.label, x.colour, x.files.map((f) => f.path)]);
          expect(shape(cameraGroups(list, splits, cardOf))).toEqual(shape(plainGroups(list, splits, cardOf)));
        }
      }
    }
  });
});

// @vitest-environment jsdom
// The step against a program that answers from a table: the files every window shares, one
// request per cell at the service's pace, and what reaches the stills.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { flushWrites, photos, state } from "../store";
import { newJobState } from "../jobFile";
import type { PhotoRecord } from "../../client/answers/photos";
import {
  CACHE_FILE, CLIENTS_FILE, CREDITS_FILE, creditFailures, credits, creditPhotographer, plannedWrites, loadPlacesFiles, lookUpPlaces,
  nameGroupNow, saveCreditsAndPlaces, savePreset, setCredit,
} from "./step";

const disk = new Map<string, string>();
const calls: { command: string; args: Record<string, unknown>; at: number }[] = [];
let writeAnswer: (items: { path: string }[]) => unknown = (items) => ({ ok: true, updated: items.length, stdout: "", stderr: "", failed: [] });

const still = (path: string, lat: number | null, lon: number | null, o: Partial<PhotoRecord> = {}): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "1", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat, lon, keywords: [], caption: null, hasBackup: false, ...o,
});

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command: string, args: unknown) => {
      const a = args as Record<string, unknown>;
      calls.push({ command, args: a, at: Date.now() });
      switch (command) {
        case "load_app_file": return disk.get(a.name as string) ?? null;
        case "save_app_file": disk.set(a.name as string, a.contents as string); return null;
        case "reverse_geocode": return { country: "Kenya", countryCode: "KE", state: "Nairobi", city: "Karen" };
        case "protected_area": return "Nairobi National Park";
        case "write_check": return [];
        case "write_tags": return writeAnswer(a.items as { path: string }[]);
        case "field_info": return { folder: null };
        default: throw `Command ${command} not found`;
      }
    },
  } as never);
});

beforeEach(async () => {
  disk.clear();
  calls.length = 0;
  state.value = newJobState();
  photos.value = [];
  creditFailures.value = [];
  await loadPlacesFiles();
});
afterEach(() => vi.useRealTimers());

describe("files every window shares", () => {
  it("keeps a preset saved in a second window when the first one saves", async () => {
    disk.set(CLIENTS_FILE, JSON.stringify([{ name: "Other window", credits: {}, namedPlaces: [] }]));
    expect(await savePreset("Ruzi City", ["coffee"])).toBe(true);
    expect(JSON.parse(disk.get(CLIENTS_FILE)!).map((p: { name: string }) => p.name)).toEqual(["Other window", "Ruzi City"]);
    expect(state.value.client).toBe("Ruzi City");
  });

  it("writes only the changed credit 600 ms later, over what another window saved", async () => {
    vi.useFakeTimers();
    setCredit("copyright", "© {year} Ana");
    setCredit("job", "REF-9");
    disk.set(CREDITS_FILE, JSON.stringify({ creator: "Set elsewhere", copyright: "old" }));
    await vi.advanceTimersByTimeAsync(599);
    expect(calls.some((c) => c.command === "save_app_file" && c.args.name === CREDITS_FILE)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const saved = JSON.parse(disk.get(CREDITS_FILE)!);
    expect(saved).toMatchObject({ creator: "Set elsewhere", copyright: "© {year} Ana" });
    expect(saved).not.toHaveProperty("job");
    expect(state.value.job).toBe("REF-9");
  });

  it("keeps a credit typed while the step reads the files again, and saves what was typed", async () => {
    disk.set(CREDITS_FILE, JSON.stringify({ creator: "Ana", copyright: "old" }));
    // The form is open from an earlier read; the step opening again reads the files once more,
    // and the user types before that read is in.
    const reading = loadPlacesFiles();
    setCredit("copyright", "© {year} Ana");
    await reading;
    expect(credits.value).toMatchObject({ creator: "Ana", copyright: "© {year} Ana" });
    await flushWrites();
    expect(JSON.parse(disk.get(CREDITS_FILE)!)).toMatchObject({ creator: "Ana", copyright: "© {year} Ana" });
  });

  it("keeps a credit typed but not yet saved when the step reads the files again", async () => {
    disk.set(CREDITS_FILE, JSON.stringify({ creator: "Ana", copyright: "old" }));
    vi.useFakeTimers();
    setCredit("copyright", "© {year} Ana");
    // The step opens within the 600 ms before the save: its read finds the file as it was.
    await loadPlacesFiles();
    expect(credits.value).toMatchObject({ creator: "Ana", copyright: "© {year} Ana" });
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(disk.get(CREDITS_FILE)!)).toMatchObject({ creator: "Ana", copyright: "© {year} Ana" });
    // Once saved, a later read takes the file again, another window's change included.
    disk.set(CREDITS_FILE, JSON.stringify({ creator: "Ana", copyright: "Set elsewhere" }));
    await loadPlacesFiles();
    expect(credits.value.copyright).toBe("Set elsewhere");
  });

  it("writes a waiting credit at once when the window's writes are flushed", async () => {
    setCredit("creator", "Ana");
    await flushWrites();
    expect(JSON.parse(disk.get(CREDITS_FILE)!).creator).toBe("Ana");
  });
});

describe("looking up places", () => {
  it("sends one request per cell at least 1.1 s apart, a sensitive still's position rounded, and keeps another window's cache", async () => {
    vi.useFakeTimers();
    disk.set(CACHE_FILE, JSON.stringify({ places: { "1:1": { country: "X", countryCode: "", state: "", city: "" } }, parks: {} }));
    state.value = { ...newJobState(), findParks: false };
    photos.value = [
      still("/c/a.jpg", -1.2864, 36.8172), still("/c/b.jpg", -1.2861, 36.8175),
      still("/c/den.jpg", -1.2401, 36.7, { caption: "Den" }), still("/c/none.jpg", null, null),
    ];
    const run = lookUpPlaces();
    await vi.advanceTimersByTimeAsync(10_000);
    const counts = await run;
    const asks = calls.filter((c) => c.command === "reverse_geocode");
    expect(asks.map((c) => [c.args.lat, c.args.lon])).toEqual([[-1.28, 36.82], [-1.2, 36.7]]);
    expect(asks[1].at - asks[0].at).toBeGreaterThanOrEqual(1100);
    expect(counts).toMatchObject({ queued: 2, failed: 0, withheld: 0 });
    const cache = JSON.parse(disk.get(CACHE_FILE)!);
    expect(Object.keys(cache.places).sort()).toEqual(["-60:1835", "-64:1841", "1:1"]);
    expect(state.value.photoPlace["/c/a.jpg"]).toBe(JSON.stringify(["Kenya", "Nairobi", "Karen", ""]));
  });

  it("makes no request at all for a sensitive still in remove mode", async () => {
    state.value = { ...newJobState(), findParks: true, protection: { ...newJobState().protection, mode: "remove" } };
    photos.value = [still("/c/den.jpg", -1.2864, 36.8172, { keywords: ["nest"] })];
    expect(await lookUpPlaces()).toMatchObject({ queued: 0, withheld: 1 });
    expect(calls.filter((c) => c.command === "reverse_geocode" || c.command === "protected_area")).toEqual([]);
  });
});

describe("saving credits and places", () => {
  it("writes credits into every still, then protects a still the place keyword made sensitive", async () => {
    const group = { country: "Kenya", countryCode: "KE", state: "", city: "", location: "Rhino Camp" };
    const key = JSON.stringify(["Kenya", "", "", "Rhino Camp"]);
    state.value = { ...newJobState(), placeGroups: { [key]: group }, photoPlace: { "/c/a.jpg": key } };
    photos.value = [still("/c/a.jpg", -1.2864, 36.8172), still("/c/b.jpg", null, null)];
    setCredit("creator", "Ana");
    const counts = await saveCreditsAndPlaces();
    expect(counts).toMatchObject({ total: 2, written: 2, failed: 0, protectedFiles: 1 });
    const writes = calls.filter((c) => c.command === "write_tags").map((c) => c.args);
    expect(writes).toHaveLength(2);
    expect((writes[0].items as { path: string }[]).map((i) => i.path)).toEqual(["/c/a.jpg", "/c/b.jpg"]);
    expect(writes[1]).toEqual({ items: [{ path: "/c/a.jpg", tags: [["GPSLatitude*", "-1.3"], ["GPSLongitude*", "36.8"]] }], keepExisting: false, sidecars: false });
    expect(state.value.done).toContain(4);
  });

  it("writes a name given with \"Name it\" without another lookup, after one or none", async () => {
    photos.value = [still("/c/a.jpg", -1.2864, 36.8172), still("/c/b.jpg", -1.2861, 36.8175), still("/c/far.jpg", -1.5, 36.1)];
    const location = () => Object.fromEntries(plannedWrites().map((w) => [w.path, w.tags.find(([k]) => k === "XMP-iptcCore:Location")?.[1]]));
    // Never looked up: the group's name alone is the files' place.
    nameGroupNow({ lat: -1.28625, lon: 36.81735, spread: 30 }, "Karen Estate");
    expect(location()).toEqual({ "/c/a.jpg": "Karen Estate", "/c/b.jpg": "Karen Estate" });
    // Looked up, then named: the town stays and the name joins it.
    state.value = { ...newJobState() };
    await lookUpPlaces();
    nameGroupNow({ lat: -1.5, lon: 36.1, spread: 0 }, "Dam camp");
    const far = plannedWrites().find((w) => w.path === "/c/far.jpg")!.tags;
    expect(far).toEqual(expect.arrayContaining([["XMP-iptcCore:Location", "Dam camp"], ["XMP-photoshop:City", "Karen"]]));
  }, 20_000);

  it("keeps failed stills for a retry that writes only those", async () => {
    photos.value = [still("/c/a.jpg", null, null), still("/c/b.jpg", null, null)];
    setCredit("creator", "Ana");
    writeAnswer = (items) => ({ ok: true, updated: items.length - 1, stdout: "", stderr: "", failed: [{ path: "/c/b.jpg", message: "locked" }] });
    await saveCreditsAndPlaces();
    expect(creditFailures.value).toEqual([{ path: "/c/b.jpg", message: "locked" }]);
    writeAnswer = (items) => ({ ok: true, updated: items.length, stdout: "", stderr: "", failed: [] });
    calls.length = 0;
    expect(await saveCreditsAndPlaces(true)).toMatchObject({ total: 1, written: 1 });
    expect((calls.find((c) => c.command === "write_tags")!.args.items as { path: string }[]).map((i) => i.path)).toEqual(["/c/b.jpg"]);
    expect(creditFailures.value).toEqual([]);
  });
});

describe("whose credit a still carries", () => {
  it("takes its card's name, else its camera's, else the credits' photographer", () => {
    photos.value = [
      still("/c/card1/a.jpg", null, null), still("/c/card2/b.jpg", null, null), still("/c/card2/c.jpg", null, null, { serial: "2" }),
    ];
    state.value = { ...newJobState(), cardCredit: { "/c/card1": " Ben " }, cameraCredit: { "Nikon Z 8 #1": "Cam Person" } };
    setCredit("creator", "Ana");
    expect(photos.value.map((f) => creditPhotographer(f as never))).toEqual(["Ben", "Cam Person", "Ana"]);
    setCredit("copyright", "© {photographer}");
    expect(plannedWrites().map((w) => Object.fromEntries(w.tags)["EXIF:Copyright"])).toEqual(["© Ben", "© Cam Person", "© Ana"]);
  });
});

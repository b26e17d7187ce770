import { describe, expect, it } from "vitest";
import { defaultCredits } from "./credits";
import { placesGeoJson, clientNameProblem, fieldClient } from "./phones";
import { applyPreset, newCrewMember, presetFromJob, presetsAfter, presetsText, splitKeywords, type ClientPreset, type PresetJob } from "./presets";

const job = (o: Partial<PresetJob> = {}): PresetJob => ({
  credits: { ...defaultCredits(), creator: "Job Person", job: "REF-1" }, cameraCredit: { A: "Ana", B: " " }, crew: [{ name: "Ana", role: "Photographer" }],
  captionDateline: false, locationKeyword: true, manifest: false,
  namedPlaces: [{ id: "1", name: "Camp", lat: 0, lon: 0, radiusM: 300 }],
  pins: [{ name: "Hide", lat: 1, lon: 1 }, { name: "", lat: 2, lon: 2 }], brief: "Job brief", prompt: "Job prompt", promptFrom: "edited", ...o,
});
const preset = (o: Partial<ClientPreset> = {}): ClientPreset => ({
  name: "Ruzi City", credits: { creator: "Preset Person", copyright: "© Ruzi" }, brief: "Job brief", prompt: "Preset prompt",
  promptFrom: "custom", keywords: ["coffee"], places: [{ name: "hide", lat: 5, lon: 5 }], savedAt: "", cameraCredit: { A: "Preset A", B: "Preset B" },
  crew: [{ name: "ANA", role: "Sound" }, { name: "Ben", role: "Sound" }], captionDateline: true,
  namedPlaces: [{ id: "2", name: "CAMP", lat: 9, lon: 9, radiusM: 50 }, { id: "3", name: "Estate", lat: 3, lon: 3, radiusM: 500 }], ...o,
});

describe("client presets", () => {
  it("keeps one preset per name, whatever its case", () => {
    let disk: string | null = null;
    for (const name of ["Ruzi City", "ruzi city"]) disk = presetsText(presetsAfter(disk, { save: preset({ name }) }));
    const list = JSON.parse(disk!);
    expect(list.map((p: ClientPreset) => p.name)).toEqual(["ruzi city"]);
  });

  it("keeps a preset another window saved when this one saves or deletes its own", () => {
    const disk = presetsText([preset({ name: "Zed" }), preset({ name: "Alpha" })]);
    expect(presetsAfter(disk, { save: preset({ name: "Mid" }) }).map((p) => p.name)).toEqual(["Alpha", "Mid", "Zed"]);
    expect(presetsAfter(disk, { remove: "zed" }).map((p) => p.name)).toEqual(["Alpha"]);
    expect(presetsAfter("not json", { save: preset() }).map((p) => p.name)).toEqual(["Ruzi City"]);
  });

  it("lays a preset over the job: credits whole but the reference, crew and places added by name", () => {
    const r = applyPreset(preset(), job());
    expect(r.job.credits).toEqual({ ...defaultCredits(), creator: "Preset Person", copyright: "© Ruzi", job: "REF-1" });
    expect(r.job.cameraCredit).toEqual({ A: "Ana", B: "Preset B" });
    expect(r.job.crew.map((c) => c.name)).toEqual(["Ana", "Ben"]);
    expect(r.job.namedPlaces.map((p) => p.name)).toEqual(["Camp", "Estate"]);
    expect(r.job.captionDateline).toBe(true);
    expect(r.briefReplaced).toBe(false);
    expect(r.promptOffered).toEqual({ prompt: "Preset prompt", promptFrom: "edited" });
    expect(r.log).toBe('Using the "Ruzi City" client preset: credits, tagging instructions, 1 named places for pins.');
  });

  it("saves the job's pins into the places, the existing crew and places it doesn't have, and keeps the look", () => {
    const brand = { name: "Ruzi", logo: "data:", accent: "#123456", theme: "dark" as const };
    const p = presetFromJob(" Ruzi City ", splitKeywords("coffee, Vadivu ,, COFFEE"), job(), preset({ brand, usesZarim: true }), new Date(0));
    expect(p.name).toBe("Ruzi City");
    expect(p.keywords).toEqual(["coffee", "Vadivu"]);
    expect(p.places).toEqual([{ name: "hide", lat: 5, lon: 5 }]);
    expect(p.crew.map((c) => `${c.name}/${c.role}`)).toEqual(["Ben/Sound", "Ana/Photographer"]);
    expect(p.cameraCredit).toEqual({ A: "Ana", B: "Preset B" });
    expect(p.namedPlaces.map((x) => x.name)).toEqual(["Estate", "Camp"]);
    expect(p.credits).not.toHaveProperty("job");
    expect([p.brand, p.usesZarim]).toEqual([brand, true]);
  });

  it("starts the crew with a photographer, then camera operators", () => {
    expect(newCrewMember([]).role).toBe("Photographer");
    expect(newCrewMember([{ name: "A", role: "Sound" }]).role).toBe("Camera operator");
  });
});

describe("places for phones", () => {
  it("writes circles as points with a radius and boundaries as one closed ring of lon, lat", () => {
    const text = placesGeoJson([
      { id: "a1", name: "Camp", lat: -1.5, lon: 36.5, radiusM: 299.6, aliases: ["Base"], sensitive: true },
      { id: "b2", externalId: "EST-9", name: "Estate", lat: 0, lon: 0, radiusM: 0, polygon: [[0, 0], [0, 1], [1, 1]] },
    ], "Ruzi City");
    expect(text).toContain('\n "type"');
    expect(JSON.parse(text)).toEqual({
      type: "FeatureCollection", name: "Ruzi City", features: [
        { type: "Feature", id: "a1", properties: { name: "Camp", client: "Ruzi City", aliases: ["Base"], radius: 300, sensitive: true },
          geometry: { type: "Point", coordinates: [36.5, -1.5] } },
        { type: "Feature", id: "EST-9", properties: { name: "Estate", client: "Ruzi City" },
          geometry: { type: "Polygon", coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] } },
      ],
    });
  });
  it.each([
    ["Ruzi City", false], ["../etc", true], ["a\\b", true], [".", true], ["..", true], ["a\nb", true], ["  ", true], ["...", false],
  ])("a client named %j %s the file name", (name, refused) => {
    expect(clientNameProblem(name) !== null).toBe(refused);
  });
  it("names the client by preset, else job reference, else this job", () => {
    expect([fieldClient("P", "R"), fieldClient(" ", "R"), fieldClient("", "")]).toEqual(["P", "R", "This job"]);
  });
});

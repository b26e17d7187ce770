// @vitest-environment jsdom
// Finding faces against a fake finder: no print reaches the job, a face taken out stays out
// after another search, and names reach the writers.
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, program, still } from "../write/fakeProgram";
import { writeHooks } from "../write/hooks";
import { change, changeKeywords, state } from "../store";
import { activityLog } from "../../shell/activity";
import { findFaces, nameGroup, notThisPerson, peopleNow } from "./run";

beforeAll(installFakeProgram);

describe("finding faces", () => {
  it("keeps boxes and groups only, and a face taken out of a named group never returns", async () => {
    const files = ["A", "B", "C"].map((n) => still(`/media/card/${n}.JPG`));
    freshJob(files);
    changeKeywords((d) => { for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/pv/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 }; });
    change((s) => void (s.people.on = true));
    program.answers.vision_faces = (a) => (a.images as string[]).map((img) => ({
      kind: "sface",
      faces: [
        { x: 0.1, y: 0.1, w: 0.2, h: 0.2, print: img.includes("A") ? [1, 0] : img.includes("B") ? [0.99, 0.14] : [0.98, 0.2], clear: true },
        { x: 0.6, y: 0.1, w: 0.2, h: 0.2, print: [], clear: true },
        { x: 0.6, y: 0.6, w: 0.2, h: 0.2, print: [0, 1], clear: false },
      ],
    }));
    expect(await findFaces()).toBe(true);
    const p = peopleNow();
    expect(p.faces).toHaveLength(6);
    expect(JSON.stringify(state.value)).not.toContain("print");
    const big = p.groups.find((g) => g.faces.length === 3)!;
    expect(big.faces.every((id) => id.endsWith("#100,100"))).toBe(true);
    nameGroup(big.id, "Ana");
    expect(writeHooks.peopleOf("/media/card/A.JPG")).toEqual(["Ana"]);
    const out = peopleNow().groups.find((g) => g.name === "Ana")!.faces.find((id) => id.startsWith("/pv/B"))!;
    notThisPerson(big.id, out);
    expect(await findFaces()).toBe(true);
    const ana = peopleNow().groups.find((g) => g.name === "Ana")!;
    expect(ana.faces).not.toContain(out);
    expect(ana.faces).toHaveLength(2);
    expect(writeHooks.peopleOf("/media/card/B.JPG")).toEqual([]);
  });

  it("keeps the faces and group of a picture whose answer couldn't be read, and says which", async () => {
    const files = ["A", "B", "C"].map((n) => still(`/media/card/${n}.JPG`));
    freshJob(files);
    changeKeywords((d) => { for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/pv/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 }; });
    change((s) => void (s.people.on = true));
    const face = (print: number[]) => ({ x: 0.1, y: 0.1, w: 0.2, h: 0.2, print, clear: true });
    let unreadable = "";
    program.answers.vision_faces = (a) => (a.images as string[]).map((img) => img === unreadable
      ? { image: img, kind: "sface", faces: [], error: "The helper's answer couldn't be read." }
      : { image: img, kind: "sface", faces: [face(img.includes("A") ? [1, 0] : img.includes("B") ? [0.99, 0.14] : [0.98, 0.2])] });
    expect(await findFaces()).toBe(true);
    const group = peopleNow().groups.find((g) => g.faces.length === 3)!;
    nameGroup(group.id, "Ana");
    const before = peopleNow().faces.map((f) => f.id).sort();

    unreadable = "/pv/B.JPG.jpg";
    const logged = activityLog.value.length;
    expect(await findFaces()).toBe(true);
    const lines = activityLog.value.slice(logged);
    expect(lines.map((l) => [l.tone, l.text])).toEqual([
      ["warn", "Couldn't read the faces of B.JPG.jpg: The helper's answer couldn't be read."],
      ["info", "Faces: 2 found in 2 previews, 1 named person and 0 suggested groups. Found on this computer by the face model; no face data is kept."],
    ]);
    expect(peopleNow().faces.map((f) => f.id).sort()).toEqual(before);
    expect(peopleNow().groups.find((g) => g.name === "Ana")!.faces).toHaveLength(3);
    expect(writeHooks.peopleOf("/media/card/B.JPG")).toEqual(["Ana"]);
    expect(JSON.stringify(state.value)).not.toContain("kept");

    // Read again, B's face is matched against the group as before.
    unreadable = "";
    expect(await findFaces()).toBe(true);
    expect(peopleNow().groups.find((g) => g.name === "Ana")!.faces).toHaveLength(3);
  });
});

// Grouping faces: hand-made prints, the same-picture ban, faces without prints, named groups
// and the faces taken out of them, and agreement with a reference average linkage.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { clusterFaces, distance, faceId, namesOf, regroup, thresholdFor, type FoundFace } from "./grouping";

const face = (image: string, x: number, print: number[], path = image): FoundFace => ({ id: faceId(image, x, 0.1), path, image, x, y: 0.1, w: 0.1, h: 0.1, print });
const unit = (deg: number) => [Math.cos((deg * Math.PI) / 180), Math.sin((deg * Math.PI) / 180)];

describe("clustering faces", () => {
  it("joins close prints, never two faces of one picture, and leaves printless faces alone", () => {
    const faces = [
      face("a.jpg", 0.1, unit(0)), face("a.jpg", 0.5, unit(2)), face("b.jpg", 0.1, unit(1)), face("c.jpg", 0.1, unit(90)),
      face("d.jpg", 0.1, []), face("e.jpg", 0.1, []),
    ];
    expect(distance([], [])).toBe(Infinity);
    expect(distance([1, 0], [1, 0, 0])).toBe(Infinity);
    const out = regroup(faces, [], {}, 0.6, "g");
    const sets = out.groups.map((g) => g.faces.sort());
    for (const g of sets) expect(new Set(g.map((id) => id.split("#")[0])).size).toBe(g.length);
    expect(sets).toContainEqual([faces[0].id, faces[2].id].sort());
    expect(sets).toContainEqual([faces[4].id]);
    expect(sets).toContainEqual([faces[5].id]);
    expect(out.suggested).toBe(1);
  });

  it("keeps named groups, never puts back a face taken out, and drops last time's suggestions", () => {
    const faces = [face("a.jpg", 0.1, unit(0)), face("b.jpg", 0.1, unit(3)), face("c.jpg", 0.1, unit(5)), face("d.jpg", 0.1, unit(4))];
    const old = [
      { id: "gAna", name: "Ana", faces: [faces[0].id, "gone.jpg#1,1"] },
      { id: "gOld", name: "", faces: [faces[2].id, faces[3].id] },
    ];
    const out = regroup(faces, old, { [faces[1].id]: ["gAna"] }, 0.6, "g");
    const ana = out.groups.find((g) => g.id === "gAna")!;
    expect(ana.faces).toEqual([faces[0].id, faces[2].id, faces[3].id]);
    expect(out.groups.some((g) => g.id === "gOld")).toBe(false);
    expect(out.groups.find((g) => g.faces.includes(faces[1].id))!.name).toBe("");
    expect(namesOf("a.jpg", faces, out.groups)).toEqual(["Ana"]);
    expect(namesOf("b.jpg", faces, out.groups)).toEqual([]);
  });

  it("a face kept from an unread picture stays in its group and doesn't keep others out", () => {
    const kept = { ...face("b.jpg", 0.1, []), kept: true };
    const faces = [face("a.jpg", 0.1, unit(0)), kept, face("c.jpg", 0.1, unit(2))];
    const out = regroup(faces, [{ id: "gAna", name: "Ana", faces: [faces[0].id, kept.id] }], {}, 0.6, "g");
    expect(out.groups).toEqual([{ id: "gAna", name: "Ana", faces: [faces[0].id, kept.id, faces[2].id] }]);
  });

  it("uses the face model's own threshold", () => {
    expect(thresholdFor("sface")).toBeCloseTo(0.9798, 4);
    expect(thresholdFor("vision")).toBe(0.6);
  });

  it("matches a reference average linkage with one face a picture", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const centres = Array.from({ length: 6 }, () => Array.from({ length: 8 }, () => rnd() * 2));
    const prints = Array.from({ length: 120 }, (_, i) => centres[i % 6].map((c) => c + (rnd() - 0.5) * 0.6));
    const faces = prints.map((p, i) => face(`p${i}.jpg`, 0.1, p));
    const ours = clusterFaces(faces, 0.9).map((c) => c.sort((a, b) => a - b).join(",")).sort();
    const py = "import sys,json\nfrom scipy.cluster.hierarchy import linkage,fcluster\nd=json.load(sys.stdin)\nl=fcluster(linkage(d['p'],'average'),d['t'],'distance')\ng={}\nfor i,c in enumerate(l): g.setdefault(int(c),[]).append(i)\nprint(json.dumps(sorted(','.join(map(str,sorted(v))) for v in g.values())))";
    let theirs: string[];
    try {
      theirs = JSON.parse(execFileSync(existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3", ["-c", py], { input: JSON.stringify({ p: prints, t: 0.9 }) }).toString());
    } catch {
      return console.warn("python3-scipy is missing: the reference comparison is skipped");
    }
    expect(ours).toEqual(theirs);
    expect(ours.length).toBeGreaterThan(1);
  });
});

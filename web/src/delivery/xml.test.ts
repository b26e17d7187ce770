import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { clip, goldenClips } from "./clips.fixture";
import { assetUid, fcpxml, fileUrl, rationalTime, shotMarkers, xmeml, xmlText } from "./xml";

const golden = (name: string) => readFileSync(new URL(`./testdata/${name}`, import.meta.url), "utf8");

function wellFormed(text: string): void {
  const file = join(mkdtempSync(join(tmpdir(), "xml-")), "doc.xml");
  writeFileSync(file, text);
  const r = spawnSync("xmllint", ["--noout", file], { encoding: "utf8" });
  expect(r.stderr).toBe("");
  expect(r.status).toBe(0);
}

describe("editing-system XML", () => {
  it.each([
    ["golden.fcpxml", () => fcpxml(goldenClips(), "Kenya coffee & tea")],
    ["golden-premiere.xml", () => xmeml(goldenClips(), "Kenya coffee & tea")],
  ])("%s matches its golden byte for byte and is well-formed", (name, make) => {
    const text = make();
    if (process.env.UPDATE_GOLDENS) writeFileSync(new URL(`./testdata/${name}`, import.meta.url), text);
    expect(text).toBe(golden(name));
    wellFormed(text);
  });

  it("carries the figures an editor checks for a 29.97 DF clip", () => {
    const f = fcpxml(goldenClips(), "J");
    expect(f).toContain('<format id="f1" frameDuration="1001/30000s" width="1920" height="1080"/>');
    expect(f).toContain('start="107999892/30000s" duration="300300/30000s" hasVideo="1" format="f1"');
    expect(f).toMatch(/<asset-clip ref="a1" [^>]* tcFormat="DF">/);
    expect(f.match(/<format /g)).toHaveLength(3);
    expect(f).toMatch(/<asset id="a4" [^>]*hasVideo="1" format="f3">/);
    expect(f).toMatch(/<asset id="a5" name="ZOOM0001" uid="[^"]+" start="90000\/25s" duration="750\/25s" hasAudio="1" audioSources="1" audioChannels="10" audioRate="96000">/);
    expect(f).toContain('<rating start="107999892/30000s" duration="300300/30000s" value="favorite"/>');
    expect(f.match(/<rating /g)).toHaveLength(1);
    expect(f).toContain("<note>Pickers &amp; sorters &lt;cherry&gt; at Dudaz's | Dudaz Estate, Kiambu, Kenya | GPS -1.15710, 36.83560</note>");
    expect(f).toContain('value="coffee, harvest Kenya"');
    expect(f).toContain('src="file:///media/Shoot%20D%C3%ADa%201/A001/A001C007.MOV"');
    const x = xmeml(goldenClips(), "J");
    expect(x).toContain("<timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><string>01:00:00;00</string><frame>107892</frame><displayformat>DF</displayformat></timecode>");
    expect(x).toContain("<pathurl>file://localhost/media/Shoot%20D%C3%ADa%201/A001/A001C007.MOV</pathurl>");
    expect(x).toContain("<string>00:00:00:00</string><frame>0</frame><displayformat>NDF</displayformat>");
  });

  it("cleans and escapes a keyword the same on every clip that shares it", () => {
    const words = [" a , b ", "x&y", "", "  ", "<q>"];
    const f = fcpxml([clip({ keywords: words }), clip({ keywords: ["", ...words.slice(0, 2)] }), clip({ keywords: ["<q>", "  "] })], "J");
    expect(f.match(/<keyword [^>]*value="[^"]*"/g)!.map((k) => /value="([^"]*)"/.exec(k)![1])).toEqual([
      "a b, x&amp;y, &lt;q&gt;", "a b, x&amp;y", "&lt;q&gt;",
    ]);
    expect(fcpxml([clip({ keywords: ["", "  "] })], "J")).not.toContain("<keyword");
  });

  it.each([
    [0, 25, 1, "0s"], [250, 25, 1, "250/25s"], [10, 30000, 1001, "10010/30000s"],
  ])("rationalTime(%s at %s/%s) is %s", (frames, fpsNum, fpsDen, want) => {
    expect(rationalTime(frames, { fpsNum, fpsDen })).toBe(want);
  });

  it("turns shots into markers inside the clip", () => {
    const c = clip({ frames: 100, shots: [{ start: 0, end: 0, text: "a" }, { start: 30, end: 40, text: "past the end" }, { start: 1, end: 2, text: "" }] });
    expect(shotMarkers(c)).toEqual([{ inFrame: 0, frames: 1, text: "a" }, { inFrame: 99, frames: 1, text: "past the end" }]);
    expect(shotMarkers({ ...c, audioOnly: true })).toEqual([]);
    expect(shotMarkers({ ...c, frames: 0 })).toEqual([]);
  });

  it("escapes markup, drops controls XML cannot hold, keeps apostrophes", () => {
    expect(xmlText(`a & b < c > "d" 'e'\f\u0000\t\n`)).toBe("a &amp; b &lt; c &gt; &quot;d&quot; 'e'\t\n");
  });

  it.each([
    ["C:\\Shoot\\A001.MOV", "", "file:///C:/Shoot/A001.MOV"],
    ["C:/Shoot Día/A001.MOV", "localhost", "file://localhost/C:/Shoot%20D%C3%ADa/A001.MOV"],
    ["\\\\nas\\media\\Day 1\\A.MOV", "localhost", "file://nas/media/Day%201/A.MOV"],
    ["/home/ann/Shoot (1)/it's #1.mov", "", "file:///home/ann/Shoot%20(1)/it's%20%231.mov"],
  ])("fileUrl(%j, %j) is %s", (path, host, want) => {
    expect(fileUrl(path, host)).toBe(want);
  });

  it("gives a path the same GUID-shaped uid every time, and another path another", () => {
    const a = assetUid("/media/A001C007.MOV");
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(assetUid("/media/A001C007.MOV")).toBe(a);
    expect(assetUid("/media/A001C008.MOV")).not.toBe(a);
    // h1 is 32-bit FNV-1a over UTF-16 units: "a" gives e40c292c.
    expect(assetUid("a").slice(0, 8)).toBe("e40c292c");
  });
});

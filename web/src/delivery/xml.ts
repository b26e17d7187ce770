// The two editing-system documents: a Final Cut Pro event (FCPXML 1.10) and a Premiere Pro bin
// (xmeml 5). Both are made from the export records in their order and never touch the clips.
import { gpsText, placeText, stemOf, type ExportClip } from "./exportClip";
import { baseOf, dropOf, formatTimecode, startFrame } from "./timecode";

/** "0s", else frames × fpsDen over fpsNum, unreduced, as both editors write it. */
export const rationalTime = (frames: number, c: Pick<ExportClip, "fpsNum" | "fpsDen">) =>
  frames === 0 ? "0s" : `${frames * c.fpsDen}/${c.fpsNum}s`;

export interface ShotMarker {
  inFrame: number;
  frames: number;
  text: string;
}

export function shotMarkers(c: ExportClip): ShotMarker[] {
  if (!c.shots?.length || c.frames <= 0 || c.audioOnly) return [];
  const fps = c.fpsNum / c.fpsDen;
  const out: ShotMarker[] = [];
  for (const s of c.shots) {
    if (!s.text) continue;
    const inFrame = Math.min(Math.max(Math.round(s.start * fps), 0), c.frames - 1);
    const end = Math.min(Math.max(Math.round(s.end * fps), inFrame + 1), c.frames);
    out.push({ inFrame, frames: end - inFrame, text: s.text });
  }
  return out;
}

/** Escapes the markup characters and drops the controls XML 1.0 cannot hold; apostrophes stay. */
export const xmlText = (s: string) =>
  s
    .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");

const encodeParts = (parts: string[]) => parts.map(encodeURIComponent).join("/");

export function fileUrl(path: string, host: string): string {
  const drive = /^([A-Za-z]:)[\\/](.*)$/.exec(path);
  if (drive) return `file://${host}/${drive[1]}/${encodeParts(drive[2]!.split(/[\\/]/))}`;
  const unc = /^\\\\([^\\]+)\\(.*)$/.exec(path);
  if (unc) return `file://${unc[1]}/${encodeParts(unc[2]!.split(/[\\/]/))}`;
  return `file://${host}${path.split("/").map((p, i) => (i ? "/" : "") + encodeURIComponent(p)).join("")}`;
}

const hex8 = (n: number) => (n >>> 0).toString(16).padStart(8, "0");

/** A GUID-shaped id from two FNV-style hashes of the path, the same path always the same id. */
export function assetUid(path: string): string {
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < path.length; i++) {
    const u = path.charCodeAt(i);
    h1 = Math.imul(h1 ^ u, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ u, 2166136261) >>> 0;
  }
  const d = (hex8(h1) + hex8(h2)).repeat(2);
  return `${d.slice(0, 8)}-${d.slice(8, 12)}-${d.slice(12, 16)}-${d.slice(16, 20)}-${d.slice(20, 32)}`;
}

const attrs = (pairs: [string, string | number][]) => pairs.map(([k, v]) => ` ${k}="${xmlText(String(v))}"`).join("");

const noteOf = (c: ExportClip, sep: string, first: string[]) => {
  const gps = gpsText(c);
  return [...first, placeText(c), gps ? `GPS ${gps}` : ""].filter((s) => s).join(sep);
};

export const hasPicture = (c: ExportClip) => !c.audioOnly;

export function fcpxml(clips: readonly ExportClip[], eventName: string): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<!DOCTYPE fcpxml>", '<fcpxml version="1.10">', "  <resources>"];
  const formats = new Map<string, string>();
  const formatOf: string[] = [];
  clips.forEach((c, i) => {
    const n = i + 1;
    let format = "";
    if (hasPicture(c)) {
      const key = `${c.width}x${c.height}@${c.fpsNum}/${c.fpsDen}`;
      format = formats.get(key) ?? "";
      if (!format) {
        format = `f${formats.size + 1}`;
        formats.set(key, format);
        lines.push(`    <format${attrs([["id", format], ["frameDuration", `${c.fpsDen}/${c.fpsNum}s`], ["width", c.width], ["height", c.height]])}/>`);
      }
    }
    formatOf.push(format);
    const a: [string, string | number][] = [
      ["id", `a${n}`], ["name", stemOf(c.fileName)], ["uid", assetUid(c.path)],
      ["start", rationalTime(startFrame(c), c)], ["duration", rationalTime(c.frames, c)],
    ];
    if (format) a.push(["hasVideo", "1"], ["format", format]);
    if (c.hasAudio || c.audioOnly)
      a.push(["hasAudio", "1"], ["audioSources", "1"], ["audioChannels", c.audioChannels || 2], ["audioRate", c.audioRate || 48000]);
    lines.push(`    <asset${attrs(a)}>`, `      <media-rep${attrs([["kind", "original-media"], ["src", fileUrl(c.path, "")]])}/>`, "    </asset>");
  });
  lines.push("  </resources>", `  <event${attrs([["name", eventName]])}>`);
  clips.forEach((c, i) => {
    const start = startFrame(c);
    const span: [string, string][] = [["start", rationalTime(start, c)], ["duration", rationalTime(c.frames, c)]];
    const a: [string, string | number][] = [["ref", `a${i + 1}`], ["name", stemOf(c.fileName)], ...span];
    if (formatOf[i]) a.push(["format", formatOf[i]!]);
    a.push(["tcFormat", dropOf(c) ? "DF" : "NDF"]);
    lines.push(`      <asset-clip${attrs(a)}>`);
    const note = noteOf(c, " | ", [c.description]);
    if (note) lines.push(`        <note>${xmlText(note)}</note>`);
    const keywords = c.keywords.map((k) => k.replace(/\s*,\s*/g, " ").trim()).filter((k) => k);
    if (keywords.length) lines.push(`        <keyword${attrs([...span, ["value", keywords.join(", ")]])}/>`);
    if (c.rating >= 4) lines.push(`        <rating${attrs([...span, ["value", "favorite"]])}/>`);
    for (const m of shotMarkers(c))
      lines.push(`        <marker${attrs([["start", rationalTime(start + m.inFrame, c)], ["duration", rationalTime(m.frames, c)], ["value", m.text]])}/>`);
    lines.push("      </asset-clip>");
  });
  lines.push("  </event>", "</fcpxml>");
  return lines.join("\n") + "\n";
}

const el = (name: string, value: string | number) => `<${name}>${xmlText(String(value))}</${name}>`;

export function xmeml(clips: readonly ExportClip[], binName: string): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<!DOCTYPE xmeml>", '<xmeml version="5">', "  <bin>", `    ${el("name", binName)}`, "    <children>"];
  clips.forEach((c, i) => {
    const n = i + 1;
    const base = baseOf(c);
    const R = `<rate><timebase>${base}</timebase><ntsc>${c.fpsDen === 1001 ? "TRUE" : "FALSE"}</ntsc></rate>`;
    const kind = hasPicture(c) ? "video" : "audio";
    const drop = dropOf(c);
    const start = startFrame(c);
    const pad = (k: number) => " ".repeat(k);
    lines.push(
      `${pad(6)}<clip id="clip-${n}">`,
      `${pad(8)}${el("name", stemOf(c.fileName))}`,
      `${pad(8)}${el("duration", c.frames)}`,
      `${pad(8)}${R}`,
      `${pad(8)}<in>0</in><out>${c.frames}</out>`,
      `${pad(8)}<logginginfo>`,
      `${pad(10)}${el("description", c.description)}`,
      `${pad(10)}${el("scene", c.scene || c.location || c.area)}`,
      `${pad(10)}${el("shottake", c.take ?? "")}`,
      `${pad(10)}${el("lognote", noteOf(c, " | ", [c.keywords.join(", ")]))}`,
      `${pad(10)}<good>FALSE</good>`,
      `${pad(8)}</logginginfo>`,
      `${pad(8)}<media><${kind}><track>`,
      `${pad(10)}<clipitem id="clipitem-${n}">`,
      `${pad(12)}${el("name", stemOf(c.fileName))}${el("duration", c.frames)}${R}<in>0</in><out>${c.frames}</out><start>0</start><end>${c.frames}</end>`,
      `${pad(12)}<file id="file-${n}">`,
      `${pad(14)}${el("name", c.fileName)}`,
      `${pad(14)}${el("pathurl", fileUrl(c.path, "localhost"))}`,
      `${pad(14)}${R}${el("duration", c.frames)}`,
      `${pad(14)}<timecode>${R}${el("string", c.timecode ? formatTimecode(start, base, drop) : "00:00:00:00")}${el("frame", start)}${el("displayformat", drop ? "DF" : "NDF")}</timecode>`,
    );
    let media = "<media>";
    if (hasPicture(c))
      media += `<video>${el("duration", c.frames)}<samplecharacteristics>${R}${el("width", c.width)}${el("height", c.height)}</samplecharacteristics></video>`;
    if (c.hasAudio || c.audioOnly)
      media += `<audio><samplecharacteristics><depth>16</depth>${el("samplerate", c.audioRate || 48000)}</samplecharacteristics>${el("channelcount", c.audioChannels || 2)}</audio>`;
    lines.push(`${pad(14)}${media}</media>`, `${pad(12)}</file>`);
    for (const m of shotMarkers(c))
      lines.push(`${pad(12)}<marker>${el("name", m.text)}<comment></comment><in>${m.inFrame}</in><out>${m.inFrame + m.frames}</out></marker>`);
    lines.push(`${pad(10)}</clipitem>`, `${pad(8)}</track></${kind}></media>`, `${pad(6)}</clip>`);
  });
  lines.push("    </children>", "  </bin>", "</xmeml>");
  return lines.join("\n") + "\n";
}

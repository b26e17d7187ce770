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
const NEEDS_XML_WORK = /[&<>"\u0000-\u0008\u000B\u000C\u000E-\u001F]/;

// Most values (ids, times, names) need no escaping: testing once before the five replaces took
// the FCPXML of 5,000 clips from 4.5 to under 3 times JSON.stringify of the records.
export const xmlText = (s: string) =>
  !NEEDS_XML_WORK.test(s) ? s : s
    .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");

const encodeParts = (parts: string[]) => parts.map(encodeURIComponent).join("/");

/** Characters a URI component keeps as they are, and "/". */
const PLAIN_PATH = /^[A-Za-z0-9\-_.!~*'()/]*$/;

export function fileUrl(path: string, host: string): string {
  const drive = /^([A-Za-z]:)[\\/](.*)$/.exec(path);
  if (drive) return `file://${host}/${drive[1]}/${encodeParts(drive[2]!.split(/[\\/]/))}`;
  const unc = /^\\\\([^\\]+)\\(.*)$/.exec(path);
  if (unc) return `file://${unc[1]}/${encodeParts(unc[2]!.split(/[\\/]/))}`;
  // Most paths need no encoding at all; splitting and encoding each part was a third of the
  // FCPXML's time on 5,000 clips.
  if (PLAIN_PATH.test(path)) return `file://${host}${path}`;
  return `file://${host}${path.split("/").map((p, i) => (i ? "/" : "") + encodeURIComponent(p)).join("")}`;
}

const hex8 = (n: number) => {
  const h = (n >>> 0).toString(16);
  return h.length === 8 ? h : "00000000".slice(h.length) + h;
};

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

/** One attribute, its value escaped: ` name="value"`. */
const at = (k: string, v: string | number) => ` ${k}="${typeof v === "number" ? v : xmlText(v)}"`;

const noteOf = (c: ExportClip, sep: string, first: string) => {
  const gps = gpsText(c);
  const place = placeText(c);
  let out = first;
  if (place) out += (out ? sep : "") + place;
  if (gps) out += (out ? sep : "") + "GPS " + gps;
  return out;
};

export const hasPicture = (c: ExportClip) => !c.audioOnly;

const fcpKeyword = (k: string) => (k.indexOf(",") < 0 ? k.trim() : k.replace(/\s*,\s*/g, " ").trim());

// Both documents are built as one string by appending: 5,000 clips made as arrays of attribute
// pairs and lines spent most of their time collecting that garbage (6 times JSON.stringify of
// the records; appending brought them under 3).
export function fcpxml(clips: readonly ExportClip[], eventName: string): string {
  let out = '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n<fcpxml version="1.10">\n  <resources>\n';
  const formats = new Map<string, string>();
  const formatOf: string[] = new Array(clips.length);
  const starts: number[] = new Array(clips.length);
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i]!;
    const n = i + 1;
    let format = "";
    if (hasPicture(c)) {
      const key = `${c.width}x${c.height}@${c.fpsNum}/${c.fpsDen}`;
      format = formats.get(key) ?? "";
      if (!format) {
        format = `f${formats.size + 1}`;
        formats.set(key, format);
        out += `    <format id="${format}" frameDuration="${c.fpsDen}/${c.fpsNum}s" width="${c.width}" height="${c.height}"/>\n`;
      }
    }
    formatOf[i] = format;
    const start = (starts[i] = startFrame(c));
    out += `    <asset id="a${n}"${at("name", stemOf(c.fileName))} uid="${assetUid(c.path)}" start="${rationalTime(start, c)}" duration="${rationalTime(c.frames, c)}"`;
    if (format) out += ` hasVideo="1" format="${format}"`;
    if (c.hasAudio || c.audioOnly)
      out += ` hasAudio="1" audioSources="1" audioChannels="${c.audioChannels || 2}" audioRate="${c.audioRate || 48000}"`;
    // A file URL is percent-encoded: it holds no character XML must escape.
    out += `>\n      <media-rep kind="original-media" src="${fileUrl(c.path, "")}"/>\n    </asset>\n`;
  }
  out += `  </resources>\n  <event${at("name", eventName)}>\n`;
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i]!;
    const start = starts[i]!;
    const span = ` start="${rationalTime(start, c)}" duration="${rationalTime(c.frames, c)}"`;
    out += `      <asset-clip ref="a${i + 1}"${at("name", stemOf(c.fileName))}${span}`;
    if (formatOf[i]) out += ` format="${formatOf[i]}"`;
    out += dropOf(c) ? ' tcFormat="DF">\n' : ' tcFormat="NDF">\n';
    const note = noteOf(c, " | ", c.description);
    if (note) out += `        <note>${xmlText(note)}</note>\n`;
    let keywords = "";
    for (const k of c.keywords) {
      const v = fcpKeyword(k);
      if (v) keywords += (keywords ? ", " : "") + v;
    }
    if (keywords) out += `        <keyword${span}${at("value", keywords)}/>\n`;
    if (c.rating >= 4) out += `        <rating${span} value="favorite"/>\n`;
    for (const m of shotMarkers(c))
      out += `        <marker start="${rationalTime(start + m.inFrame, c)}" duration="${rationalTime(m.frames, c)}"${at("value", m.text)}/>\n`;
    out += "      </asset-clip>\n";
  }
  return out + "  </event>\n</fcpxml>\n";
}

const el = (name: string, value: string | number) => `<${name}>${typeof value === "number" ? value : xmlText(value)}</${name}>`;

const PAD = ["", "", "", "", "", "", "      ", "", "        ", "", "          ", "", "            ", "", "              "];

export function xmeml(clips: readonly ExportClip[], binName: string): string {
  let out = `<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE xmeml>\n<xmeml version="5">\n  <bin>\n    ${el("name", binName)}\n    <children>\n`;
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i]!;
    const n = i + 1;
    const base = baseOf(c);
    const R = `<rate><timebase>${base}</timebase><ntsc>${c.fpsDen === 1001 ? "TRUE" : "FALSE"}</ntsc></rate>`;
    const kind = hasPicture(c) ? "video" : "audio";
    const drop = dropOf(c);
    const start = startFrame(c);
    const stem = el("name", stemOf(c.fileName));
    const frames = c.frames;
    out +=
      `${PAD[6]}<clip id="clip-${n}">\n` +
      `${PAD[8]}${stem}\n` +
      `${PAD[8]}<duration>${frames}</duration>\n` +
      `${PAD[8]}${R}\n` +
      `${PAD[8]}<in>0</in><out>${frames}</out>\n` +
      `${PAD[8]}<logginginfo>\n` +
      `${PAD[10]}${el("description", c.description)}\n` +
      `${PAD[10]}${el("scene", c.scene || c.location || c.area)}\n` +
      `${PAD[10]}${el("shottake", c.take ?? "")}\n` +
      `${PAD[10]}${el("lognote", noteOf(c, " | ", c.keywords.join(", ")))}\n` +
      `${PAD[10]}<good>FALSE</good>\n` +
      `${PAD[8]}</logginginfo>\n` +
      `${PAD[8]}<media><${kind}><track>\n` +
      `${PAD[10]}<clipitem id="clipitem-${n}">\n` +
      `${PAD[12]}${stem}<duration>${frames}</duration>${R}<in>0</in><out>${frames}</out><start>0</start><end>${frames}</end>\n` +
      `${PAD[12]}<file id="file-${n}">\n` +
      `${PAD[14]}${el("name", c.fileName)}\n` +
      `${PAD[14]}<pathurl>${fileUrl(c.path, "localhost")}</pathurl>\n` +
      `${PAD[14]}${R}<duration>${frames}</duration>\n` +
      `${PAD[14]}<timecode>${R}${el("string", c.timecode ? formatTimecode(start, base, drop) : "00:00:00:00")}<frame>${start}</frame><displayformat>${drop ? "DF" : "NDF"}</displayformat></timecode>\n` +
      `${PAD[14]}<media>`;
    if (hasPicture(c))
      out += `<video><duration>${frames}</duration><samplecharacteristics>${R}<width>${c.width}</width><height>${c.height}</height></samplecharacteristics></video>`;
    if (c.hasAudio || c.audioOnly)
      out += `<audio><samplecharacteristics><depth>16</depth><samplerate>${c.audioRate || 48000}</samplerate></samplecharacteristics><channelcount>${c.audioChannels || 2}</channelcount></audio>`;
    out += `</media>\n${PAD[12]}</file>\n`;
    for (const m of shotMarkers(c))
      out += `${PAD[12]}<marker>${el("name", m.text)}<comment></comment><in>${m.inFrame}</in><out>${m.inFrame + m.frames}</out></marker>\n`;
    out += `${PAD[10]}</clipitem>\n${PAD[8]}</track></${kind}></media>\n${PAD[6]}</clip>\n`;
  }
  return out + "    </children>\n  </bin>\n</xmeml>\n";
}

// The two editing-system documents: a Final Cut Pro event (FCPXML 1.10) and a Premiere Pro bin
// (xmeml 5). Both are made from the export records in their order and never touch the clips.
import { gpsText, placeText, stemOf, type ExportClip } from "./exportClip";
import { flat } from "./flat";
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

/**
 * Any character but the ones XML takes as they are: TAB, LF, CR, and from the blank up all but
 * `"`, `&`, `<` and `>`. Written as the complement: the engine scans a long caption with it
 * in 0.6 of the time the plain class of markup and controls takes.
 */
const NEEDS_XML_WORK = /[^\t\n\r\u0020\u0021\u0023-\u0025\u0027-\u003B\u003D\u003F-\uFFFF]/;

/**
 * Escapes the markup characters and drops the controls XML 1.0 cannot hold; apostrophes stay.
 * Most values (ids, times, names) need no escaping: testing once before the five replaces took
 * the FCPXML of 5,000 clips from 4.5 to under 3 times JSON.stringify of the records.
 */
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

const DRIVE_PATH = /^([A-Za-z]:)[\\/](.*)$/;
const UNC_PATH = /^\\\\([^\\]+)\\(.*)$/;
const EITHER_SLASH = /[\\/]/;

export function fileUrl(path: string, host: string): string {
  const drive = DRIVE_PATH.exec(path);
  if (drive) return `file://${host}/${drive[1]}/${encodeParts(drive[2]!.split(EITHER_SLASH))}`;
  const unc = UNC_PATH.exec(path);
  if (unc) return `file://${unc[1]}/${encodeParts(unc[2]!.split(EITHER_SLASH))}`;
  // Most paths need no encoding at all; splitting and encoding each part was a third of the
  // FCPXML's time on 5,000 clips.
  if (PLAIN_PATH.test(path)) return `file://${host}${path}`;
  return `file://${host}${path.split("/").map((p, i) => (i ? "/" : "") + encodeURIComponent(p)).join("")}`;
}

/** The character codes of "0"…"9", "a"…"f". */
const HEX_CODES = Array.from("0123456789abcdef", (ch) => ch.charCodeAt(0));
const hx = (h: number, shift: number) => HEX_CODES[(h >>> shift) & 15]!;

/** A GUID-shaped id from two FNV-style hashes of the path, the same path always the same id. */
export function assetUid(path: string): string {
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < path.length; i++) {
    const u = path.charCodeAt(i);
    h1 = Math.imul(h1 ^ u, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ u, 2166136261) >>> 0;
  }
  // The two hashes in hex twice over, cut 8-4-4-4-12, made as one string: built from hex
  // pieces it was the FCPXML's largest source of garbage after the text itself.
  const a0 = hx(h1, 28), a1 = hx(h1, 24), a2 = hx(h1, 20), a3 = hx(h1, 16);
  const a4 = hx(h1, 12), a5 = hx(h1, 8), a6 = hx(h1, 4), a7 = hx(h1, 0);
  const b0 = hx(h2, 28), b1 = hx(h2, 24), b2 = hx(h2, 20), b3 = hx(h2, 16);
  const b4 = hx(h2, 12), b5 = hx(h2, 8), b6 = hx(h2, 4), b7 = hx(h2, 0);
  return String.fromCharCode(
    a0, a1, a2, a3, a4, a5, a6, a7, 45, b0, b1, b2, b3, 45, b4, b5, b6, b7, 45,
    a0, a1, a2, a3, 45, a4, a5, a6, a7, b0, b1, b2, b3, b4, b5, b6, b7,
  );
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

// Both documents are built clip by clip, each clip's text made one flat string (`flat`) before
// it joins the document. Appending every piece to one growing text left hundreds of thousands
// of small strings alive for the collector to copy on every young sweep: FCPXML of 5,000 clips
// took 5-6 times JSON.stringify of the records, xmeml 5-8 times.
export function fcpxml(clips: readonly ExportClip[], eventName: string): string {
  // The resources of every clip first, then the event's clips.
  let resources = '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n<fcpxml version="1.10">\n  <resources>\n';
  let event = `  </resources>\n  <event${at("name", eventName)}>\n`;
  const formats = new Map<string, string>();
  const keywordItems = new Map<string, string>();
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i]!;
    const id = i + 1;
    let a = "";
    let format = "";
    if (hasPicture(c)) {
      const key = `${c.width}x${c.height}@${c.fpsNum}/${c.fpsDen}`;
      format = formats.get(key) ?? "";
      if (!format) {
        format = `f${formats.size + 1}`;
        formats.set(key, format);
        a = `    <format id="${format}" frameDuration="${c.fpsDen}/${c.fpsNum}s" width="${c.width}" height="${c.height}"/>\n`;
      }
    }
    const start = startFrame(c);
    const name = at("name", stemOf(c.fileName));
    const span = ` start="${rationalTime(start, c)}" duration="${rationalTime(c.frames, c)}"`;
    a += `    <asset id="a${id}"${name} uid="${assetUid(c.path)}"${span}`;
    if (format) a += ` hasVideo="1" format="${format}"`;
    if (c.hasAudio || c.audioOnly)
      a += ` hasAudio="1" audioSources="1" audioChannels="${c.audioChannels || 2}" audioRate="${c.audioRate || 48000}"`;
    // A file URL is percent-encoded: it holds no character XML must escape.
    resources += flat(`${a}>\n      <media-rep kind="original-media" src="${fileUrl(c.path, "")}"/>\n    </asset>\n`);

    let e = `      <asset-clip ref="a${id}"${name}${span}`;
    if (format) e += ` format="${format}"`;
    e += dropOf(c) ? ' tcFormat="DF">\n' : ' tcFormat="NDF">\n';
    const note = noteOf(c, " | ", c.description);
    if (note) e += `        <note>${xmlText(note)}</note>\n`;
    // A job repeats a small vocabulary over its clips: each keyword is cleaned and escaped once
    // a document, already led by its separator (escaping works character by character). That
    // halved the keywords' part of the FCPXML of 5,000 clips with 20 keywords each.
    let first = true;
    for (const k of c.keywords) {
      let v = keywordItems.get(k);
      if (v === undefined) {
        const clean = fcpKeyword(k);
        keywordItems.set(k, (v = clean ? `, ${xmlText(clean)}` : ""));
      }
      if (!v) continue;
      e += first ? `        <keyword${span} value="${v.slice(2)}` : v;
      first = false;
    }
    if (!first) e += '"/>\n';
    if (c.rating >= 4) e += `        <rating${span} value="favorite"/>\n`;
    for (const m of shotMarkers(c))
      e += `        <marker start="${rationalTime(start + m.inFrame, c)}" duration="${rationalTime(m.frames, c)}"${at("value", m.text)}/>\n`;
    event += flat(e + "      </asset-clip>\n");
  }
  return resources + event + "  </event>\n</fcpxml>\n";
}

const el = (name: string, value: string | number) => `<${name}>${typeof value === "number" ? value : xmlText(value)}</${name}>`;

// Each clip is one template with its indentation written in, flattened once: every
// substitution is a piece the engine must join, and the padding and tag names held apart as
// pieces were half of them (xmeml of 5,000 clips: 2.9 to 1.9 times JSON.stringify).
export function xmeml(clips: readonly ExportClip[], binName: string): string {
  let out = `<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE xmeml>\n<xmeml version="5">\n  <bin>\n    ${el("name", binName)}\n    <children>\n`;
  const rateElement = rateElements();
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i]!;
    const n = i + 1;
    const base = baseOf(c);
    const R = rateElement(base, c.fpsDen === 1001);
    const picture = hasPicture(c);
    const drop = dropOf(c);
    const start = startFrame(c);
    const stem = xmlText(stemOf(c.fileName));
    const f = String(c.frames);
    let x = `      <clip id="clip-${n}">
        <name>${stem}</name>
        <duration>${f}</duration>
        ${R}
        <in>0</in><out>${f}</out>
        <logginginfo>
          <description>${xmlText(c.description)}</description>
          <scene>${xmlText(c.scene || c.location || c.area)}</scene>
          <shottake>${xmlText(c.take ?? "")}</shottake>
          <lognote>${xmlText(noteOf(c, " | ", c.keywords.join(", ")))}</lognote>
          <good>FALSE</good>
        </logginginfo>
        ${picture ? "<media><video><track>" : "<media><audio><track>"}
          <clipitem id="clipitem-${n}">
            <name>${stem}</name><duration>${f}</duration>${R}<in>0</in><out>${f}</out><start>0</start><end>${f}</end>
            <file id="file-${n}">
              <name>${xmlText(c.fileName)}</name>
              <pathurl>${fileUrl(c.path, "localhost")}</pathurl>
              ${R}<duration>${f}</duration>
              <timecode>${R}<string>${c.timecode ? formatTimecode(start, base, drop) : "00:00:00:00"}</string><frame>${start}</frame>${drop ? "<displayformat>DF</displayformat>" : "<displayformat>NDF</displayformat>"}</timecode>
              <media>`;
    if (picture)
      x += `<video><duration>${f}</duration><samplecharacteristics>${R}<width>${c.width}</width><height>${c.height}</height></samplecharacteristics></video>`;
    if (c.hasAudio || c.audioOnly)
      x += `<audio><samplecharacteristics><depth>16</depth><samplerate>${c.audioRate || 48000}</samplerate></samplecharacteristics><channelcount>${c.audioChannels || 2}</channelcount></audio>`;
    x += "</media>\n            </file>\n";
    for (const m of shotMarkers(c))
      x += `            <marker><name>${xmlText(m.text)}</name><comment></comment><in>${m.inFrame}</in><out>${m.inFrame + m.frames}</out></marker>\n`;
    out += flat(x + (picture ? CLIP_END_VIDEO : CLIP_END_AUDIO));
  }
  return out + "    </children>\n  </bin>\n</xmeml>\n";
}

const CLIP_END_VIDEO = "          </clipitem>\n        </track></video></media>\n      </clip>\n";
const CLIP_END_AUDIO = "          </clipitem>\n        </track></audio></media>\n      </clip>\n";

/** The `<rate>` element of a timebase, made once per rate of one document. */
function rateElements(): (base: number, ntsc: boolean) => string {
  const made = new Map<string, string>();
  return (base, ntsc) => {
    const key = ntsc ? `${base}n` : `${base}`;
    let r = made.get(key);
    if (r === undefined) made.set(key, (r = `<rate><timebase>${base}</timebase><ntsc>${ntsc ? "TRUE" : "FALSE"}</ntsc></rate>`));
    return r;
  };
}

// The shoot security sheet for the client and the wrap report at the end of a crew shoot, each
// one HTML text the page writes whole. Every inserted text is escaped: notes and names come from
// crew phones, and a note is never markup.
import { htmlText as esc } from "./page";

/** A shoot's security settings with its level's defaults filled in, as the briefing pack holds them. */
export interface Security {
  level: "open" | "needToKnow" | "locked";
  transports: string[];
  photos: boolean;
  sendMyDay: boolean;
  appLock: boolean;
  screenshots: boolean;
  retentionDays: number | null;
}

export const LEVEL_LABELS: Record<Security["level"], string> = { open: "Open", needToKnow: "Need-to-know", locked: "Locked" };
const PROVIDERS: Record<string, string> = { google: "Google Drive", onedrive: "OneDrive", icloud: "iCloud Drive" };
export const providerName = (p: string) => PROVIDERS[p] ?? "the production's own cloud folder";

export interface SheetBranding {
  company: string;
  logo?: string;
}

export interface ShootSheetInput {
  shootId: string;
  name: string;
  production: string;
  from: string;
  to: string;
  folderProvider: string;
  folder: string;
  members: { name: string; role: string; id: string }[];
  security: Security;
  ownerFingerprint: string;
  branding: SheetBranding | null;
  /** Crew online, when the pack has a relay section; `maker` when it is the maker's default relay. */
  relay: { maker: boolean } | null;
}

const STYLE = `body{font:14px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1b2430;max-width:820px;margin:32px auto;padding:0 24px}
h1{font-size:22px}h2{font-size:16px;border-bottom:1px solid #d9dee5;margin-top:28px}
table{border-collapse:collapse;width:100%}th,td{text-align:left;vertical-align:top;padding:6px 8px;border-bottom:1px solid #e6eaef}
th{font-weight:600;background:#f4f6f8}.muted{color:#5c6a78}.mono{font-family:ui-monospace,Menlo,Consolas,monospace}.who{white-space:nowrap}
tr.bad td{background:#fdf1ee}.brand{display:flex;gap:14px;align-items:center}.brand img{max-height:56px;max-width:240px}.brand b{font-size:17px}
.closing{margin-top:36px}
@media print{body{margin:0;max-width:none}h2{break-after:avoid}tr.bad td{-webkit-print-color-adjust:exact;print-color-adjust:exact}}`;

function brandBlock(b: SheetBranding | null): string {
  if (!b || (!b.company && !b.logo)) return "";
  const img = b.logo ? `<img src="${esc(b.logo)}" alt="${esc(b.company ? `${b.company} logo` : "Company logo")}">` : "";
  return `<div class="brand">${img}${b.company ? `<b>${esc(b.company)}</b>` : ""}</div>`;
}

export function shootPage(title: string, body: string, branding: SheetBranding | null): string {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)}</title><style>${STYLE}</style></head>`
    + `<body>${brandBlock(branding)}${body}<p class="muted closing"></p></body></html>`;
}

/** "YYYY-MM-DD HH:MM UTC", or "–". */
export function utcText(iso: string | number | null | undefined): string {
  if (iso === null || iso === undefined || iso === "") return "–";
  const d = typeof iso === "number" ? new Date(iso) : new Date(iso);
  if (Number.isNaN(d.getTime())) return "–";
  return `${d.toISOString().slice(0, 16).replace("T", " ")} UTC`;
}

export function approx(lat: unknown, lon: unknown): string {
  return typeof lat === "number" && typeof lon === "number" && Number.isFinite(lat) && Number.isFinite(lon)
    ? `${lat.toFixed(3)}, ${lon.toFixed(3)} (approx.)` : "–";
}

const table = (heads: string[], rows: string[]) =>
  `<table><thead><tr>${heads.map((h) => `<th>${esc(h)}</th>`).join("")}</tr></thead><tbody>${rows.join("")}</tbody></table>`;
const tr = (cells: string[], cls = "") => `<tr${cls ? ` class="${cls}"` : ""}>${cells.map((c) => `<td>${c}</td>`).join("")}</tr>`;

export const sheetTexts = {
  dataIs: "For each crew member: the day's GPS track, the places they named, the shot log (good takes, notes, card changes), reference photos and voice notes if allowed, check-ins and trail reports. Clients' named places go the other way, from the production to the phones. No footage, no camera stills and no personal documents travel this way.",
  noCloud: "Nowhere in the cloud. Days move only in person over the local-network link to a production computer, or as encrypted bundles the production chooses to carry.",
  cloudTail: ", shared with named crew accounts, and from there to the production's computers. Also directly from a phone to a production computer over the local-network link when they are together.",
  noServer: " Ostrelwick, who make Mavikord, run no server for it and never hold or see it.",
  relayMaker: " Crew online goes through Ostrelwick's crew relay: check-ins, notices, day plans, places, hazards, sightings, shot-list ticks, whole days of GPS track and live positions, encrypted with the crew key that every member holds, so Ostrelwick can't read them. The relay keeps them until the shoot is ended there; items from phones are not signed.",
  relayOwn: " Crew online goes through the production's crew relay: check-ins, notices, day plans, places, hazards, sightings, shot-list ticks, whole days of GPS track and live positions, encrypted with the crew key that every member holds. The relay keeps them until the shoot is ended there; items from phones are not signed.",
  notClaimed: "A crew member can photograph a screen or write things down. A phone compromised at the operating-system level is open. iPhone and iPad do not block screenshots. A phone that goes offline before it is removed keeps what it had until it returns. The production's computers are as safe as their disk encryption and their users. If the shoot key is lost on a Locked shoot, the encrypted files cannot be read by anyone, including Ostrelwick.",
  noMembers: "No members listed in the pack.",
  holds: "The shoot mirror on this computer (Mavikord's own folder) and the shared folder, if one was used. Archive or delete them as the production's policy says; Ostrelwick holds nothing.",
  holdsRelay: "The shoot mirror on this computer (Mavikord's own folder) and the shared folder, if one was used. Archive or delete them as the production's policy says. Ostrelwick's crew relay holds Crew online's encrypted items and positions until the shoot is ended there (from the computer that switched it on); Ostrelwick holds nothing else.",
  holdsOwnRelay: "The shoot mirror on this computer (Mavikord's own folder), the shared folder, if one was used, and Crew online's encrypted items and positions on the production's crew relay until the shoot is ended there. Archive or delete them as the production's policy says; Ostrelwick holds nothing.",
} as const;

type Control = [string, string, string];

export function controlRows(input: ShootSheetInput): Control[] {
  const s = input.security;
  const provider = providerName(input.folderProvider);
  const rows: Control[] = [
    ["Who can open the shoot folder", `Named accounts the coordinator shares the folder with in ${provider}; never a link. Removing a person removes their access on their next request.`, provider],
    ["Who can write into it", s.level === "open"
      ? "Each crew member writes into their own folder; the folder may be shared whole, so crew can read each other's days."
      : "Each crew member is an editor of their own folder only and a viewer of the places and the pack: nobody reads another member's days.", provider],
    ["Files are signed", "Every file a phone writes is listed in an index signed by that phone's own key, made on the phone and never sent anywhere. Mavikord takes only files whose signature and hash check; anything else is left out and logged."
      + (input.relay ? " Crew online's items are the exception: they are encrypted with the crew key but not signed by the phones, so a day from it never replaces one a phone's signed files delivered." : ""),
    "Mavikord, Mavikord Field"],
    ["Sensitive places", "Places marked sensitive (dens, nests, private land) have their exact positions left out of anything shareable. Ranger reports never enter the production's data; they go only to the conservancy's ops room.", "Mavikord Field"],
  ];
  if (!s.sendMyDay) rows.push(["Days leave the phone only through the shoot", "Send my day and the share sheet are off for this shoot. Days move only through the shoot folder or the local-network link to a production computer.", "Mavikord Field"]);
  if (!s.photos) rows.push(["Reference photos and voice notes stay on the phone", "They are not written to the folder or served to a computer.", "Mavikord Field"]);
  if (s.appLock) rows.push(["Phone lock before the shoot opens", "Field asks for Face ID, fingerprint or the phone's PIN before showing the shoot's screens.", "Mavikord Field, the phone's lock"]);
  if (!s.screenshots) rows.push(["Screenshots", "Blocked on Android for the shoot's screens. iPhone and iPad can't block screenshots; not claimed there.", "Mavikord Field (Android)"]);
  if (s.level === "locked") {
    rows.push(["Content encryption", `Every day, photo, report and places file is encrypted on the device with the shoot key before it leaves (AES-256-GCM). ${provider} and anyone who copies the folder hold ciphertext and a plain index of names and sizes.`, "Mavikord, Mavikord Field"]);
    rows.push(["The shoot key", "Made on the coordinator's computer and kept in its keychain, with a sealed paper recovery code. A phone receives it only in person over the local-network link after pairing, never in a pack, bundle or message. The coordinator can rotate it; a removed device is cut off at the next rotation.", "The production"]);
    if (s.retentionDays) rows.push(["Retention on phones", `A day's content is deleted from the phone ${s.retentionDays} days after a production computer has confirmed it holds it; the member keeps a stub (date and distance).`, "Mavikord Field"]);
    rows.push(["Wipe on removal", "A device removed from the shoot deletes the shoot's places, pack and key the next time it reads the pack or loses folder access. A phone that stays offline keeps what it had until it returns.", "Mavikord Field"]);
    rows.push(["Backups", "The shoot's files are excluded from iCloud Backup; Android backup is off for Field altogether.", "Mavikord Field"]);
  }
  rows.push(["The production's computers", "Mavikord keeps the decrypted mirror in its own folder on the computer. The stated control for the disk is FileVault (Mac) or BitLocker (Windows), which the production confirms.", "The production"]);
  return rows;
}

export function networkRows(input: ShootSheetInput): [string, string, string][] {
  const rows: [string, string, string][] = [
    ["Keywords, captions and headlines (desktop, if Gemini is chosen)", "The Google Gemini API, under the production's own key",
      "JPEG previews (not the originals; longest side as set, 2048 px by default; 1 to 5 frames per clip), the tagging instructions, the capture time, the position and place name and the speech summary. Sensitive places are rounded to about 10 km or withheld and their names withheld; confidential jobs send previews and instructions only. Google's paid tier does not use the data to improve its products and keeps it 55 days for abuse checks; the free tier may use it and let reviewers read it. Every call is in the job's \"what left this computer\" log."],
    ["Speech in clips (desktop, if used)", "The Google Gemini API, under the production's own key", "The first 45 minutes of a clip's sound as small mono AAC, and the shoot description. Off on confidential jobs."],
    ["Place names and protected areas (desktop)", "OpenStreetMap: Nominatim and Overpass", "The centre of a 2 km (names) or 5 km (parks) cell, never a file's exact point; for sensitive places the rounded position or nothing. The app identifies itself as Mavikord; no user details."],
    ["Map tiles (desktop, map views)", "Esri ArcGIS World Imagery and OpenStreetMap's tile server", "The tile coordinates of what is being looked at (a coarse location)."],
    ["Updates", "The update server", "The version, about four seconds after launch. No job data."],
    ["Mavikord Field, iCloud (if sharing is on)", "Apple iCloud Drive and CloudKit, the user's own account", "Days, places, photos and crew-shoot files. Encrypted in transit and on Apple's servers; end to end only with Advanced Data Protection."],
    ["Weather (Field, if switched on)", "Apple Weather (iPhone), MET Norway (Android)", "A position rounded to about a kilometre."],
    ["Maps in Field", "Apple Maps (iPhone); Google Maps when the user opens directions (Android)", "Map tiles and the hospital search position (iPhone); a destination when the user chooses directions (Android)."],
    ["Country packs (Field)", "The maker's web site", "A download. Nothing about the user is sent."],
    ["The shoot folder", "The production's own cloud account (Google Drive, OneDrive or iCloud Drive)", "Signed day files, photos and reports; encrypted under Locked."],
    ["The local-network link", "Phone to computer directly, same Wi-Fi or hotspot", "The same files. Nothing through the internet."],
    ["Report a problem (if the user sends one)", "The user's own mail app, to the support address", "App version, system, the error and the last activity-log lines; the user reads it first. Nothing is sent by the apps themselves."],
  ];
  if (input.relay) {
    rows.push(["Crew online (desktop and Field)", input.relay.maker ? "Ostrelwick's crew relay" : "The production's crew relay",
      "Check-ins, notices, day plans, places, hazards, sightings, shot-list ticks, whole days of GPS track and live positions, encrypted with the crew key every member holds; the relay sees opaque ids, sequence numbers and ciphertext, and keeps them until the shoot is ended. Items from phones are not signed."]);
  }
  return rows;
}

export function securitySheetHtml(input: ShootSheetInput): string {
  const s = input.security;
  const provider = providerName(input.folderProvider);
  const cloud = s.transports.includes("folder");
  const title = `${input.name}: shoot security sheet`;
  const meta = esc(input.production) + (input.from ? esc(` · ${input.from} to ${input.to}`) : "")
    + ` · level: <b>${esc(LEVEL_LABELS[s.level])}</b>` + (cloud ? "" : " (no cloud)")
    + ` · shoot id <span class="mono">${esc(input.shootId)}</span>`
    + (input.ownerFingerprint ? ` · production key <span class="mono">${esc(input.ownerFingerprint)}</span>` : "");
  const relayTail = input.relay ? (input.relay.maker ? sheetTexts.relayMaker : sheetTexts.relayOwn) : "";
  const noServer = input.relay?.maker ? " Ostrelwick, who make Mavikord, never see the shoot's data: the shared folder and the link are the production's own." : sheetTexts.noServer;
  const where = cloud
    ? `Into one shared folder the production owns in ${esc(provider)}${input.folder ? ` (<span class="mono">${esc(input.folder)}</span>)` : ""}${esc(sheetTexts.cloudTail)}`
    : esc(sheetTexts.noCloud);
  const members = input.members.length
    ? input.members.map((m) => tr([esc(m.name), esc(m.role), `<span class="mono">${esc(m.id)}</span>`]))
    : [`<tr><td colspan="3" class="muted">${esc(sheetTexts.noMembers)}</td></tr>`];
  const body = `<h1>${esc(title)}</h1><p class="muted">${meta}</p>`
    + `<h2>What this shoot's data is</h2><p>${esc(sheetTexts.dataIs)}</p>`
    + `<h2>Where it goes</h2><p>${where}${esc(noServer)}${esc(relayTail)}</p>`
    + `<h2>Controls and who enforces them</h2>${table(["Control", "What it does", "Enforced by"], controlRows(input).map(([c, w, e]) => tr([`<b>${esc(c)}</b>`, esc(w), esc(e)])))}`
    + `<h2>Who is on the shoot</h2>${table(["Name", "Role", "Member id"], members)}`
    + `<h2>Every network call the apps make</h2>${table(["What", "Where", "What travels"], networkRows(input).map((r) => tr(r.map(esc))))}`
    + `<h2>What is not claimed</h2><p>${esc(sheetTexts.notClaimed)}</p>`;
  return shootPage(title, body, input.branding);
}

// --- The wrap report ---

export interface MemberState {
  memberId: string;
  name: string;
  devices: { device: string; platform: string; app: string; firstSeen: string; lastSeen: string; blocked: boolean }[];
  days: string[];
  received: number;
}

export interface CheckIn {
  id?: string;
  time?: number;
  until?: number;
  kind?: string;
  who?: string;
  lat?: number;
  lon?: number;
  note?: string;
}

export interface Hazard {
  by?: string;
  kind?: string;
  reason?: string;
  note?: string;
  time?: number;
  cleared?: number;
  path?: { lat: number; lon: number }[];
}

export interface MemberReports {
  memberId: string;
  name: string;
  checkins: CheckIn[];
  hazards: Hazard[];
  sightings: number;
}

export interface WrapCard {
  label: string;
  camera: string;
  state: string;
  stateLabel: string;
  who: string;
  t: number;
  person: string;
  verified: string;
}

export interface WrapInput {
  sheet: ShootSheetInput;
  members: MemberState[];
  reports: MemberReports[];
  cards: WrapCard[];
  now: Date;
}

const CHECK_KINDS: Record<string, string> = { out: "Going out", safe: "Safe", back: "Back", help: "I need help" };
const HAZARD_KINDS: Record<string, string> = { difficult: "Difficult", impassable: "Impassable", boat: "By boat", air: "By air" };
const HAZARD_REASONS: Record<string, string> = {
  fallenTree: "Fallen tree", highWater: "High water", mud: "Severe mud", washedOut: "Washed out", lockedGate: "Locked gate",
  wildlife: "Wildlife", steep: "Too steep", other: "Other",
};

export const wrapTexts = {
  retention: (n: number) => `Phones delete a day's content ${n} days after this computer confirmed it. Confirmations sent:`,
  retentionNote: "A phone confirms its own deletion only when it next syncs; a phone that never comes back keeps what it had.",
  noRetention: "No retention rule on this shoot: crew keep their own days on their phones.",
  allBack: "Everyone who checked out checked back in.",
  noCheckins: "No check-ins reached this computer.",
  noHazards: "No trail reports reached this computer.",
  noSightings: "No sightings reached this computer.",
  noCards: "No card log reached this computer (Field: Camera report › Cards: where's each one?).",
  allVerified: "Every card marked formatted had a verified copy on this computer.",
  check: (labels: string[]) => `Check: ${labels.join(", ")} ${labels.length === 1 ? "was" : "were"} marked formatted on a phone without a verified copy on this computer. If another computer offloaded ${labels.length === 1 ? "it" : "them"}, that's fine; if not, the footage is only where the crew copied it.`,
  help: "Asked for help: no Back check-in",
  overdue: "Overdue: not checked back in",
  stillOut: "Still out: no Back check-in",
} as const;

interface FlatCheckIn extends CheckIn {
  whoName: string;
  memberId: string;
}

/** All members' check-ins with a time and a known kind, duplicates dropped, by time. */
export function wrapCheckIns(reports: MemberReports[]): FlatCheckIn[] {
  const seen = new Set<string>();
  const out: FlatCheckIn[] = [];
  for (const r of reports) {
    for (const c of r.checkins ?? []) {
      if (typeof c?.time !== "number" || !CHECK_KINDS[c.kind ?? ""]) continue;
      const key = c.id ? `id:${c.id}` : `m:${r.memberId}:${c.time}:${c.kind}`;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push({ ...c, whoName: c.who || r.name || r.memberId, memberId: r.memberId });
    }
  }
  return out.sort((a, b) => (a.time as number) - (b.time as number));
}

/** Who is not accounted for at wrap, from each person's latest check-in. */
export function openStates(checkins: FlatCheckIn[], now: number): { who: string; state: string; last: number }[] {
  const latest = new Map<string, FlatCheckIn>();
  for (const c of checkins) latest.set(c.whoName, c);
  const out: { who: string; state: string; last: number }[] = [];
  for (const [who, c] of latest) {
    if (c.kind === "back") continue;
    const state = c.kind === "help" ? wrapTexts.help : typeof c.until === "number" && c.until < now ? wrapTexts.overdue : wrapTexts.stillOut;
    out.push({ who, state, last: c.time as number });
  }
  return out;
}

export function wrapReportHtml(input: WrapInput): string {
  const { sheet, now } = input;
  const s = sheet.security;
  const title = `${sheet.name}: wrap report`;
  const meta = `${esc(sheet.production)} · level ${esc(LEVEL_LABELS[s.level])} · shoot id <span class="mono">${esc(sheet.shootId)}</span> · made ${esc(utcText(now.toISOString()))}`;
  const deviceRows: string[] = [];
  for (const m of input.members) {
    if (!m.devices.length) {
      deviceRows.push(tr([esc(m.name || m.memberId), "–", "–", "–", "–", String(m.days.length), String(m.received), "never connected"]));
      continue;
    }
    for (const d of m.devices) {
      deviceRows.push(tr([esc(m.name || m.memberId), esc(d.device), esc(`${d.platform} ${d.app}`.trim()), esc(utcText(d.firstSeen)), esc(utcText(d.lastSeen)),
        String(m.days.length), String(m.received), d.blocked ? "removed" : "connected"]));
    }
  }
  const retention = s.level === "locked" && s.retentionDays
    ? `<p>${esc(wrapTexts.retention(s.retentionDays))}</p>${table(["Member", "Days confirmed"], input.members.map((m) => tr([esc(m.name || m.memberId), esc(m.days.length ? m.days.join(", ") : "none")])))}<p class="muted">${esc(wrapTexts.retentionNote)}</p>`
    : `<p>${esc(wrapTexts.noRetention)}</p>`;
  const checks = wrapCheckIns(input.reports);
  let checkHtml: string;
  if (!checks.length) checkHtml = `<p class="muted">${esc(wrapTexts.noCheckins)}</p>`;
  else {
    const open = openStates(checks, now.getTime());
    const head = open.length ? `At wrap: ${open.map((o) => `${o.who}: ${o.state} (last ${utcText(o.last)})`).join("; ")}.` : wrapTexts.allBack;
    checkHtml = `<p>${esc(head)}</p>${table(["Who", "Check-in", "Time", "Back by", "Place", "Note"], checks.map((c) => tr([
      `<span class="who">${esc(c.whoName)}</span>`, esc(CHECK_KINDS[c.kind ?? ""]), esc(utcText(c.time)), esc(utcText(c.until)), esc(approx(c.lat, c.lon)), esc(c.note ?? "")])))}`;
  }
  const hazards = input.reports.flatMap((r) => (r.hazards ?? []).filter((h) => typeof h?.time === "number").map((h) => ({ h, who: h.by || r.name || r.memberId })))
    .sort((a, b) => (a.h.time as number) - (b.h.time as number));
  const hazardHtml = hazards.length
    ? table(["Reported by", "What", "Why", "When", "Where (start)", "Cleared", "Note"], hazards.map(({ h, who }) => {
      const p = Array.isArray(h.path) ? h.path[0] : undefined;
      return tr([esc(who), esc(HAZARD_KINDS[h.kind ?? ""] ?? h.kind ?? ""), esc(HAZARD_REASONS[h.reason ?? ""] ?? h.reason ?? ""), esc(utcText(h.time)),
        esc(p && typeof p.lat === "number" && typeof p.lon === "number" ? `${p.lat.toFixed(4)}, ${p.lon.toFixed(4)}` : "–"), esc(utcText(h.cleared)), esc(h.note ?? "")]);
    }))
    : `<p class="muted">${esc(wrapTexts.noHazards)}</p>`;
  const sighters = input.reports.filter((r) => r.sightings > 0);
  const sightHtml = sighters.length
    ? `<p>${esc(`Logged in Field: ${sighters.map((r) => `${r.name || r.memberId} ${r.sightings}`).join(", ")}. Species and positions are not listed here; sensitive ones stay with the production.`)}</p>`
    : `<p class="muted">${esc(wrapTexts.noSightings)}</p>`;
  let cardHtml: string;
  if (!input.cards.length) cardHtml = `<p class="muted">${esc(wrapTexts.noCards)}</p>`;
  else {
    const bad = input.cards.filter((c) => c.state === "formatted" && !c.verified);
    cardHtml = `<p>${esc(bad.length ? wrapTexts.check(bad.map((c) => c.label)) : wrapTexts.allVerified)}</p>`
      + table(["Card", "Camera", "Where it ended", "Who", "When", "Logged by", "Verified here"], input.cards.map((c) => tr([
        `<span class="mono">${esc(c.label)}</span>`, esc(c.camera), esc(c.stateLabel), esc(c.who), esc(utcText(c.t)), esc(c.person), esc(c.verified || "–"),
      ], c.state === "formatted" && !c.verified ? "bad" : "")));
  }
  const holds = sheet.relay ? (sheet.relay.maker ? sheetTexts.holdsRelay : sheetTexts.holdsOwnRelay) : sheetTexts.holds;
  const body = `<h1>${esc(title)}</h1><p class="muted">${meta}</p>`
    + `<h2>Devices that connected</h2>${table(["Member", "Device", "App", "First seen", "Last seen", "Days held here", "Files confirmed", "Status"], deviceRows)}`
    + `<h2>Deletion on phones</h2>${retention}`
    + `<h2>Check-ins</h2>${checkHtml}`
    + `<h2>Trail reports</h2>${hazardHtml}`
    + `<h2>Sightings</h2>${sightHtml}`
    + `<h2>Cards</h2>${cardHtml}`
    + `<h2>What the production holds</h2><p>${esc(holds)}</p>`;
  return shootPage(title, body, sheet.branding);
}

// Gathering what the security sheet and the wrap report say about the current shoot. A source
// that can't be read (field reports, the crew's days, the offload history) counts as empty: the
// report is still worth having.
import { commandClient } from "../../../client/commands";
import type { HistoryRow } from "../../../client/answers/offload";
import type { MemberReports, MemberSummary } from "../../../client/answers/crew";
import { cardBoard, STATE_LABELS, wrapVerifiedText, type CardBoardRow } from "../../../crew/cards/board";
import { loadCrewDays } from "../../../crew/cards/days";
import { FALLBACK_CREW_RELAY, crewRelayAddress } from "../../../shell/config";
import { utcText, type CheckIn, type Hazard, type ShootSheetInput, type WrapCard, type WrapInput } from "../../../delivery/report/shootSheets";
import type { CurrentShoot } from "../context";

const bare = (u: string) => u.trim().replace(/\/+$/, "").toLowerCase();

/** Whether a relay address is the maker's own crew relay (the default one). */
export function isMakerRelay(url: string): boolean {
  return bare(url) === bare(FALLBACK_CREW_RELAY) || bare(url) === bare(crewRelayAddress());
}

export function sheetInput(c: CurrentShoot): ShootSheetInput {
  return {
    shootId: c.shootId, name: c.name, production: c.production, from: c.from, to: c.to, folderProvider: c.folderProvider, folder: c.folder,
    members: c.members.map((m) => ({ name: m.name, role: m.role, id: m.id })), security: c.security, ownerFingerprint: c.ownerFingerprint,
    branding: c.branding, relay: c.relay ? { maker: isMakerRelay(c.relay.url) } : null,
  };
}

/** The wrap report's card rows; the offload's finish is written as every other time of the report is. */
export function wrapCards(board: CardBoardRow[], history: HistoryRow[]): WrapCard[] {
  return board.map((r) => ({
    label: r.label, camera: r.camera, state: r.state, stateLabel: STATE_LABELS[r.state] ?? r.state, who: r.who, t: r.t, person: r.person,
    verified: wrapVerifiedText(r, history, utcText),
  }));
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const txt = (v: unknown) => (typeof v === "string" ? v : undefined);

function checkInOf(c: Record<string, unknown>): CheckIn {
  return { id: txt(c.id), time: num(c.time), until: num(c.until), kind: txt(c.kind), who: txt(c.who), lat: num(c.lat), lon: num(c.lon), note: txt(c.note) };
}

function hazardOf(h: Record<string, unknown>): Hazard {
  const path = Array.isArray(h.path) ? (h.path as Record<string, unknown>[]).filter((p) => num(p?.lat) !== undefined && num(p?.lon) !== undefined)
    .map((p) => ({ lat: p.lat as number, lon: p.lon as number })) : undefined;
  return { by: txt(h.by), kind: txt(h.kind), reason: txt(h.reason), note: txt(h.note), time: num(h.time), cleared: num(h.cleared), path };
}

export async function gatherWrap(c: CurrentShoot, members: MemberSummary[], now = new Date()): Promise<WrapInput> {
  const reports: MemberReports[] = await commandClient.shootReports(c.shootId).catch(() => []);
  const days = await loadCrewDays(now.getTime()).catch(() => ({ days: [], notDownloaded: 0 }));
  const history = await commandClient.offloadHistory().catch(() => [] as HistoryRow[]);
  return {
    sheet: sheetInput(c), now,
    members: members.map((m) => ({ memberId: m.memberId, name: m.name, devices: m.devices, days: m.days, received: m.received })),
    reports: (Array.isArray(reports) ? reports : []).map((r) => ({
      memberId: r.memberId, name: r.name, sightings: typeof r.sightings === "number" ? r.sightings : 0,
      checkins: (Array.isArray(r.checkins) ? r.checkins : []).map(checkInOf), hazards: (Array.isArray(r.hazards) ? r.hazards : []).map(hazardOf),
    })),
    cards: wrapCards(cardBoard(days.days), Array.isArray(history) ? history : []),
  };
}

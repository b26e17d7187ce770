// The setup check: how fast each card reads and each drive writes and reads back, and which
// one sets the pace of every copy.
import type { SpeedTestResult } from "../../client/answers/offload";
import { setupRows } from "./store";
import { OFFLOAD_TEXTS as T } from "./texts";

/** The bar of one meter: speed against 1000 MB/s, never thinner than a sliver. */
export function meterPercent(mbs: number): number {
  return Math.min(100, Math.max(3, (mbs / 1000) * 100));
}

/** Which measured link sets the pace, or null with fewer than two measured rows. */
export function paceText(rows: SpeedTestResult[]): string | null {
  const measured = rows.flatMap((r) => {
    const v = r.kind === "card" ? r.readMbS : r.writeMbS;
    return v === null ? [] : [{ kind: r.kind, name: r.name, v }];
  });
  if (measured.length < 2) return null;
  const slowest = measured.reduce((a, b) => (b.v < a.v ? b : a));
  return `${slowest.name} ${T.pace(Math.round(slowest.v))}${slowest.kind === "card" ? T.cardPace : T.drivePace}`;
}

function Meter({ label, mbs }: { label: string; mbs: number | null }) {
  if (mbs === null) return null;
  const cls = mbs < 60 ? "slow" : mbs < 200 ? "middling" : "fast";
  return (
    <span class="meter">
      {label} <span class={`bar ${cls}`} style={{ width: `${meterPercent(mbs)}%` }} /> {Math.round(mbs)} MB/s
    </span>
  );
}

export function SetupCheck() {
  const rows = setupRows.value;
  if (!rows.length) return null;
  const pace = paceText(rows);
  return (
    <section class="setup" aria-label="Setup check">
      <h3>Setup check</h3>
      <p class="muted">{T.setupIntro}</p>
      <ul>
        {rows.map((r) => (
          <li key={r.path}>
            <span class={`led ${r.tone === "ok" ? "green" : r.tone === "bad" ? "red" : "amber"}`} aria-hidden="true" />
            <strong>{r.name}</strong> <span class="muted">{r.kind}</span>{" "}
            <Meter label="Reads" mbs={r.readMbS} /> <Meter label="Writes" mbs={r.writeMbS} /> <Meter label="Reads back" mbs={r.readBackMbS} />
            <p>{r.verdict}</p>
            {r.linkNote && <p class="problem">{r.linkNote}</p>}
            {r.advice && <p class="note">{r.advice}</p>}
          </li>
        ))}
      </ul>
      {pace && <p>{pace}</p>}
    </section>
  );
}

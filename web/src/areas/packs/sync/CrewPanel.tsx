// The crew panel of a shoot: the crew's items as they arrive over the relay, the shared shot
// list, notices and day plans to the crew, and the live crew map (never stored).
import { useEffect, useState } from "preact/hooks";
import { positionAge, feedSentence, shotList } from "../../../crew/relay/sentences";
import { relayTexts as T } from "../../../crew/relay/texts";
import type { CurrentShoot } from "../context";
import { SHOOT_PUBLISHED } from "../context";
import { SHOOT_SYNCED } from "../../phone/phones";
import { shotTime, crewMap, crewNote, lastRead, memberName, openSession, readCrew, readMap, reading, sendDayPlan, sendNotice, sending, session, store } from "./crewSession";

const AUTO_READ_MS = 120_000;
const READ_GUARD_MS = 20_000;
const MAP_MS = 20_000;

const when = shotTime;

export function CrewPanel({ shoot, onDays }: { shoot: CurrentShoot; onDays?: () => void }) {
  const [notice, setNotice] = useState("");
  const [mapOpen, setMapOpen] = useState(false);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    let live = true;
    const guarded = () => Date.now() - lastRead.value > READ_GUARD_MS && void readCrew(true, onDays);
    void openSession(shoot).then(() => live && guarded());
    const timer = setInterval(() => void readCrew(true, onDays), AUTO_READ_MS);
    const events = ["focus", SHOOT_SYNCED, SHOOT_PUBLISHED];
    for (const e of events) window.addEventListener(e, guarded);
    return () => {
      live = false;
      clearInterval(timer);
      for (const e of events) window.removeEventListener(e, guarded);
    };
  }, [shoot.shootId]);
  useEffect(() => {
    if (!mapOpen) {
      crewMap.value = null;
      return;
    }
    void readMap();
    const timer = setInterval(() => {
      setNow(Date.now());
      void readMap();
    }, MAP_MS);
    return () => clearInterval(timer);
  }, [mapOpen]);
  const s = session.value;
  if (!s || s.shoot.shootId !== shoot.shootId) return null;
  if (!s.secret) return <section class="crew-panel" aria-label="Crew online"><h3>Crew online</h3><p class="muted">{T.panelNoKey}</p></section>;
  const feed = store.value.feed.slice(0, 100);
  const shots = shotList(store.value.feed, when);
  const done = shots.filter((x) => x.done).length;
  const copyShots = () => navigator.clipboard.writeText(shots.map((x) => x.line).join("\n"))
    .then(() => (crewNote.value = { text: T.shotListCopied, warn: false }), () => (crewNote.value = { text: shots.map((x) => x.line).join("\n"), warn: true }));
  const map = crewMap.value;
  return (
    <section class="crew-panel" aria-label="Crew online">
      <h3>Crew online</h3>
      <p class="muted">{T.statusLine(s.secret.relayId, !!s.secret.owner, true)}</p>
      <button disabled={reading.value} onClick={() => void readCrew(false, onDays)}>{reading.value ? "Reading…" : "Read now"}</button>{" "}
      <button onClick={() => setMapOpen(!mapOpen)}>{mapOpen ? "Hide the crew map" : "Crew map"}</button>
      {crewNote.value && <p class={crewNote.value.warn ? "warn" : ""} role="status">{crewNote.value.text}</p>}
      {mapOpen && (
        <div class="crew-map">
          <p class="muted">{T.mapNote}</p>
          {map?.positions.map((p) => {
            const age = positionAge(p.fix.at, now);
            return (
              <p key={p.memberId} class={age.stale ? "muted" : ""}>
                {`${p.name}${p.role ? ` (${p.role})` : ""}: ${p.fix.lat.toFixed(5)}, ${p.fix.lon.toFixed(5)} within ${Math.round(p.fix.acc)} m, ${age.text}${age.stale ? " (old)" : ""}`}
              </p>
            );
          })}
          {map?.notes.map((n) => <p key={n} class="muted">{n}</p>)}
          {map && map.notSharing.length > 0 && <p class="muted">{T.notSharing(map.notSharing)}</p>}
        </div>
      )}
      <div class="row">
        <textarea aria-label="Notice to the crew" value={notice} onInput={(e) => setNotice((e.target as HTMLTextAreaElement).value)} />
        <button disabled={sending.value || !notice.trim()} onClick={() => void sendNotice(notice).then((ok) => ok && setNotice(""))}>Send a notice</button>
      </div>
      {s.days.filter((d) => d && d.date).map((d) => (
        <button key={d.date} disabled={sending.value} onClick={() => void sendDayPlan(d)}>
          {store.value.planIds[d.date] ? `${T.sendPlanAgain} (${d.date})` : `Send the day plan for ${d.date}`}
        </button>
      ))}
      {shots.length > 0 && (
        <div class="shot-list">
          <h4>{T.shotListTitle(done, shots.length)}</h4>
          <p class="muted">{T.shotListNote}</p>
          <ul>{shots.map((x) => <li key={x.key}>{x.line}</li>)}</ul>
          <button onClick={() => void copyShots()}>{T.copyShotList}</button>
        </div>
      )}
      {feed.length === 0
        ? <p class="muted">{T.emptyFeed}</p>
        : <ul class="feed">{feed.map((e) => {
          const line = feedSentence(e, memberName);
          return <li key={e.sid} class={line.warn ? "warn" : ""}><span class="muted">{when(e.at)}</span> {line.text}{e.unsigned ? <span class="muted">{` (${T.unsigned})`}</span> : null}</li>;
        })}</ul>}
    </section>
  );
}

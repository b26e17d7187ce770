// The Offload settings: the folder pattern (a preset or the user's own), the project, how each
// copy is hashed and verified, how many separate drives make a card Safe to format, and what
// happens when a card is done. Read-only while a production pack sets them or the queue runs.
import { useState } from "preact/hooks";
import { checkConvention } from "../../naming";
import type { Algorithm } from "./choices";
import { PATTERN_PRESETS } from "./naming";
import { naming, queue, rolls, saveSettings, settings, sources } from "./store";
import { OFFLOAD_TEXTS as T } from "./texts";

const ALGORITHMS: { id: Algorithm; name: string }[] = [
  { id: "xxh64", name: "xxHash64 (fast)" },
  { id: "xxh128", name: "xxHash128" },
  { id: "md5", name: "MD5" },
  { id: "sha1", name: "SHA-1" },
];
const CUSTOM = "custom";

/** The preset a pattern is, or "custom". */
export function presetOf(pattern: string): string {
  return PATTERN_PRESETS.find((p) => p.pattern === pattern.trim())?.name ?? CUSTOM;
}

/** What the first new card would be named, or why it can't be. */
function NextCard() {
  const first = sources.value.map((s) => rolls.value.get(s.key)).find((r) => r?.kind === "named");
  if (!first || first.kind !== "named") return null;
  if (first.name.ok) return <p class="next-card">{T.nextCard(first.name.path)}</p>;
  return <ul class="problems">{first.name.problems.map((p) => <li key={p.message}>{p.message}</li>)}</ul>;
}

export function SettingsPanel() {
  const s = settings.value;
  const ctx = naming.value;
  const [custom, setCustom] = useState(presetOf(s.template) === CUSTOM);
  const locked = ctx.packGoverns || queue.value.running;
  const rules = ctx.rules;
  const conventionProblems = checkConvention(ctx.conv);
  const preset = custom ? CUSTOM : presetOf(s.template);
  return (
    <section class="settings" aria-label="Offload settings">
      <h3>Settings</h3>
      <p class="muted">{ctx.packGoverns ? T.setByPack(ctx.from) : T.keptHere}</p>
      <div class="grid">
        <label>Folder pattern{" "}
          <select aria-label="Folder pattern" value={preset} disabled={locked} onChange={(e) => {
            const v = (e.target as HTMLSelectElement).value;
            if (v === CUSTOM) return setCustom(true);
            setCustom(false);
            saveSettings({ ...s, template: PATTERN_PRESETS.find((p) => p.name === v)!.pattern });
          }}>
            {PATTERN_PRESETS.map((p) => <option key={p.name} value={p.name}>{p.name}</option>)}
            <option value={CUSTOM}>Custom…</option>
          </select>
        </label>
        {(preset === CUSTOM || ctx.packGoverns) && (
          <label>Pattern{" "}
            <input aria-label="Pattern" class="pattern" value={ctx.packGoverns ? ctx.conv.template : s.template} disabled={locked}
              onInput={(e) => saveSettings({ ...s, template: (e.target as HTMLInputElement).value })} />
          </label>
        )}
        <label>Project{" "}
          <input aria-label="Project" value={s.project} maxLength={120} disabled={locked} placeholder="e.g. NORTHSEA"
            onInput={(e) => saveSettings({ ...s, project: (e.target as HTMLInputElement).value })} />
        </label>
        <label>Checksum{" "}
          <select aria-label="Checksum" value={rules.algorithm} disabled={locked}
            onChange={(e) => saveSettings({ ...s, algorithm: (e.target as HTMLSelectElement).value as Algorithm })}>
            {ALGORITHMS.map((a) => <option key={a.id} value={a.id}>{a.name}</option>)}
          </select>
        </label>
        <label>Copies before Safe to format{" "}
          <select aria-label="Copies before Safe to format" value={String(rules.copies)} disabled={locked}
            onChange={(e) => saveSettings({ ...s, copies: Number((e.target as HTMLSelectElement).value) })}>
            {[1, 2, 3, 4].map((n) => <option key={n} value={String(n)}>{n}</option>)}
          </select>
        </label>
        <label><input type="checkbox" checked={rules.fullVerify} disabled={locked}
          onChange={(e) => saveSettings({ ...s, fullVerify: (e.target as HTMLInputElement).checked })} />
          {" "}Full verification: read the card again after copying, as well as every copy</label>
        <label><input type="checkbox" checked={s.ejectWhenSafe}
          onChange={(e) => saveSettings({ ...s, ejectWhenSafe: (e.target as HTMLInputElement).checked })} /> Eject a card when it's Safe to format</label>
        <label><input type="checkbox" checked={s.chime}
          onChange={(e) => saveSettings({ ...s, chime: (e.target as HTMLInputElement).checked })} /> Chime when the queue is done</label>
        <label><input type="checkbox" checked={s.joinByThemselves}
          onChange={(e) => saveSettings({ ...s, joinByThemselves: (e.target as HTMLInputElement).checked })} />{T.joinByThemselves}</label>
      </div>
      <NextCard />
      {conventionProblems.length > 0 && (
        <ul class="problems" aria-label="Pattern problems">{conventionProblems.map((p) => <li key={p.message}>{p.message}</li>)}</ul>
      )}
    </section>
  );
}

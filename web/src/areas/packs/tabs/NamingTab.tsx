// The Cards & naming tab: the copy tool, copies and checksum before a card is safe, and the roll names.
import { checkConvention, nameRoll, normaliseConvention } from "../../../naming";
import { computerTimeZone } from "../context";
import type { Obj } from "../shoot";
import { str, Field, Rows } from "../fields";
import type { TabProps } from "./tab";

const COPY_TOOLS = [["", "The crew's choice"], ["offshoot", "OffShoot (Hedge)"], ["silverstack", "Silverstack"], ["shotput", "ShotPut Pro"],
  ["yoyotta", "YoYotta"], ["other", "Another tool"], ["manual", "A manual copy"], ["mavikord", "Mavikord's offload"]] as const;
const ALGORITHMS = [["xxh64", "XXH64"], ["xxh128", "XXH128"], ["md5", "MD5"], ["sha1", "SHA1"]] as const;
const SCOPES = [["camera-day", "per camera per day"], ["camera-shoot", "per camera per shoot"], ["camera-series", "per camera per series"]] as const;

export function NamingTab({ draft, ro, set }: TabProps) {
  const off = (draft.offload ?? {}) as Obj;
  const raw = (draft.naming ?? {}) as Obj;
  const conv = normaliseConvention(draft.naming);
  const setNaming = (n: Obj) => set("naming", { ...conv, episode: str(raw.episode), ...n });
  const setCodes = (c: Obj) => setNaming({ codes: { ...conv.codes, ...c } });
  const camera = conv.codes.cameras[0]?.code || "A";
  const operator = conv.codes.operators[0]?.code || "XX";
  const episode = str(raw.episode).trim();
  const example = nameRoll(conv, { id: "preview", timeZone: str((draft.shoot as Obj | undefined)?.timeZone) || computerTimeZone(), ...(episode ? { episode } : {}) },
    { firstClip: new Date().toISOString(), volumeName: "A001", cameraCode: camera, operatorCode: operator, reel: "A001" }, []);
  const worth = [...checkConvention(conv), ...example.problems].map((p) => p.message);
  return (
    <div>
      <label>Copy tool <Field label="Copy tool" kind="select" options={COPY_TOOLS} val={off.tool ?? ""} disabled={ro} onSet={(v) => set("offload", v, "tool")} /></label>
      <label>Copies before a card is Safe to format <Field label="Copies before a card is Safe to format" kind="select"
        options={[["2", "2 separate drives"], ["3", "3 separate drives"]]} val={String(off.copies ?? 2)} disabled={ro}
        onSet={(v) => set("offload", Number(v), "copies")} /></label>
      <label>Checksum <Field label="Checksum" kind="select" options={ALGORITHMS} val={off.algorithm ?? "xxh64"} disabled={ro}
        onSet={(v) => set("offload", v, "algorithm")} /></label>
      <Field label=" Re-read the card after copying" kind="check" val={off.fullVerify !== false} disabled={ro} onSet={(v) => set("offload", v, "fullVerify")} />
      <p class="muted">A production that requires another tool keeps Mavikord's own offload switched off for this shoot; Mavikord still reads that tool's MHL.</p>
      <fieldset aria-label="Naming convention">
        <legend>Naming convention</legend>
        <label>Template <Field label="Template" val={conv.template} disabled={ro} onSet={(v) => setNaming({ template: v })} /></label>
        <label>Series code <Field label="Series code" val={conv.codes.series} disabled={ro} onSet={(v) => setCodes({ series: v })} /></label>
        <label>Production code <Field label="Production code" val={conv.codes.production} disabled={ro} onSet={(v) => setCodes({ production: v })} /></label>
        <label>This shoot's episode <Field label="This shoot's episode" val={raw.episode} disabled={ro} onSet={(v) => setNaming({ episode: v })} /></label>
        <label>Counter digits <Field label="Counter digits" kind="select" options={[["1", "1"], ["2", "2"], ["3", "3"], ["4", "4"]]}
          val={String(conv.counter.digits)} disabled={ro} onSet={(v) => setNaming({ counter: { ...conv.counter, digits: Number(v) } })} /></label>
        <label>Counter runs <Field label="Counter runs" kind="select" options={SCOPES} val={conv.counter.scope} disabled={ro}
          onSet={(v) => setNaming({ counter: { ...conv.counter, scope: v } })} /></label>
        <Field label=" Every card gets a counter, from 01" kind="check" val={conv.counter.always} disabled={ro}
          onSet={(v) => setNaming({ counter: { ...conv.counter, always: v } })} />
        <label>Date <Field label="Date" kind="select" options={[["shoot-day", "Shoot day"], ["clip-date", "The first clip's date"]]} val={conv.dateBasis}
          disabled={ro} onSet={(v) => setNaming({ dateBasis: v })} /></label>
        <label>Shoot day starts <Field label="Shoot day starts" kind="time" val={conv.dayStart} disabled={ro} onSet={(v) => setNaming({ dayStart: v })} /></label>
        <Rows label="Cameras" rows={conv.codes.cameras as unknown as Obj[]} disabled={ro} make={() => ({ code: "", folder: "", model: "", serials: [] })}
          onSet={(r) => setCodes({ cameras: r })}
          columns={[{ key: "code", label: "Code" }, { key: "folder", label: "Folder" }, { key: "model", label: "Model" }, { key: "serials", label: "Serial numbers", kind: "lines" }]} />
        <Rows label="Operators" rows={conv.codes.operators as unknown as Obj[]} disabled={ro} make={() => ({ code: "", name: "" })}
          onSet={(r) => setCodes({ operators: r })} columns={[{ key: "code", label: "Code" }, { key: "name", label: "Name (as in Field)" }]} />
        <Rows label="Episodes" rows={conv.codes.episodes as unknown as Obj[]} disabled={ro} make={() => ({ code: "", number: "", title: "", productionNumber: "", traffic: {} })}
          onSet={(r) => setCodes({ episodes: r })}
          columns={[{ key: "code", label: "Code" }, { key: "number", label: "Number" }, { key: "title", label: "Title" }, { key: "productionNumber", label: "Production no." }]} />
      </fieldset>
      <p>Example: <span class="mono example">{example.path}</span></p>
      {worth.length > 0 && <div class="problem"><strong>Worth a look</strong><ul>{worth.map((w) => <li key={w}>{w}</li>)}</ul></div>}
    </div>
  );
}

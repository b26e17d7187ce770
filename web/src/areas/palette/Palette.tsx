// The palette itself: the search field, the list of matching entries and their keys.
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { job } from "../../shell/jobState";
import { words } from "../../client/platform";
import { paletteOpen } from "../../shell/appState";
import { hasFolders, lookView, visible } from "../../shell/navigation";
import { anythingReady } from "../../job/fastTrack/run";
import { filterEntries, NO_MATCH, PALETTE_FOOT, PALETTE_PLACEHOLDER, paletteEntries } from "../../shell/palette";
import { tipsState } from "../../shell/tips";

export function Palette() {
  const [typed, setTyped] = useState("");
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const all = useMemo(
    () =>
      paletteEntries({
        job: job.value,
        view: lookView.value,
        visible: visible.value,
        tipsOn: tipsState.value.on,
        somethingReady: hasFolders.value && anythingReady(),
        words: words(),
      }),
    [job.value, lookView.value, visible.value, tipsState.value.on],
  );
  const shown = filterEntries(all, typed);
  // The field takes the focus in the same update that draws it: keys typed straight after
  // Ctrl+K must land in it, not on whatever had the focus before a later paint.
  useLayoutEffect(() => input.current?.focus(), []);

  const close = () => {
    paletteOpen.value = false;
  };
  const run = (i: number) => {
    const e = shown[i];
    if (!e || e.disabled) return;
    close();
    e.run();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setActive((a) => Math.min(a + 1, Math.max(shown.length - 1, 0)));
    else if (e.key === "ArrowUp") setActive((a) => Math.max(a - 1, 0));
    else if (e.key === "Enter") run(active);
    else if (e.key === "Escape") close();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div class="palette" role="dialog" aria-label="Command palette">
        <input
          ref={input}
          value={typed}
          placeholder={PALETTE_PLACEHOLDER}
          onInput={(e) => {
            setTyped((e.target as HTMLInputElement).value);
            setActive(0);
          }}
          onKeyDown={onKey}
        />
        <ul class="palette-list" role="listbox">
          {shown.map((e, i) => (
            <>
              {(i === 0 || shown[i - 1].section !== e.section) && <li class="palette-section">{e.section}</li>}
              <li
                role="option"
                aria-selected={i === active}
                aria-disabled={e.disabled ? "true" : undefined}
                class={`palette-entry${i === active ? " active" : ""}${e.disabled ? " disabled" : ""}`}
                onMouseEnter={() => setActive(i)}
                onMouseDown={(ev) => {
                  ev.preventDefault();
                  run(i);
                }}
              >
                <span class="title">{e.title}</span>
                {e.hint && <span class="hint">{e.hint}</span>}
                {e.keys && <kbd>{e.keys}</kbd>}
              </li>
            </>
          ))}
          {!shown.length && <li class="palette-empty">{NO_MATCH}</li>}
        </ul>
        <div class="palette-foot">{PALETTE_FOOT}</div>
      </div>
    </div>
  );
}

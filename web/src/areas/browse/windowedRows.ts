// Rows of a long list drawn only where they can be seen: a job of 50,000 stills must open and
// scroll like one of 500, so the grid keeps a few screens of cells in the page, not all of them.
import { elementScroll, observeElementOffset, observeElementRect, Virtualizer } from "@tanstack/virtual-core";
import { useEffect, useLayoutEffect, useMemo, useReducer } from "preact/hooks";

/**
 * A virtualizer over `count` rows of `rowHeight` pixels in the scrolling element `scroller`;
 * the component redraws as the visible rows change. Before the element is measured (and in a
 * page without layout) it assumes a window of 1000 × 800 pixels.
 */
export function useWindowedRows(count: number, rowHeight: number, scroller: () => HTMLElement | null) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const options = {
    count,
    getScrollElement: scroller,
    estimateSize: () => rowHeight,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    overscan: 3,
    initialRect: { width: 1000, height: 800 },
    onChange: () => redraw(0),
  };
  const v = useMemo(() => new Virtualizer<HTMLElement, HTMLElement>(options), []);
  v.setOptions({ ...v.options, ...options });
  useEffect(() => v._didMount(), [v]);
  useLayoutEffect(() => v._willUpdate());
  useEffect(() => v.measure(), [rowHeight, v]);
  return v;
}

/** Cells per row for a container `width` wide, each at least `min` wide with `gap` between. */
export const columnsFor = (width: number, min: number, gap: number) => Math.max(1, Math.floor((width + gap) / (min + gap)));

type Seen = Pick<Virtualizer<HTMLElement, HTMLElement>, "scrollOffset" | "scrollRect">;

/**
 * Whether row `index` (of `rowHeight` pixels) lies wholly inside the view, by the scroll offset and
 * size the virtualizer last observed, so no layout is read. False before it has measured anything.
 */
export function rowInView(v: Seen, index: number, rowHeight: number): boolean {
  const offset = v.scrollOffset;
  const height = v.scrollRect?.height;
  if (offset === null || !height) return false;
  const top = index * rowHeight;
  return top >= offset && top + rowHeight <= offset + height;
}

/**
 * Where `el` is scrolled to bring row `index` wholly into view by the least distance (the top row at
 * the top, the bottom one at the bottom), from what the virtualizer last observed; none while it
 * has measured nothing.
 */
export function offsetShowingRow(v: Seen, index: number, rowHeight: number): number | null {
  const offset = v.scrollOffset;
  const height = v.scrollRect?.height;
  if (offset === null || !height) return null;
  const top = index * rowHeight;
  return top < offset || rowHeight >= height ? top : top + rowHeight - height;
}

/**
 * Brings row `index` into view. A row already in view is left where it is, and another is scrolled
 * to by one write of the offset: the virtualizer's own scroll to an index checks where it landed
 * over the next frames and lays the page out in each, which made → late under load on a big job.
 */
export function showRow(el: HTMLElement, v: Virtualizer<HTMLElement, HTMLElement>, index: number, rowHeight: number): void {
  if (rowInView(v, index, rowHeight)) return;
  const to = offsetShowingRow(v, index, rowHeight);
  if (to === null) v.scrollToIndex(index, { align: "auto" });
  else el.scrollTop = to;
}

/** Where the first item of each key stands in `list`, as `findIndex` would find it. */
export function firstPlaces<T>(list: readonly T[], key: (item: T) => string): Map<string, number> {
  const out = new Map<string, number>();
  list.forEach((item, k) => {
    const name = key(item);
    if (!out.has(name)) out.set(name, k);
  });
  return out;
}

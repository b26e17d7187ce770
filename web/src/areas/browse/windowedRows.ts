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

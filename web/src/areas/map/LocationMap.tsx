// The slippy map of the Location step (and, later, Browse): satellite and street tiles, the
// track cut at its gaps, file dots, pins and areas, drawn on a canvas. Every outside text (file,
// pin and place names) goes in as a text node: Leaflet's tooltips and popups parse strings as HTML.
// Leaflet and its stylesheet load with the first map, so screens without one never carry them.
import type * as Leaflet from "leaflet";
import { useEffect, useRef, useState } from "preact/hooks";
import type { TrackPoint } from "../../delivery/readers/gpx";
import type { GpsGap } from "../../job/location/geo";
import { dotOf, gapTooltip, MAP_START, STYLE, subPixel, tileTemplates, trackLines, viewSignature, type MapArea, type MapDot, type MapPin } from "../../job/map/layers";

export interface LocationMapProps {
  /** The merged track: what the view is fitted to, and what is drawn unless `lines` is given. */
  track: TrackPoint[];
  /** Each track file's points (and the photo track) to draw as lines of their own. */
  lines?: TrackPoint[][];
  gaps: GpsGap[];
  dots: MapDot[];
  pins: MapPin[];
  areas?: MapArea[];
  selected?: string | null;
  /** While set, a click on the map places the pin there. */
  picking?: boolean;
  onPick?: (lat: number, lon: number) => void;
  /** The card of a clicked dot: built by the caller, as plain elements. */
  card?: (dot: MapDot) => HTMLElement;
  onSelect?: (path: string) => void;
}

/** A plain text element, safe for any outside text. */
export function textNode(text: string, tag: keyof HTMLElementTagNameMap = "span"): HTMLElement {
  const el = document.createElement(tag);
  el.textContent = text;
  return el;
}

type Bounds = Leaflet.LatLngExpression[];
type Live = { current: LocationMapProps };

export const MAP_TEXTS = {
  tilesFailing: "The map's background can't load: this computer may be offline, or the tile server isn't answering. The track, the files and the pins still show on a blank map.",
};

/**
 * A map on `el` with the satellite and street tiles, kept sharp; its clicks go to `onClick`.
 * `onTiles` hears whether the last tile asked for came (true) or failed (false).
 */
function startMap(
  L: typeof Leaflet, el: HTMLElement, onClick: (lat: number, lon: number) => void, onTiles: (ok: boolean) => void,
): { m: Leaflet.Map; group: Leaflet.LayerGroup } {
  const m = L.map(el, { preferCanvas: true, zoomControl: true, attributionControl: true }).setView([MAP_START.lat, MAP_START.lon], MAP_START.zoom);
  const urls = tileTemplates();
  const satellite = L.tileLayer(urls.satellite, { maxZoom: 19, attribution: "Imagery © Esri" });
  const street = L.tileLayer(urls.map, { maxZoom: 19, attribution: "© OpenStreetMap contributors" });
  satellite.addTo(m);
  L.control.layers({ Satellite: satellite, Map: street }, undefined, { position: "topright" }).addTo(m);
  // On screens whose pixel ratio isn't whole, tiles land between device pixels and blur;
  // the tile pane is moved back by the remainder after every change of view.
  const sharpen = () => {
    const ratio = window.devicePixelRatio || 1;
    const pane = m.getPane("tilePane");
    if (!pane) return;
    pane.style.marginLeft = "0px";
    pane.style.marginTop = "0px";
    const r = pane.getBoundingClientRect();
    pane.style.marginLeft = `${-subPixel(r.left, ratio)}px`;
    pane.style.marginTop = `${-subPixel(r.top, ratio)}px`;
  };
  m.on("moveend zoomend resize", sharpen);
  satellite.on("tileload", sharpen);
  street.on("tileload", sharpen);
  // Offline, every tile fails and the map is a grey box with dots on it; a word says why.
  for (const layer of [satellite, street]) {
    layer.on("tileload", () => onTiles(true));
    layer.on("tileerror", () => onTiles(false));
  }
  m.on("click", (e: Leaflet.LeafletMouseEvent) => onClick(e.latlng.lat, e.latlng.lng));
  return { m, group: L.layerGroup().addTo(m) };
}

function drawAreas(L: typeof Leaflet, group: Leaflet.LayerGroup, areas: MapArea[], bounds: Bounds): void {
  for (const a of areas) {
    const style = a.dashed ? STYLE.areaDashed : STYLE.area;
    const shape = a.polygon
      ? L.polygon(a.polygon.map((ring) => ring.map(([lat, lon]) => [lat, lon] as Leaflet.LatLngTuple)), style)
      : a.circle ? L.circle([a.circle.lat, a.circle.lon], { ...style, radius: Math.max(30, a.circle.radiusM) }) : null;
    if (!shape) continue;
    shape.bindTooltip(textNode(a.name), { permanent: true, direction: "center" }).addTo(group);
    const b = shape.getBounds();
    bounds.push(b.getSouthWest(), b.getNorthEast());
  }
}

/** The track cut at its gaps, and each gap as a dashed line that only joins its two ends. */
function drawTrack(L: typeof Leaflet, group: Leaflet.LayerGroup, props: LocationMapProps, bounds: Bounds): void {
  for (const piece of trackLines(props.lines ?? [props.track], props.gaps)) {
    const ll = piece.map((p) => [p.lat, p.lon] as Leaflet.LatLngTuple);
    if (ll.length === 1) L.circleMarker(ll[0], { radius: 2, color: STYLE.track.color, fillOpacity: 1, weight: 1 }).addTo(group);
    else L.polyline(ll, STYLE.track).addTo(group);
    bounds.push(...ll);
  }
  for (const g of props.gaps) {
    L.polyline([[g.from.lat, g.from.lon], [g.to.lat, g.to.lon]], STYLE.gap).bindTooltip(textNode(gapTooltip(g)), { sticky: true }).addTo(group);
  }
}

/** File dots: filled where the position is in the file, hollow where it is worked out. */
function drawDots(L: typeof Leaflet, m: Leaflet.Map, group: Leaflet.LayerGroup, dots: MapDot[], live: Live, bounds: Bounds): void {
  for (const d of dots) {
    const dot = L.circleMarker([d.lat, d.lon], d.inFile
      ? { radius: 5, fillColor: d.colour, fillOpacity: 1, color: "#ffffff", weight: 1 }
      : { radius: 5, fillColor: "#ffffff", fillOpacity: 1, color: d.colour, weight: 2.5 });
    dot.bindTooltip(textNode(d.label));
    dot.on("click", () => {
      if (live.current.onSelect) live.current.onSelect(d.path);
      else if (live.current.card) L.popup().setLatLng([d.lat, d.lon]).setContent(live.current.card(d)).openOn(m);
    });
    dot.addTo(group);
    bounds.push([d.lat, d.lon]);
  }
}

function drawPins(L: typeof Leaflet, group: Leaflet.LayerGroup, pins: MapPin[], bounds: Bounds): void {
  for (const p of pins) {
    L.circleMarker([p.lat, p.lon], STYLE.pin)
      .bindTooltip(textNode(p.label), { permanent: true, direction: "right", offset: [10, 0] })
      .addTo(group);
    bounds.push([p.lat, p.lon]);
  }
}

/** The selected file is ringed, and brought into view when it sits at the edge or outside. */
function showSelected(L: typeof Leaflet, m: Leaflet.Map, group: Leaflet.LayerGroup, props: LocationMapProps, renderer?: Leaflet.Renderer): void {
  const sel = props.selected ? dotOf(props.dots, props.selected) : undefined;
  if (!sel) return;
  L.circleMarker([sel.lat, sel.lon], { ...STYLE.selected, renderer }).addTo(group);
  const inner = m.getBounds().pad(-0.05);
  if (!inner.contains([sel.lat, sel.lon])) m.panTo([sel.lat, sel.lon]);
}

export function LocationMap(props: LocationMapProps) {
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<Leaflet.Map | null>(null);
  const drawn = useRef<Leaflet.LayerGroup | null>(null);
  // The ring has a layer of its own: stepping through 50,000 files must not draw every dot again.
  const ring = useRef<Leaflet.LayerGroup | null>(null);
  const ringRenderer = useRef<Leaflet.Renderer | undefined>(undefined);
  const lib = useRef<typeof Leaflet | null>(null);
  const [ready, setReady] = useState(false);
  const [tilesFailing, setTilesFailing] = useState(false);
  const fitted = useRef("");
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    let m: Leaflet.Map | null = null;
    let gone = false;
    void Promise.all([import("leaflet"), import("leaflet/dist/leaflet.css"), import("./map.css")]).then(([mod]) => {
      if (gone) return;
      const L = (mod as unknown as { default?: typeof Leaflet }).default ?? (mod as unknown as typeof Leaflet);
      lib.current = L;
      const made = startMap(L, box.current!, (lat, lon) => {
        if (live.current.picking) live.current.onPick?.(lat, lon);
      }, (ok) => setTilesFailing(!ok));
      drawn.current = made.group;
      ring.current = L.layerGroup().addTo(made.m);
      // Its own renderer too: on the dots' canvas each move of the ring tests every dot for a redraw.
      ringRenderer.current = L.svg();
      map.current = made.m;
      m = made.m;
      setReady(true);
    });
    return () => {
      gone = true;
      m?.remove();
      map.current = null;
    };
  }, []);

  useEffect(() => {
    const m = map.current;
    const group = drawn.current;
    const L = lib.current;
    if (!m || !group || !L) return;
    group.clearLayers();
    const bounds: Bounds = [];
    drawAreas(L, group, props.areas ?? [], bounds);
    drawTrack(L, group, props, bounds);
    drawDots(L, m, group, props.dots, live, bounds);
    drawPins(L, group, props.pins, bounds);
    // The view is fitted again only when what it holds changed, so a click or a selection keeps the user's zoom.
    const sig = viewSignature(props.track, props.dots, props.pins, props.areas ?? []);
    if (sig !== fitted.current) {
      fitted.current = sig;
      if (bounds.length) m.fitBounds(L.latLngBounds(bounds), { padding: [30, 30], maxZoom: 15 });
    }
  }, [ready, props.track, props.lines, props.gaps, props.dots, props.pins, props.areas]);

  // After the drawing above, so the ring stays on top and a selection is brought into view of the fitted map.
  useEffect(() => {
    const m = map.current;
    const L = lib.current;
    if (!m || !ring.current || !L) return;
    ring.current.clearLayers();
    showSelected(L, m, ring.current, props, ringRenderer.current);
  }, [ready, props.track, props.lines, props.gaps, props.dots, props.pins, props.areas, props.selected]);

  return (
    <>
      <div ref={box} class="location-map" role="region" aria-label={props.picking ? "Map: click to place the files" : "Map"} />
      {tilesFailing && <p class="map-tiles-note" role="note" aria-label="Map tiles">{MAP_TEXTS.tilesFailing}</p>}
    </>
  );
}

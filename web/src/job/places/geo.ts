// Distances and areas on the sphere the place rules measure with.

export const EARTH_M = 6_371_000;
const RAD = Math.PI / 180;

/** Great-circle distance in metres. */
export function distanceM(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dLat = (lat2 - lat1) * RAD;
  const dLon = (lon2 - lon1) * RAD;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(a)));
}

/** Square metres of a ring of [lat, lon], projected flat around its mean latitude. */
export function polygonAreaM2(ring: [number, number][]): number {
  if (ring.length < 3) return 0;
  let mean = 0;
  for (const [lat] of ring) mean += lat;
  const k = Math.cos((mean / ring.length) * RAD) * EARTH_M * RAD;
  let twice = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const xi = ring[i][1] * k, yi = ring[i][0] * EARTH_M * RAD;
    const xj = ring[j][1] * k, yj = ring[j][0] * EARTH_M * RAD;
    twice += xj * yi - xi * yj;
  }
  return Math.abs(twice) / 2;
}

/** "Boundary, <hectares> ha": one decimal below 10 ha, none above. */
export function boundaryLabel(ring: [number, number][]): string {
  const ha = polygonAreaM2(ring) / 10_000;
  return `Boundary, ${ha < 10 ? ha.toFixed(1) : Math.round(ha)} ha`;
}

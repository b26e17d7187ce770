// A named place as the boundary and waypoint files give it, and as the job keeps it.

export interface NamedPlace {
  id: string;
  name: string;
  lat: number;
  lon: number;
  /** Circle radius in metres; 0 for a boundary. */
  radiusM: number;
  /** [lat, lon] points, at least 3, for a boundary. */
  polygon?: [number, number][];
  aliases?: string[];
  externalId?: string;
  sensitive?: true;
}

/** Milliseconds since 1970 in base 36 and five random base-36 characters. */
export function newPlaceId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

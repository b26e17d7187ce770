import { commandClient } from "../../client/commands";
import { aboutOpen } from "../../shell/appState";
import { TIDE_CITATION } from "../../delivery/tides/citation";

interface Ack {
  name: string;
  from: string;
  use: string;
  licence: string;
  url?: string;
  text?: string;
}

// In the order of their roles: raw clip kits, video tools, ExifTool and Perl, compression, JPEG,
// tide constants, map data, place names, emergency numbers, model runtime, models, tokenizer,
// imagery, map library, interface library, application shell, QR reader, time zones, database
// and its binding.
const ACKS: Ack[] = [
  { name: "R3D SDK", from: "RED Digital Cinema", use: "Reads RED R3D clips", licence: "RED SDK licence" },
  { name: "N-RAW support", from: "Nikon", use: "Reads Nikon N-RAW clips", licence: "Nikon SDK licence" },
  { name: "FFmpeg", from: "The FFmpeg developers", use: "Reads clips, frames and sound", licence: "LGPL 2.1 or later", url: "https://ffmpeg.org/" },
  { name: "ExifTool", from: "Phil Harvey", use: "Reads and writes metadata in photos and clips", licence: "Artistic License or GPL", url: "https://exiftool.org/" },
  { name: "Perl", from: "The Perl developers", use: "Runs ExifTool", licence: "Artistic License or GPL", url: "https://www.perl.org/" },
  { name: "Brotli", from: "Google", use: "Compresses the page inside the program", licence: "MIT" },
  { name: "libjpeg-turbo", from: "The libjpeg-turbo project", use: "Writes JPEG previews", licence: "IJG and BSD-3-Clause" },
  { name: "TICON-4 tide gauge constants", from: "Hart-Davis, Dettmering and Seitz, through the Neaps tide database", use: "Predicts tides for the shoot report", licence: "CC BY 4.0", url: "https://doi.org/10.17882/109129", text: TIDE_CITATION },
  { name: "Tide constituent table", from: "UTide (after t_tide and Foreman), with nodal factors after the Neaps tide predictor", use: "Defines the tidal constituents and their nodal corrections", licence: "MIT" },
  { name: "OpenStreetMap data", from: "OpenStreetMap contributors", use: "Names places and finds protected areas", licence: "ODbL 1.0", url: "https://www.openstreetmap.org/copyright" },
  { name: "GeoNames", from: "GeoNames", use: "Names places offline", licence: "CC BY 4.0", url: "https://www.geonames.org/" },
  { name: "countries-list", from: "Annexare Studio", use: "Names countries offline", licence: "MIT", url: "https://github.com/annexare/Countries" },
  { name: "libphonenumber short-number data", from: "Google, through google-libphonenumber", use: "Lists each country's emergency numbers in briefing packs", licence: "Apache-2.0", url: "https://github.com/google/libphonenumber" },
  { name: "ONNX Runtime", from: "Microsoft", use: "Runs the on-device picture model", licence: "MIT" },
  { name: "Picture model", from: "Its authors", use: "Suggests keywords on the computer", licence: "MIT" },
  { name: "Face models", from: "Their authors", use: "Finds and groups faces on the computer", licence: "MIT" },
  { name: "Tokenizer", from: "Its authors", use: "Reads keyword text for the picture model", licence: "MIT" },
  { name: "Map imagery", from: "The tile providers", use: "Shows satellite and street maps", licence: "Provider terms" },
  { name: "Leaflet", from: "Volodymyr Agafonkin and contributors", use: "Shows the interactive maps", licence: "BSD-2-Clause", url: "https://leafletjs.com/" },
  { name: "Preact", from: "The Preact authors", use: "Draws the page", licence: "MIT", url: "https://preactjs.com/" },
  { name: "WebKitGTK and GTK", from: "The WebKit and GNOME projects", use: "Shows the window and the page", licence: "LGPL 2.1" },
  { name: "QR reader", from: "Its authors", use: "Reads the clock QR code in photos", licence: "Apache-2.0" },
  { name: "tz-lookup", from: "Its authors", use: "Finds the time zone of a position", licence: "CC0 1.0" },
  { name: "SQLite", from: "The SQLite developers", use: "Keeps the photo library index", licence: "Public domain", url: "https://sqlite.org/" },
  { name: "SQLite binding", from: "Its authors", use: "Lets the program talk to SQLite", licence: "MIT" },
];

export function Acknowledgements() {
  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && (aboutOpen.value = false)}>
      <div class="dialog" role="dialog" aria-label="Acknowledgements">
        <h2>Acknowledgements</h2>
        <p>Mavikord is built with software and data from these makers and projects, used under their licences.</p>
        {ACKS.map((a) => (
          <details>
            <summary>{a.name} · {a.from} · {a.licence}</summary>
            <p>{a.use}.</p>
            {a.text?.split(/\n\s*\n/).map((p) => <p>{p}</p>)}
            {a.url && (
              <a href={a.url} onClick={(e) => (e.preventDefault(), void commandClient.openUrl(a.url!).catch(() => {}))}>
                {a.url}
              </a>
            )}
          </details>
        ))}
        <div class="row">
          <button onClick={() => (aboutOpen.value = false)}>Close</button>
        </div>
      </div>
    </div>
  );
}

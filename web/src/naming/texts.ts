// Every sentence the naming rules can say, in one place so the Offload footer, the pack editor
// and the tests read the same words.

export const texts = {
  unclosedBrace: (pos: number) => `A "{" at position ${pos} isn't closed.`,
  unknownToken: (raw: string) => `{${raw}} isn't a token Mavikord knows.`,
  unknownFilter: (filter: string, raw: string) =>
    `"|${filter}" in {${raw}} isn't a change Mavikord knows (upper, lower, snake, nospace).`,
  strayCloseBracket: (pos: number) => `A "]" at position ${pos} has no "[".`,
  breakInGroup: "A folder break (/) can't be inside [ ].",
  unclosedGroup: `A "[" isn't closed.`,

  noCounter:
    "Without {counter} (or the camera's {reel}) two cards could get the same name. Mavikord would stop rather than replace anything, but add {counter}.",
  noDate:
    "The counter restarts each day but the name has no {date}, so day two's first card would repeat day one's name.",
  noCamera: "The name doesn't say which camera: cards from two cameras could get the same name.",
  counterNotInGroup:
    "When the first card has no counter, put the counter and its separator in [ ], e.g. [_{counter:2}].",
  badDayStart: (dayStart: string) => `The shoot day start "${dayStart}" should be a time like 04:00.`,
  badDateArg: (arg: string) => `{date:${arg}} should be made of YYYY, YY, MM, DD and - _ .`,
  badDigitsArg: (name: string, arg: string) =>
    `{${name}:${arg}} should give a number of digits, e.g. {${name}:2}.`,
  cameraTwice: (code: string) => `Camera ${code} is listed twice.`,
  operatorTwice: (code: string) => `Operator ${code} is listed twice.`,
  episodeTwice: (code: string) => `Episode ${code} is listed twice.`,
  serialTwice: (serial: string) => `Serial number ${serial} is listed twice.`,

  unreadableDay: (time: string, zone: string) =>
    `The first clip's time (${time || "none"}) or the shoot's time zone (${zone}) couldn't be read.`,
  cameraNotInTable: (code: string) => `Camera ${code} isn't in the production's camera table.`,
  serialNotInTable: (serial: string) =>
    `This card's camera (serial ${serial}) isn't in the production's camera table. Choose the camera, and it's remembered.`,
  noSerial: "Mavikord couldn't read this card's camera serial number. Choose the camera.",

  noSeries: "The production pack has no series code.",
  episodeHasNo: (code: string, arg: string) => `Episode ${code} has no ${arg}.`,
  episodeNotInTable: (code: string) => `Episode ${code} isn't in the episode table.`,
  noEpisode: "The briefing pack doesn't say which episode this shoot is for.",
  noShootNumber: "The briefing pack has no shoot number.",
  operatorNotInList: (code: string) => `Operator ${code} isn't in the production's operator list.`,
  noOperator: "Who shot this card? Field's card log doesn't say. Choose the operator.",
  cameraHasNo: (arg: string) => `The camera has no ${arg} in the camera table.`,
  chooseCamera: "Choose the camera.",
  noLocation: "The briefing pack has no location code.",
  noUnit: "The briefing pack has no unit.",
  noStation: "This computer has no station letter.",
  noReel: "The camera's reel name couldn't be read from the clips.",
  noCardName: "The card has no name.",
  noValue: (raw: string) => `{${raw}} has no value.`,

  emptyLevel: (n: number) => `Folder level ${n} of the name came out empty.`,
  refusedCharacters: (level: string, chars: string) =>
    `"${level}": characters some drives refuse (${chars}) became -`,
  trimmed: (level: string) => `"${level}": leading spaces or trailing dots and spaces removed`,
  reservedName: (level: string) => `"${level}" is a name Windows reserves; became "${level}_"`,
  shortened: (start: string) => `"${start}…" was longer than 100 characters and was shortened`,
  counterMovedOn: (n: number) => `counter moved on to ${n}: the name was already used`,
  alreadyUsed: (path: string) =>
    `${path} has already been used on this production, and the name has no counter to move on.`,
  pathTooLong: (n: number) =>
    `The name is ${n} characters; keep it under 160 so the card's own folders still fit on every drive.`,
} as const;

/** Where a token's value came from, as the Offload screen shows it beside the name. */
export const sources = {
  productionPack: "production pack",
  briefingPack: "briefing pack",
  episodeTable: "episode table",
  trafficCode: (name: string) => `${name} traffic code`,
  shootDay: "shoot day of the first clip",
  clipDate: "first clip's date",
  chosen: "chosen",
  cameraTable: "camera table",
  serial: (serial: string) => `serial ${serial}`,
  field: "Mavikord Field",
  whoShotWhat: "Who shot what",
  thisComputer: "this computer",
  reel: "the camera's reel name",
  card: "the card's name",
  counter: "counter",
} as const;

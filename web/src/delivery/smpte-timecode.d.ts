// The timecode oracle the tests hold our arithmetic to; it ships no types of its own.
declare module "smpte-timecode" {
  export default class Timecode {
    constructor(time: number | string, frameRate: number, dropFrame: boolean);
    frameCount: number;
    toString(): string;
  }
}

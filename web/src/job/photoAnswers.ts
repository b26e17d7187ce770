// The job's lists name the photo answers from here; the command client owns them.
export type * from "../client/answers/photos";

// Roll naming: pure functions, no commands. The Offload screen calls `nameRolls` for its queue
// and `checkConvention` for its footer; the pack editor previews with `nameRoll`.
export {
  DEFAULT_TEMPLATE, defaultConvention, normaliseConvention,
  type Camera, type CardFacts, type CounterScope, type DateBasis, type Episode, type NamingCodes,
  type NamingConvention, type Operator, type RollRecord, type ShootContext,
} from "./convention";
export { checkConvention } from "./check";
export { formatDay, shootDay } from "./day";
export { safeFolderName, type CleanLevel } from "./folders";
export { parsePattern, type Problem } from "./pattern";
export { nameRoll, nameRolls, type RollName, type RollPart } from "./rollName";

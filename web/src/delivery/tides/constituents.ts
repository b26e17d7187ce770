// The 40 constituents the gauge table is built for, in its index order. Doodson numbers, phase
// offsets and satellite lists are transcribed from UTide's constituent table (MIT licence; the
// satellites there are Foreman's, 1977). The gauge constants were made with the tide database's
// own nodal factors, and where those part from Foreman's by more than a per cent (2N2, 2Q1, EP2,
// J1, M1, MA2, MB2, MF, MI2, MM, MSF, MSQ, MTM, O1, OO1, P1, Q1, R2, S1) the satellites here are
// the database's factors written as lines at multiples of p and N′ (scripts/fit-nodal.mjs): with
// Foreman's, a gauge's heights part from what its constants were made for by up to several
// centimetres (OO1 alone 3 cm on the Gulf of Carpentaria in 2024), and M1 and MF are defined
// differently altogether. M1's main line has no weight of its own there: the database's M1 is a
// blend of lines at +p and -p.

/** dp, dn, dpp (multiples of p, N′ and p′), phase in cycles, amplitude ratio, latitude kind. */
export type Satellite = [number, number, number, number, number, 0 | 1 | 2];

export type TideConstituent =
  | { name: string; doodson: [number, number, number, number, number, number]; semi: number; sats: Satellite[] }
  | { name: string; shallow: [string, number][] };

const M2_SATS: Satellite[] = [
  [-1, -1, 0, 0.75, 0.0001, 2], [-1, 0, 0, 0.75, 0.0004, 2], [0, -2, 0, 0, 0.0005, 0], [0, -1, 0, 0.5, 0.0373, 0],
  [1, -1, 0, 0.25, 0.0001, 2], [1, 0, 0, 0.75, 0.0009, 2], [1, 1, 0, 0.75, 0.0002, 2], [2, 0, 0, 0, 0.0006, 0],
  [2, 1, 0, 0, 0.0002, 0],
];

export const CONSTITUENTS: TideConstituent[] = [
  { name: "2N2", doodson: [2, -2, 0, 2, 0, 0], semi: 0, sats: [
    [0, -2, 0, 0, 0.0006, 0], [0, -1, 0, 0.5, 0.0373, 0], [0, 0, 0, 0, 0.0004, 0]] },
  { name: "2Q1", doodson: [1, -3, 0, 2, 0, 0], semi: -0.25, sats: [
    [0, -4, 0, 0, 0.0003, 0], [0, -3, 0, 0.5, 0.0007, 0], [0, -2, 0, 0.5, 0.0058, 0], [0, -1, 0, 0, 0.1893, 0],
    [0, 0, 0, 0, 0.0086, 0], [0, 1, 0, 0.5, 0.0008, 0], [0, 3, 0, 0.5, 0.0007, 0]] },
  { name: "EP2", doodson: [2, -3, 2, 1, 0, 0], semi: 0, sats: [
    [0, -2, 0, 0, 0.0006, 0], [0, -1, 0, 0.5, 0.0373, 0], [0, 0, 0, 0, 0.0004, 0]] },
  { name: "J1", doodson: [1, 2, 0, -1, 0, 0], semi: -0.75, sats: [
    [0, -3, 0, 0.5, 0.0003, 0], [0, -2, 0, 0, 0.0017, 0], [0, -1, 0, 0.5, 0.039, 0], [0, 0, 0, 0, 0.0888, 0],
    [0, 1, 0, 0, 0.2084, 0], [0, 2, 0, 0.5, 0.0049, 0], [0, 4, 0, 0, 0.0004, 0]] },
  { name: "K1", doodson: [1, 1, 0, 0, 0, 0], semi: -0.75, sats: [
    [-2, -1, 0, 0, 0.0002, 0], [-1, -1, 0, 0.75, 0.0001, 1], [-1, 0, 0, 0.25, 0.0007, 1], [-1, 1, 0, 0.75, 0.0001, 1],
    [0, -2, 0, 0, 0.0001, 0], [0, -1, 0, 0.5, 0.0198, 0], [0, 1, 0, 0, 0.1356, 0], [0, 2, 0, 0.5, 0.0029, 0],
    [1, 0, 0, 0.25, 0.0002, 1], [1, 1, 0, 0.25, 0.0001, 1]] },
  { name: "K2", doodson: [2, 2, 0, 0, 0, 0], semi: 0, sats: [
    [-1, 0, 0, 0.75, 0.0024, 2], [-1, 1, 0, 0.75, 0.0004, 2], [0, -1, 0, 0.5, 0.0128, 0], [0, 1, 0, 0, 0.298, 0],
    [0, 2, 0, 0, 0.0324, 0]] },
  { name: "L2", doodson: [2, 1, 0, -1, 0, 0], semi: -0.5, sats: [
    [0, -1, 0, 0.5, 0.0366, 0], [2, -1, 0, 0, 0.0047, 0], [2, 0, 0, 0.5, 0.2505, 0], [2, 1, 0, 0.5, 0.1102, 0],
    [2, 2, 0, 0.5, 0.0156, 0]] },
  { name: "LM2", doodson: [2, 1, -2, 1, 0, 0], semi: -0.5, sats: [[0, -1, 0, 0.5, 0.0448, 0]] },
  { name: "M1", doodson: [1, 0, 0, 1, 0, 0], semi: -0.75, sats: [
    [-1, -1, 0, 0, 0.1, 0], [-1, 0, 0, 0, 0.5, 0], [0, 0, 0, 0.5, 1, 0], [1, 0, 0, 0, 1.5, 0], [1, 1, 0, 0, 0.3, 0]] },
  { name: "M2", doodson: [2, 0, 0, 0, 0, 0], semi: 0, sats: M2_SATS },
  { name: "M3", doodson: [3, 0, 0, 0, 0, 0], semi: -0.5, sats: [[0, -1, 0, 0.5, 0.0564, 0]] },
  { name: "M4", shallow: [["M2", 2]] },
  { name: "M6", shallow: [["M2", 3]] },
  { name: "M8", shallow: [["M2", 4]] },
  { name: "MA2", doodson: [2, 0, -1, 0, 0, 0], semi: 0, sats: [] },
  { name: "MB2", doodson: [2, 0, 1, 0, 0, 0], semi: 0, sats: [] },
  { name: "MF", doodson: [0, 2, 0, 0, 0, 0], semi: 0, sats: [
    [0, -4, 0, 0, 0.0005, 0], [0, -3, 0, 0.5, 0.0049, 0], [0, -2, 0, 0, 0.0223, 0], [0, -1, 0, 0.5, 0.0027, 0],
    [0, 0, 0, 0, 0.0403, 0], [0, 1, 0, 0, 0.419, 0], [0, 2, 0, 0, 0.0593, 0], [0, 3, 0, 0, 0.0037, 0],
    [0, 4, 0, 0, 0.0006, 0]] },
  { name: "MI2", doodson: [2, -2, 2, 0, 0, 0], semi: 0, sats: [
    [0, -2, 0, 0, 0.0006, 0], [0, -1, 0, 0.5, 0.0373, 0], [0, 0, 0, 0, 0.0004, 0]] },
  { name: "MKS", shallow: [["M2", 1], ["K2", 1], ["S2", -1]] },
  { name: "MM", doodson: [0, 1, 0, -1, 0, 0], semi: 0, sats: [
    [-2, -1, 0, 0, 0.0102, 0], [-2, 0, 0, 0, 0.0269, 0], [0, -1, 0, 0.5, 0.0655, 0], [0, 1, 0, 0.5, 0.0655, 0],
    [2, 0, 0, 0, 0.0269, 0], [2, 1, 0, 0, 0.0102, 0]] },
  { name: "MN4", shallow: [["M2", 1], ["N2", 1]] },
  { name: "MS4", shallow: [["M2", 1], ["S2", 1]] },
  { name: "MSF", doodson: [0, 2, -2, 0, 0, 0], semi: 0, sats: [
    [0, 0, 0, 0, 0.0004, 0], [0, 1, 0, 0.5, 0.0373, 0], [0, 2, 0, 0, 0.0006, 0]] },
  { name: "MSQ", doodson: [0, 4, -2, 0, 0, 0], semi: 0, sats: [
    [0, 0, 0, 0, 0.0004, 0], [0, 1, 0, 0.5, 0.0373, 0], [0, 2, 0, 0, 0.0006, 0]] },
  { name: "MTM", doodson: [0, 3, 0, -1, 0, 0], semi: 0, sats: [
    [-2, -1, 0, 0, 0.0102, 0], [-2, 0, 0, 0, 0.0269, 0], [0, -1, 0, 0.5, 0.0655, 0], [0, 1, 0, 0.5, 0.0655, 0],
    [2, 0, 0, 0, 0.0269, 0], [2, 1, 0, 0, 0.0102, 0]] },
  { name: "N2", doodson: [2, -1, 0, 1, 0, 0], semi: 0, sats: [
    [-2, -2, 0, 0.5, 0.0039, 0], [-1, 0, 1, 0, 0.0008, 0], [0, -2, 0, 0, 0.0005, 0], [0, -1, 0, 0.5, 0.0373, 0]] },
  { name: "N4", shallow: [["N2", 2]] },
  { name: "NI2", doodson: [2, -1, 2, -1, 0, 0], semi: 0, sats: [
    [0, -1, 0, 0.5, 0.0373, 0], [1, 0, 0, 0.75, 0.0042, 2], [2, 0, 0, 0, 0.0042, 0], [2, 1, 0, 0.5, 0.0036, 0]] },
  { name: "O1", doodson: [1, -1, 0, 0, 0, 0], semi: -0.25, sats: [
    [0, -4, 0, 0, 0.0003, 0], [0, -3, 0, 0.5, 0.0007, 0], [0, -2, 0, 0.5, 0.0058, 0], [0, -1, 0, 0, 0.1893, 0],
    [0, 0, 0, 0, 0.0086, 0], [0, 1, 0, 0.5, 0.0008, 0], [0, 3, 0, 0.5, 0.0007, 0]] },
  { name: "OO1", doodson: [1, 3, 0, 0, 0, 0], semi: -0.75, sats: [
    [0, -3, 0, 0.5, 0.0015, 0], [0, -2, 0, 0.5, 0.0005, 0], [0, -1, 0, 0.5, 0.0139, 0], [0, 0, 0, 0, 0.0064, 0],
    [0, 1, 0, 0, 0.4896, 0], [0, 2, 0, 0, 0.0832, 0], [0, 3, 0, 0, 0.0046, 0]] },
  { name: "P1", doodson: [1, 1, -2, 0, 0, 0], semi: -0.25, sats: [] },
  { name: "Q1", doodson: [1, -2, 0, 1, 0, 0], semi: -0.25, sats: [
    [0, -4, 0, 0, 0.0003, 0], [0, -3, 0, 0.5, 0.0007, 0], [0, -2, 0, 0.5, 0.0058, 0], [0, -1, 0, 0, 0.1893, 0],
    [0, 0, 0, 0, 0.0086, 0], [0, 1, 0, 0.5, 0.0008, 0], [0, 3, 0, 0.5, 0.0007, 0]] },
  { name: "R2", doodson: [2, 2, -1, 0, 0, -1], semi: -0.5, sats: [] },
  { name: "S1", doodson: [1, 1, -1, 0, 0, 1], semi: -0.75, sats: [] },
  { name: "S2", doodson: [2, 2, -2, 0, 0, 0], semi: 0, sats: [
    [0, -1, 0, 0, 0.0022, 0], [1, 0, 0, 0.75, 0.0001, 2], [2, 0, 0, 0, 0.0001, 0]] },
  { name: "S3", doodson: [3, 3, -3, 0, 0, 0], semi: 0, sats: [] },
  { name: "S4", shallow: [["S2", 2]] },
  { name: "SA", doodson: [0, 0, 1, 0, 0, -1], semi: 0, sats: [] },
  { name: "SSA", doodson: [0, 0, 2, 0, 0, 0], semi: 0, sats: [] },
  { name: "T2", doodson: [2, 2, -3, 0, 0, 1], semi: 0, sats: [] },
];

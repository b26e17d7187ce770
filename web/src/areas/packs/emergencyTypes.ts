// The emergency numbers' record, read by the generated table and by the rules that use it, so
// neither imports the other.

export interface CountryNumbers {
  checked: string;
  dialCode: string;
  numbers: { name: string; numbers: string[]; source: string }[];
}

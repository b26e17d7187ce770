// Prints, as one JSON array, the ids that the reference JavaScript tokenizer gives each text.
//   node tokenizer_oracle.mjs TOKENIZER.json TEXTS.json
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "ort", "package.json"));
const { Tokenizer } = require("@huggingface/tokenizers");

const [tokenizerPath, textsPath] = process.argv.slice(2);
const tokenizer = new Tokenizer(JSON.parse(readFileSync(tokenizerPath, "utf8")), {});
const texts = JSON.parse(readFileSync(textsPath, "utf8"));
process.stdout.write(JSON.stringify(texts.map((t) => tokenizer.encode(t).ids)));

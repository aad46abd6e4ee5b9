// Compares url-parse with Node's URL (the same standard) over the WPT inputs and a corpus.
// Usage: node url_differential.mjs <url-parse> <urltestdata.json> <corpus.txt>
// The gate counts the WPT cases Node itself gets right, plus every corpus line.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [tool, wptPath, corpusPath] = process.argv.slice(2);
const nodeHref = (s) => {
  try {
    return new URL(s).href;
  } catch {
    return "FAIL";
  }
};

const cases = [];
for (const t of JSON.parse(readFileSync(wptPath, "utf8"))) {
  if (typeof t !== "object" || t.base !== null) continue;
  const want = t.failure ? "FAIL" : t.href;
  if (nodeHref(t.input) !== want) continue;  // Node is behind the standard here
  cases.push({ input: t.input, from: "wpt" });
}
for (const line of readFileSync(corpusPath, "utf8").split("\n")) {
  if (line !== "") cases.push({ input: line, from: "corpus" });
}

// One input per line: dropping newlines changes nothing, the parser removes them first.
const stdin = cases.map((c) => c.input.replace(/[\n]/g, "")).join("\n") + "\n";
const ours = execFileSync(tool, { input: stdin, maxBuffer: 1 << 26 }).toString("utf8").split("\n");

let agree = 0;
const differ = [];
cases.forEach((c, i) => {
  const theirs = nodeHref(c.input);
  if (ours[i] === theirs) agree++;
  else differ.push(`${c.from}: ${JSON.stringify(c.input)}\n  node: ${theirs}\n  ours: ${ours[i]}`);
});
const pct = (100 * agree) / cases.length;
for (const d of differ.slice(0, 50)) console.log(d);
console.log(`url differential: ${agree}/${cases.length} agree with node (${pct.toFixed(2)}%)`);
process.exit(pct >= 99 ? 0 : 1);

// The reference side of the differential URL targets: one JSON request per line on
// standard input, one JSON answer per line on standard output.
//   ["u", input, base|null] -> null when parsing fails, "base" when the base fails,
//                              else the eleven getters of the URL API in order
//   ["f", input]            -> [the pairs that input parses to, their serialisation]
//   ["s", pairs]            -> the serialisation of URLSearchParams(pairs)
"use strict";
const { URL, URLSearchParams } = require("whatwg-url");
const readline = require("node:readline");

const getters = ["href", "protocol", "username", "password", "host", "hostname", "port",
  "pathname", "search", "hash", "origin"];

function answer([kind, a, b]) {
  if (kind === "u") {
    if (b !== null && URL.parse(b) === null) return "base";
    const u = b === null ? URL.parse(a) : URL.parse(a, b);
    return u === null ? null : getters.map((g) => u[g]);
  }
  if (kind === "f") {
    // The constructor drops one leading "?", which the form parser itself keeps.
    const params = new URLSearchParams("?" + a);
    return [[...params], params.toString()];
  }
  if (kind === "s") return new URLSearchParams(a).toString();
  throw new Error("unknown request " + kind);
}

const out = [];
readline.createInterface({ input: process.stdin, crlfDelay: Infinity })
  .on("line", (line) => out.push(JSON.stringify(answer(JSON.parse(line)))))
  .on("close", () => process.stdout.write(out.length ? out.join("\n") + "\n" : ""));

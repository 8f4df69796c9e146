// The shell embeds the web UI as one page: dist must hold exactly index.html, with every
// script, style sheet and font inside it and nothing fetched from elsewhere.
// usage: node check_dist.mjs [DIST_DIR]
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const dist = resolve(process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), "../dist"));
assert.deepEqual(readdirSync(dist), ["index.html"]);
const html = readFileSync(join(dist, "index.html"), "utf8");
assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
assert.match(html, /<title>lodex<\/title>/);
assert.match(html, /<div id="root"><\/div>/);
// No element loads anything by address: scripts and styles are inline.
assert.doesNotMatch(html, /<script[^>]+\bsrc=/i);
assert.doesNotMatch(html, /<link[^>]+rel="(stylesheet|modulepreload|preload)"/i);
// The code font's subsets travel inside the page.
const fonts = html.match(/url\(data:font\/woff2;base64,/g) ?? [];
assert.ok(fonts.length >= 5, `expected the inlined font subsets, found ${fonts.length}`);
console.log(`ok - ${dist}/index.html is self-contained (${html.length} bytes, ${fonts.length} inlined fonts)`);

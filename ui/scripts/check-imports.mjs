// Fails when a module of src/ imports one of a floor above it. The floors read top-down:
// main → components → actions → stores / queries → lib → bindings → transport.
// Tests, type checks and the test fakes (src/test) may import from any floor.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "../src");
const floors = { "main.tsx": 7, components: 6, actions: 5, stores: 4, queries: 4, lib: 3, "bindings.ts": 2, transport: 1 };
const exempt = /\.(test|typecheck)\.tsx?$/;

// The floor of a path under src/ (its first segment, with or without an extension).
function floorOf(path) {
  const head = relative(src, path).split(sep)[0];
  return floors[head] ?? floors[`${head}.ts`] ?? floors[`${head}.tsx`];
}

function* modules(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* modules(path);
    else if (/\.tsx?$/.test(entry.name) && !exempt.test(entry.name)) yield path;
  }
}

const specifier = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["'](\.{1,2}\/[^"']+)["']/g;
const faults = [];
for (const file of modules(src)) {
  const own = floorOf(file);
  if (own === undefined) continue;
  for (const match of readFileSync(file, "utf8").matchAll(specifier)) {
    const target = floorOf(resolve(dirname(file), match[1]));
    if (target !== undefined && target > own) faults.push(`${relative(src, file)} imports ${match[1]}`);
  }
}
if (faults.length) {
  console.error(`check-imports: an import runs up a floor (main → components → actions → stores/queries → lib → bindings → transport):\n  ${faults.join("\n  ")}`);
  process.exit(1);
}

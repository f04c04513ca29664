// Bytes as the text the bridge carries them in: commands take bytes in standard Base64.

const BASE64_DIGITS = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="
const ascii = new TextDecoder();

const engineToBase64 = (Uint8Array.prototype as { toBase64?: (this: Uint8Array) => string }).toBase64;

/**
 * `bytes` in standard Base64: the engine's own encoder where it has one (as the bridge decodes
 * with `Uint8Array.fromBase64` where it has that), else a table.
 */
export const toBase64: (bytes: Uint8Array) => string =
  typeof engineToBase64 === "function" ? (bytes) => engineToBase64.call(bytes) : byTable;

/** Through a table of digits: a string per byte would cost a megabyte paste seconds. */
function byTable(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const digit = (v: number) => BASE64_DIGITS[v & 63]!;
  let o = 0;
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = digit(v >> 18);
    out[o++] = digit(v >> 12);
    out[o++] = digit(v >> 6);
    out[o++] = digit(v);
  }
  if (i < bytes.length) {
    const two = i + 1 < bytes.length;
    const v = (bytes[i]! << 16) | (two ? bytes[i + 1]! << 8 : 0);
    out[o++] = digit(v >> 18);
    out[o++] = digit(v >> 12);
    out[o++] = two ? digit(v >> 6) : PAD;
    out[o++] = PAD;
  }
  return ascii.decode(out);
}

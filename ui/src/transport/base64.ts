// Bytes as the text the bridge carries them in: commands take bytes in standard Base64.

const BASE64_DIGITS = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="
const ascii = new TextDecoder();

/** `bytes` in standard Base64, through a table (a string per byte would cost a megabyte paste seconds). */
export function toBase64(bytes: Uint8Array): string {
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

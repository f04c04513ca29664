// Draws the application icon: public/Icon.svg (512 x 512 vector), public/Icon512.png
// (1024 x 1024 RGBA, rasterised here with 4x4 supersampling so no image tool is needed) and
// public/Icon112.png (112 x 112, the loading screen's 56 px mark at twice its size: drawn from
// the large one, the first screen decoded and scaled a 4 MB image).
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const here = new URL("../public/", import.meta.url);
const SIZE = 512;
const RADIUS = 112;
const FROM = [0x63, 0x66, 0xf1];
const TO = [0x43, 0x38, 0xca];
// The "Z" mark, in the 512-unit square.
const MARK = [
  [148, 136], [364, 136], [364, 190], [226, 322], [364, 322],
  [364, 376], [148, 376], [148, 322], [286, 190], [148, 190],
];
const DOT = { x: 392, y: 349, r: 27 };
const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");

const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="${hex(FROM)}"/>
      <stop offset="1" stop-color="${hex(TO)}"/>
    </linearGradient>
  </defs>
  <rect width="512" height="512" rx="${RADIUS}" fill="url(#bg)"/>
  <path d="M${MARK.map((p) => p.join(" ")).join(" L")} Z" fill="#ffffff"/>
  <circle cx="${DOT.x}" cy="${DOT.y}" r="${DOT.r}" fill="#59ce8f"/>
</svg>
`;
writeFileSync(new URL("Icon.svg", here), svg);

function inRoundedSquare(x, y) {
  const cx = Math.min(Math.max(x, RADIUS), SIZE - RADIUS);
  const cy = Math.min(Math.max(y, RADIUS), SIZE - RADIUS);
  return x >= 0 && y >= 0 && x <= SIZE && y <= SIZE && (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2;
}
function inMark(x, y) {
  let inside = false;
  for (let i = 0, j = MARK.length - 1; i < MARK.length; j = i++) {
    const [xi, yi] = MARK[i];
    const [xj, yj] = MARK[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}
const inDot = (x, y) => (x - DOT.x) ** 2 + (y - DOT.y) ** 2 <= DOT.r ** 2;

const SS = 4;
function raster(PX) {
  const scale = SIZE / PX;
  const raw = Buffer.alloc(PX * (PX * 4 + 1));
  for (let py = 0; py < PX; py++) {
    const row = py * (PX * 4 + 1);
    raw[row] = 0;
    for (let px = 0; px < PX; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const x = (px + (sx + 0.5) / SS) * scale;
          const y = (py + (sy + 0.5) / SS) * scale;
          if (!inRoundedSquare(x, y)) continue;
          let c;
          if (inDot(x, y)) c = [0x59, 0xce, 0x8f];
          else if (inMark(x, y)) c = [255, 255, 255];
          else {
            const t = (x + y) / (2 * SIZE);
            c = FROM.map((f, k) => f + (TO[k] - f) * t);
          }
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = row + 1 + px * 4;
      raw[o] = a ? Math.round(r / a) : 0;
      raw[o + 1] = a ? Math.round(g / a) : 0;
      raw[o + 2] = a ? Math.round(b / a) : 0;
      raw[o + 3] = Math.round((255 * a) / (SS * SS));
    }
  }
  return raw;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(PX) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(PX, 0);
  ihdr.writeUInt32BE(PX, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raster(PX), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
writeFileSync(new URL("Icon512.png", here), png(1024));
writeFileSync(new URL("Icon112.png", here), png(112));

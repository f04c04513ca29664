// A few X11 requests over the display's socket, enough to ask the window manager to close a
// client's window the way its close button does (_NET_CLOSE_WINDOW) or to minimize it, and to
// read whether it is minimized, with no X tools installed.

import net from "node:net";
import zlib from "node:zlib";

const pad4 = (n) => (n + 3) & ~3;

class X11 {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    this.chunks = [];
    socket.on("data", (d) => {
      this.chunks.push(d);
      this.#wake();
    });
    socket.on("error", (e) => { this.error = e; this.#wake(); });
    socket.on("close", () => { this.error ||= new Error("X11 connection closed"); this.#wake(); });
  }

  #wake() {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  async read(n) {
    // Joined once there is enough, not per chunk: an image reply is megabytes.
    const have = () => this.chunks.reduce((sum, c) => sum + c.length, this.buffer.length);
    while (have() < n) {
      if (this.error) throw this.error;
      await new Promise((r) => this.waiters.push(r));
    }
    if (this.chunks.length) this.buffer = Buffer.concat([this.buffer, ...this.chunks.splice(0)]);
    const out = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(n);
    return out;
  }

  async reply() {
    const head = await this.read(32);
    if (head[0] === 0) throw new Error(`X11 error ${head[1]} for request ${head[10]}`);
    const extra = head.readUInt32LE(4) * 4;
    return Buffer.concat([head, extra ? await this.read(extra) : Buffer.alloc(0)]);
  }

  send(buf) { this.socket.write(buf); }

  async setup() {
    const req = Buffer.alloc(12);
    req[0] = 0x6c;  // little-endian
    req.writeUInt16LE(11, 2);
    this.send(req);
    const head = await this.read(8);
    const body = await this.read(head.readUInt16LE(6) * 4);
    if (head[0] !== 1) throw new Error(`X11 setup refused: ${body.toString("latin1", 0, head[1])}`);
    const vendorLen = body.readUInt16LE(16);
    const formats = body[21];
    this.root = body.readUInt32LE(32 + pad4(vendorLen) + 8 * formats);
  }

  async atom(name) {
    const n = Buffer.byteLength(name);
    const req = Buffer.alloc(8 + pad4(n));
    req[0] = 16;  // InternAtom
    req.writeUInt16LE(req.length / 4, 2);
    req.writeUInt16LE(n, 4);
    req.write(name, 8, "latin1");
    this.send(req);
    return (await this.reply()).readUInt32LE(8);
  }

  // 32-bit values of a window property.
  async property32(window, property) {
    const req = Buffer.alloc(24);
    req[0] = 20;  // GetProperty
    req.writeUInt16LE(6, 2);
    req.writeUInt32LE(window, 4);
    req.writeUInt32LE(property, 8);
    req.writeUInt32LE(0, 12);  // any type
    req.writeUInt32LE(0, 16);
    req.writeUInt32LE(1024, 20);
    this.send(req);
    const r = await this.reply();
    if (r[1] !== 32) return [];
    const count = r.readUInt32LE(16);
    return Array.from({ length: count }, (_, i) => r.readUInt32LE(32 + 4 * i));
  }

  // The window's size, or null while it cannot be read.
  async geometry(window) {
    const req = Buffer.alloc(8);
    req[0] = 14;  // GetGeometry
    req.writeUInt16LE(2, 2);
    req.writeUInt32LE(window, 4);
    this.send(req);
    const r = await this.reply();
    return { width: r.readUInt16LE(16), height: r.readUInt16LE(18) };
  }

  // The window's pixels (ZPixmap, 32 bits a pixel: blue, green, red, unused).
  async image(window, width, height) {
    const req = Buffer.alloc(20);
    req[0] = 73;  // GetImage
    req[1] = 2;   // ZPixmap
    req.writeUInt16LE(5, 2);
    req.writeUInt32LE(window, 4);
    req.writeUInt16LE(width, 12);
    req.writeUInt16LE(height, 14);
    req.writeUInt32LE(0xffffffff, 16);
    this.send(req);
    const r = await this.reply();
    return { width, height, depth: r[1], pixels: r.subarray(32) };
  }

  async clientMessage(destination, mask, window, type, data) {
    const req = Buffer.alloc(44);
    req[0] = 25;  // SendEvent
    req.writeUInt16LE(11, 2);
    req.writeUInt32LE(destination, 4);
    req.writeUInt32LE(mask, 8);
    req[12] = 33;  // ClientMessage
    req[13] = 32;
    req.writeUInt32LE(window, 16);
    req.writeUInt32LE(type, 20);
    data.forEach((v, i) => req.writeUInt32LE(v >>> 0, 24 + 4 * i));
    this.send(req);
    // A round trip, so the request has been handled (or its error seen) when this returns.
    const sync = Buffer.alloc(4);
    sync[0] = 43;  // GetInputFocus
    sync.writeUInt16LE(1, 2);
    this.send(sync);
    await this.reply();
  }
}

async function connect(display) {
  const number = /^:(\d+)/.exec(display)?.[1];
  if (number === undefined) throw new Error(`unsupported DISPLAY ${display}`);
  const socket = net.createConnection(`/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("error", reject); });
  const x = new X11(socket);
  await x.setup();
  return x;
}

// The managed windows whose _NET_WM_PID is `pid`.
export async function windowsOf(display, pid) {
  const x = await connect(display);
  try {
    const clients = await x.property32(x.root, await x.atom("_NET_CLIENT_LIST"));
    const pidAtom = await x.atom("_NET_WM_PID");
    const out = [];
    for (const w of clients) {
      const [p] = await x.property32(w, pidAtom);
      if (p === pid) out.push(w);
    }
    return out;
  } finally {
    x.socket.destroy();
  }
}

// Asks the window manager to close each window of `pid`; answers how many it asked about.
export async function requestClose(display, pid) {
  const windows = await windowsOf(display, pid);
  const x = await connect(display);
  try {
    const close = await x.atom("_NET_CLOSE_WINDOW");
    const substructure = (1 << 19) | (1 << 20);
    for (const w of windows) await x.clientMessage(x.root, substructure, w, close, [0, 2, 0, 0, 0]);
    return windows.length;
  } finally {
    x.socket.destroy();
  }
}

export const NORMAL_STATE = 1;
export const ICONIC_STATE = 3;

// The ICCCM state (NORMAL_STATE, ICONIC_STATE) of each managed window of `pid`.
export async function windowStates(display, pid) {
  const windows = await windowsOf(display, pid);
  const x = await connect(display);
  try {
    const state = await x.atom("WM_STATE");
    const out = [];
    for (const w of windows) out.push((await x.property32(w, state))[0]);
    return out;
  } finally {
    x.socket.destroy();
  }
}

// Asks the window manager to minimize each window of `pid`, as its minimize button does.
export async function minimize(display, pid) {
  const windows = await windowsOf(display, pid);
  const x = await connect(display);
  try {
    const change = await x.atom("WM_CHANGE_STATE");
    const substructure = (1 << 19) | (1 << 20);
    for (const w of windows) await x.clientMessage(x.root, substructure, w, change, [ICONIC_STATE, 0, 0, 0, 0]);
    return windows.length;
  } finally {
    x.socket.destroy();
  }
}

// What the window shows now, as the X server holds it: {width, height, pixels} (BGRX), or null
// while the window is not viewable.
export async function windowImage(display, window) {
  const x = await connect(display);
  try {
    const { width, height } = await x.geometry(window);
    return await x.image(window, width, height);
  } catch {
    return null;
  } finally {
    x.socket.destroy();
  }
}

// A frame from windowImage as a PNG file's bytes, for people to look at.
export function pngOf({ width, height, pixels }) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      rows[row + 1 + x * 3] = pixels[at + 2];
      rows[row + 2 + x * 3] = pixels[at + 1];
      rows[row + 3 + x * 3] = pixels[at];
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

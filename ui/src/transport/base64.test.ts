import { afterEach, describe, expect, it, vi } from "vitest";

type Encoder = (this: Uint8Array) => string;
const proto = Uint8Array.prototype as { toBase64?: Encoder };
const engine = proto.toBase64;

// The module picks its encoder when it loads, so each case loads it afresh.
async function load(encoder: Encoder | undefined) {
  vi.resetModules();
  if (encoder) proto.toBase64 = encoder;
  else delete proto.toBase64;
  return (await import("./base64")).toBase64;
}

describe("toBase64", () => {
  afterEach(() => {
    if (engine) proto.toBase64 = engine;
    else delete proto.toBase64;
  });

  it("encodes every tail length as standard Base64 without the engine's encoder", async () => {
    const toBase64 = await load(undefined);
    for (let n = 0; n < 7; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, k) => (k * 97 + 200) & 255);
      expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
  });

  it("takes the engine's encoder where there is one", async () => {
    const encoder = vi.fn<Encoder>(() => "native");
    const toBase64 = await load(encoder);
    const bytes = Uint8Array.of(1, 2, 3);
    expect(toBase64(bytes)).toBe("native");
    expect(encoder.mock.contexts).toEqual([bytes]);
  });
});

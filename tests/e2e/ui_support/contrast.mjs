// Legibility of what the window shows: every visible text's computed colour against what is
// painted behind it (its own and its ancestors' backgrounds, composited, with their opacity),
// as the contrast ratio of the web's accessibility guidelines. Text that something else covers
// (a dialog's overlay), disabled controls and the terminal (its palette is fixed) are left out.

/**
 * Runs in the page (sent as source, so it is self-contained): once running colour transitions
 * (a theme switch) have ended, the texts under their threshold as {text, ratio, need, fg, bg}.
 */
async function scanContrast() {
  const transitions = document.getAnimations().filter((a) => typeof CSSTransition !== "undefined" && a instanceof CSSTransition);
  await Promise.all(transitions.map((a) => a.finished.catch(() => {})));
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const parsed = new Map();
  // Any CSS colour (oklch, color-mix, keywords) as sRGB bytes, through the canvas.
  const rgba = (css) => {
    if (parsed.has(css)) return parsed.get(css);
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgb(1 2 3)";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    const value = { r, g, b, a: a / 255 };
    parsed.set(css, value);
    return value;
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
    return { r: mix("r"), g: mix("g"), b: mix("b"), a };
  };
  const luminance = ({ r, g, b }) => {
    const lin = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const hex = ({ r, g, b }) => "#" + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, "0")).join("");
  const pageBackground = rgba(getComputedStyle(document.documentElement).getPropertyValue("--background").trim() || "white");

  const findings = [];
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.replace(/\s+/g, " ").trim();
    if (!text) continue;
    const el = node.parentElement;
    if (!el || el.closest(".xterm, [data-contrast-exempt], :disabled, [aria-disabled='true'], [data-disabled]")) continue;
    const style = getComputedStyle(el);
    if (style.visibility !== "visible" || style.display === "none") continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = [...range.getClientRects()].find((r) => r.width > 1 && r.height > 1 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth);
    if (!box) continue;
    // Covered by something that is not part of the text's own element (an overlay, a dialog).
    const x = Math.min(Math.max(box.left + Math.min(box.width, 8) / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(box.top + box.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    if (hit && !el.contains(hit) && !hit.contains(el)) continue;

    // The layers behind the text, from the text's element outwards until one is opaque.
    let opacity = 1;
    const layers = [];
    let unknown = false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      opacity *= Number(s.opacity);
      if (s.backgroundImage !== "none") unknown = true;
      const bg = rgba(s.backgroundColor);
      if (bg.a > 0) layers.push(bg);
      if (bg.a >= 1) break;
    }
    if (unknown || opacity < 0.05) continue;
    let behind = pageBackground;
    for (const layer of layers.reverse()) behind = over(layer, behind);
    const colour = rgba(style.color);
    const fg = over({ ...colour, a: colour.a * opacity }, behind);
    const [hi, lo] = [luminance(fg), luminance(behind)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    if (ratio + 0.005 >= need) continue;
    const entry = { text: text.slice(0, 48), ratio: Math.round(ratio * 100) / 100, need, fg: hex(fg), bg: hex(behind) };
    const key = JSON.stringify(entry);
    if (seen.has(key)) continue;
    seen.add(key);
    findings.push(entry);
  }
  return findings;
}

/** The texts of the window as it is now that are under their contrast threshold. */
export async function contrastFindings(session) {
  const r = await session.run(scanContrast);
  if (!r.ok) throw new Error(`contrast scan failed: ${JSON.stringify(r.error)}`);
  return r.value;
}

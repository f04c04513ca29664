import { afterEach, describe, expect, it } from "vitest";
import { escapeIsFree } from "./fullscreen-escape";

function escapeOn(target: Element, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, ...init });
  Object.defineProperty(event, "target", { value: target });
  return event;
}

describe("Escape in full screen", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    { what: "a button", html: '<button id="t">Go</button>', free: true },
    { what: "a text field", html: '<input id="t">', free: false },
    { what: "a list", html: '<select id="t"><option>a</option></select>', free: false },
    { what: "the terminal", html: '<div class="xterm"><textarea id="t"></textarea></div>', free: false },
    { what: "a button beside an open menu", html: '<button id="t">Go</button><div role="menu"></div>', free: false },
    { what: "a dialog's button", html: '<div role="dialog"><button id="t">OK</button></div>', free: false },
  ])("on $what is free: $free", ({ html, free }) => {
    document.body.innerHTML = html;
    expect(escapeIsFree(escapeOn(document.getElementById("t")!))).toBe(free);
  });

  it("is not free with a modifier, when repeated or when a handler took it", () => {
    document.body.innerHTML = '<button id="t">Go</button>';
    const t = document.getElementById("t")!;
    expect(escapeIsFree(escapeOn(t, { shiftKey: true }))).toBe(false);
    expect(escapeIsFree(escapeOn(t, { repeat: true }))).toBe(false);
    const taken = escapeOn(t);
    taken.preventDefault();
    expect(escapeIsFree(taken)).toBe(false);
    expect(escapeIsFree(escapeOn(t, { key: "Enter" }))).toBe(false);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { moveFocusToRegion } from "./focus-regions";

// The workbench's regions as the page lays them out: a screen around the panels, the terminal's
// textarea in the agent pane, the preview's toolbar before its frame.
function layout(extra = "") {
  document.body.innerHTML = `
    <header data-region="titlebar"><button id="menu">Menu</button></header>
    <div data-region="screen">
      <div data-region="sidebar"><h2>Projects</h2><button id="new" disabled>New</button><button id="row">Row</button></div>
      <div data-region="agent"><button id="agent">Claude</button><textarea id="term"></textarea></div>
      <div data-region="preview"><div id="toolbar"><button id="desktop">Desktop</button></div><iframe title="Preview"></iframe></div>
      <div data-region="empty"><p>Nothing to focus</p></div>
    </div>
    ${extra}`;
}

const focus = (id: string) => document.getElementById(id)!.focus();
const active = () => document.activeElement?.id || document.activeElement?.getAttribute("data-region") || null;

describe("F6 between the window's regions", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    { from: "term", step: 1, to: "desktop" },
    { from: "desktop", step: -1, to: "agent" },
    { from: "menu", step: 1, to: "row" },
    { from: "menu", step: -1, to: "empty" },
    { from: "desktop", step: 1, to: "empty" },
    { from: null, step: 1, to: "menu" },
  ] as const)("from $from, $step lands on $to", ({ from, step, to }) => {
    layout();
    if (from) focus(from);
    moveFocusToRegion(step);
    expect(active()).toBe(to);
  });

  it("wraps from the last region to the first", () => {
    layout();
    document.querySelector<HTMLElement>('[data-region="empty"]')!.tabIndex = -1;
    document.querySelector<HTMLElement>('[data-region="empty"]')!.focus();
    moveFocusToRegion(1);
    expect(active()).toBe("menu");
  });

  it("leaves the focus in an open modal dialog", () => {
    layout('<div role="dialog" aria-modal="true"><button id="ok">OK</button></div>');
    focus("ok");
    expect(moveFocusToRegion(1)).toBeNull();
    expect(active()).toBe("ok");
  });
});

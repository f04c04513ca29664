import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal, type ITheme } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef, useState } from "react";
import type { AgentTemplate } from "../../bindings";
import type { AgentStop } from "../../lib/agent-loop";
import { openInBrowser } from "../../lib/browser";
import { shell } from "../../lib/shell";
import { TerminalSession } from "../../lib/terminal-session";
import { useProjectStore } from "../../stores/project-store";
import { AgentStopped } from "./AgentStopped";

export const TERMINAL_THEME: ITheme = {
  background: "#0a1a2e",
  foreground: "#e8ddd0",
  cursor: "#e8ddd0",
  selectionBackground: "#e8ddd040",
  black: "#0a1a2e",
  red: "#d46860",
  green: "#8bab6a",
  yellow: "#d4a24e",
  blue: "#7da4c7",
  magenta: "#b88fac",
  cyan: "#6db0a0",
  white: "#e8ddd0",
  brightBlack: "#5a4e42",
  brightRed: "#e07a72",
  brightGreen: "#a0c47e",
  brightYellow: "#e4b65e",
  brightBlue: "#92b8d8",
  brightMagenta: "#cca3bf",
  brightCyan: "#82c4b4",
  brightWhite: "#f5ede4",
};

export const TERMINAL_OPTIONS = {
  fontSize: 13,
  // Linux has neither Menlo nor Monaco, and its "Courier New" stand-in is drawn with uneven
  // advances in the terminal's grid; the desktop's own monospace face comes first after them.
  fontFamily: 'Menlo, Monaco, "DejaVu Sans Mono", "Courier New", monospace',
  cursorBlink: true,
  allowProposedApi: true,
  theme: TERMINAL_THEME,
};

const FOCUS_AGAIN_MS = 50;

/**
 * Ctrl+Shift+C and Ctrl+Shift+V: the terminal's copy and paste (Ctrl+C stays the interrupt).
 * Matched by the key's meaning; the key's position counts only on a layout without Latin
 * letters, as the desktop's own accelerators do.
 */
export function clipboardKey(e: Pick<KeyboardEvent, "type" | "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">): "copy" | "paste" | null {
  if (e.type !== "keydown" || !e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return null;
  const key = /^[a-z]$/i.test(e.key) ? e.key.toLowerCase() : e.code === "KeyC" ? "c" : e.code === "KeyV" ? "v" : "";
  if (key === "c") return "copy";
  if (key === "v") return "paste";
  return null;
}

type Props = { projectId: string; projectPath: string; template: AgentTemplate };

/** The active project's shell with its agent running, filling the centre pane. */
export function TerminalView({ projectId, projectPath, template }: Props) {
  const containerRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  /** How the shell loop gave up on the agent, until the person chooses a way on. */
  const [stopped, setStopped] = useState<AgentStop | null>(null);

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const term = new Terminal(TERMINAL_OPTIONS);
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(
      new WebLinksAddon((event, uri) => {
        event.preventDefault();
        void openInBrowser(uri, uri);
      }),
    );
    term.open(container);
    termRef.current = term;
    // The page's own tests and benchmarks read the buffer through this handle (and open more
    // sessions like this one through the next).
    Object.defineProperty(container, "terminal", { value: term, configurable: true });
    fit.fit();
    term.focus();
    const focusAgain = setTimeout(() => term.focus(), FOCUS_AGAIN_MS);

    const session = new TerminalSession({
      projectId,
      projectPath,
      template,
      widget: term,
      onPtyId: (id) => useProjectStore.getState().setActivePtyId(id),
      onAgentStopped: setStopped,
    });
    Object.defineProperty(container, "session", { value: session, configurable: true });

    const inside = () => container.contains(document.activeElement);
    const copySelection = () => {
      if (!term.hasSelection()) return false;
      void shell.clipboardWriteText(term.getSelection()).catch(() => {});
      return true;
    };
    // Through the session's paste: without control characters, bracketed when the program
    // asked for it and with the line ends a terminal sends, so a pasted line does not run
    // before Enter.
    const pasteFrom = (read: () => Promise<string>) => {
      read().then((text) => session.paste(text), () => {});
    };
    const pasteClipboard = () => pasteFrom(shell.clipboardReadText);

    // The clipboard keys never reach the shell as input (the window's shortcuts never get here:
    // the shell takes them ahead of the page).
    term.attachCustomKeyEventHandler((e) => {
      const action = clipboardKey(e);
      if (!action) return true;
      e.preventDefault();
      if (action === "copy") copySelection();
      else pasteClipboard();
      return false;
    });

    // The page's copy and paste (menu or keys) inside the terminal, before xterm's own.
    const onCopy = (e: ClipboardEvent) => {
      if (!inside()) return;
      if (copySelection()) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    // Middle click pastes the primary selection (the text last selected, in the terminal or
    // elsewhere). The page's own middle-click paste that follows it is swallowed below; a
    // program that follows the mouse gets the click instead.
    let middleClick = false; // from a middle press until just after its release
    const onMouseDown = (e: MouseEvent) => {
      if (e.button === 1) middleClick = true;
    };
    const onMouseUp = (e: MouseEvent) => {
      if (e.button !== 1 || !middleClick) return;
      setTimeout(() => (middleClick = false));
      if (term.modes.mouseTrackingMode !== "none") return;
      e.preventDefault();
      pasteFrom(shell.primaryReadText);
    };
    const onPaste = (e: ClipboardEvent) => {
      if (!inside() && !middleClick) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!middleClick) pasteClipboard();
    };
    // Dropped text is pasted like the clipboard's.
    const onDragOver = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes("text/plain")) e.preventDefault();
    };
    const onDrop = (e: DragEvent) => {
      const text = e.dataTransfer?.getData("text/plain");
      e.preventDefault();
      e.stopPropagation();
      if (text) session.paste(text);
    };
    // Back in the window, the terminal takes the keyboard only when nothing else in the page
    // held it: a field or a dialog the user was in keeps it, so keys never land in the shell.
    const onWindowFocus = () => {
      const active = document.activeElement;
      if (!active || active === document.body || inside()) term.focus();
    };
    window.addEventListener("copy", onCopy, true);
    window.addEventListener("paste", onPaste, true);
    window.addEventListener("focus", onWindowFocus);
    container.addEventListener("mousedown", onMouseDown, true);
    container.addEventListener("mouseup", onMouseUp, true);
    container.addEventListener("dragover", onDragOver, true);
    container.addEventListener("drop", onDrop, true);

    const observer = new ResizeObserver(() => {
      try {
        fit.fit();
      } catch {
        return; // a container without a size (hidden panel) has no grid to fit
      }
      session.resize(term.rows, term.cols);
    });
    observer.observe(container);

    void session.start();

    return () => {
      clearTimeout(focusAgain);
      window.removeEventListener("copy", onCopy, true);
      window.removeEventListener("paste", onPaste, true);
      window.removeEventListener("focus", onWindowFocus);
      container.removeEventListener("mousedown", onMouseDown, true);
      container.removeEventListener("mouseup", onMouseUp, true);
      container.removeEventListener("dragover", onDragOver, true);
      container.removeEventListener("drop", onDrop, true);
      observer.disconnect();
      session.dispose();
      term.dispose();
      termRef.current = null;
    };
  }, [projectId, projectPath, template]);

  return (
    <div className="relative size-full">
      <div ref={containerRef} data-testid="terminal" className="terminal-container size-full bg-qv-dark p-1 scheme-dark" />
      {stopped !== null && (
        <AgentStopped
          projectId={projectId}
          template={template}
          status={stopped.status}
          installed={stopped.installed}
          onShell={() => {
            setStopped(null);
            termRef.current?.focus();
          }}
        />
      )}
    </div>
  );
}

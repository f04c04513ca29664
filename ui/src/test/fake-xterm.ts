// Stand-ins for the terminal widget and its add-ons (happy-dom has no layout to draw into).
type Handler<T> = (value: T) => void;

export class Terminal {
  static instances: Terminal[] = [];
  rows = 24;
  cols = 80;
  written: Uint8Array[] = [];
  /** Callbacks of writes not parsed yet; `parse()` runs them. */
  unparsed: Array<() => void> = [];
  selection = "";
  disposed = false;
  focusCalls = 0;
  keyHandler: ((e: KeyboardEvent) => boolean) | null = null;
  /** Set by the program in the terminal (DECSET 2004), as the real widget keeps it. */
  modes: { bracketedPasteMode: boolean; mouseTrackingMode: string } = { bracketedPasteMode: false, mouseTrackingMode: "none" };
  private dataHandlers = new Set<Handler<string>>();
  private binaryHandlers = new Set<Handler<string>>();

  constructor(readonly options: Record<string, unknown>) {
    Terminal.instances.push(this);
  }
  addons: unknown[] = [];
  loadAddon(addon: unknown): void {
    this.addons.push(addon);
  }
  open(): void {}
  focus(): void {
    this.focusCalls += 1;
  }
  write(data: Uint8Array, callback?: () => void): void {
    this.written.push(data);
    if (callback) this.unparsed.push(callback);
  }
  parse(): void {
    for (const callback of this.unparsed.splice(0)) callback();
  }
  onData(fn: Handler<string>) {
    this.dataHandlers.add(fn);
    return { dispose: () => this.dataHandlers.delete(fn) };
  }
  onBinary(fn: Handler<string>) {
    this.binaryHandlers.add(fn);
    return { dispose: () => this.binaryHandlers.delete(fn) };
  }
  attachCustomKeyEventHandler(fn: (e: KeyboardEvent) => boolean): void {
    this.keyHandler = fn;
  }
  hasSelection(): boolean {
    return this.selection !== "";
  }
  getSelection(): string {
    return this.selection;
  }
  dispose(): void {
    this.disposed = true;
  }
  /** The widget's paste: line ends become CR and, when asked for, the text is bracketed. */
  paste(text: string): void {
    const lines = text.replace(/\r?\n/g, "\r");
    this.type(this.modes.bracketedPasteMode ? `\x1b[200~${lines}\x1b[201~` : lines);
  }
  /** The user types `text` into the widget. */
  type(text: string): void {
    for (const fn of this.dataHandlers) fn(text);
  }
  binary(data: string): void {
    for (const fn of this.binaryHandlers) fn(data);
  }
}

export class FitAddon {
  fit(): void {}
}

export class WebLinksAddon {
  constructor(readonly handler?: (event: MouseEvent, uri: string) => void) {}
}

// Text pasted or dropped into a terminal reaches the program as typed input, so it must not
// carry controls of its own: an ESC inside could end bracketed paste early and run the rest.

/** C0 controls but tab, line feed and carriage return; DEL; the C1 controls U+0080-U+009F. */
const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g;

/** `text` without the control characters a paste must not carry. */
export function sanitizePaste(text: string): string {
  return text.replace(CONTROLS, "");
}

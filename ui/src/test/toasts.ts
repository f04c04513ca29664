// Records the toasts the interface shows; use with `vi.mock("sonner", () => sonnerMock)`.
import type { ReactNode } from "react";
import { vi } from "vitest";

export type ShownToast = { kind: string; text: string; options: Record<string, unknown> | undefined };
export const shownToasts: ShownToast[] = [];

const record = (kind: string) => (text: ReactNode, options?: Record<string, unknown>) => {
  shownToasts.push({ kind, text: String(text), options });
  return shownToasts.length;
};

export const sonnerMock = {
  toast: Object.assign(vi.fn(record("default")), {
    success: vi.fn(record("success")),
    error: vi.fn(record("error")),
    info: vi.fn(record("info")),
    warning: vi.fn(record("warning")),
    dismiss: vi.fn(),
  }),
  Toaster: () => null,
};

export function toastTexts(kind?: string): string[] {
  return shownToasts.filter((t) => kind === undefined || t.kind === kind).map((t) => t.text);
}

import { Toaster as Sonner } from "sonner";
import { usePageDirection } from "../../lib/language";
import { useTheme } from "../theme/theme-context";

export const TOAST_DURATION_MS = 5000;

// Tinted by kind, each with its dark-theme variant; the text keeps at least 4.5:1 on its tint.
const kinds = {
  success: "!bg-green-50 !text-green-900 !border-green-200 dark:!bg-green-950 dark:!text-green-100 dark:!border-green-900",
  error: "!bg-red-50 !text-red-900 !border-red-200 dark:!bg-red-950 dark:!text-red-100 dark:!border-red-900",
  warning: "!bg-yellow-50 !text-yellow-900 !border-yellow-200 dark:!bg-yellow-950 dark:!text-yellow-100 dark:!border-yellow-900",
  info: "!bg-blue-50 !text-blue-900 !border-blue-200 dark:!bg-blue-950 dark:!text-blue-100 dark:!border-blue-900",
};

/** The toast area, at the bottom end (right, or left right to left), following the interface's theme. */
export function Toaster() {
  const { theme } = useTheme();
  const dir = usePageDirection();
  return (
    <Sonner
      theme={theme}
      position={dir === "rtl" ? "bottom-left" : "bottom-right"}
      duration={TOAST_DURATION_MS}
      toastOptions={{ classNames: { ...kinds, toast: "!font-sans !text-sm" } }}
    />
  );
}

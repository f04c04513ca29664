import { twMerge, type ClassNameValue } from "tailwind-merge";

/**
 * Joins class names, skipping empty ones; of two utilities that set the same property the
 * later wins, so a caller's `size-12` or `bg-qv` overrides a component's own default.
 */
export function cn(...parts: ClassNameValue[]): string {
  return twMerge(parts);
}

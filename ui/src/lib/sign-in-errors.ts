// The sentence a failed code exchange shows: the core's "Server returned <status>: <body>"
// carries raw JSON, which says nothing to a person.
import type { AuthError } from "../bindings";

const SERVER_RETURNED = /^Server returned (\d{3})[^:]*: ([\s\S]*)$/;

function serviceReason(body: string): string | null {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === "object") {
      for (const key of ["error", "message"]) {
        const value = (parsed as Record<string, unknown>)[key];
        if (typeof value === "string" && value.trim() !== "") return value.trim();
      }
    }
  } catch {
    // not JSON: the body itself, when it is short text
  }
  const text = body.trim();
  return text !== "" && text.length <= 200 && !text.startsWith("{") && !text.startsWith("<") ? text : null;
}

function sentence(text: string): string {
  const t = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

/** The core's own sentence for a failed sign-in command; its variant only where it has none. */
export function authErrorText(error: AuthError): string {
  return "message" in error && error.message !== "" ? error.message : error.type;
}

/** A saved session that cannot be read: the way out, as the welcome screen is shown. The
 * core's reason (a parser's wording) goes to the log only. */
export const SESSION_UNREADABLE = "Your saved sign-in could not be read. Sign in again.";

/** A readable reason for a failed exchange of a sign-in code. */
export function signInFailureText(error: AuthError): string {
  switch (error.type) {
    case "NetworkError":
      return "Can't reach the zorvik service. Check your connection and try again.";
    case "ExchangeFailed": {
      const m = SERVER_RETURNED.exec(error.message);
      if (!m) return error.message;
      const status = Number(m[1]);
      const reason = serviceReason(m[2] ?? "");
      if (status >= 500) return "The zorvik service could not sign you in right now. Try again in a moment.";
      return `This code was not accepted${reason ? `: ${sentence(reason)}` : "."} Copy a new code from the browser.`;
    }
    default:
      return authErrorText(error);
  }
}

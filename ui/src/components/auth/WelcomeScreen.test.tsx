import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useAuthStore } from "../../stores/auth-store";
import { installFakeBridge, SESSION } from "../../test/fake-bridge";
import { signInFailureText } from "../../lib/sign-in-errors";
import { WelcomeScreen } from "./WelcomeScreen";

function openPasteField() {
  fireEvent.click(screen.getByRole("button", { name: "Paste code manually" }));
  return screen.getByPlaceholderText("Paste auth code from browser") as HTMLInputElement;
}

describe("WelcomeScreen", () => {
  it.each([
    { typed: "  abc-123 \n", sent: "abc-123", how: "Connect" },
    { typed: "xyz", sent: "xyz", how: "Enter" },
  ])("sends the pasted code trimmed ($how)", async ({ typed, sent, how }) => {
    const bridge = installFakeBridge().answer("auth_exchange_code", SESSION);
    render(<WelcomeScreen />);
    const field = openPasteField();
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: typed } });
    if (how === "Enter") fireEvent.submit(field.form!);
    else fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(bridge.callsOf("auth_exchange_code")).toEqual([{ cmd: "auth_exchange_code", args: { code: sent } }]));
  });

  it("keeps Connect disabled and sends nothing for blanks", () => {
    const bridge = installFakeBridge();
    render(<WelcomeScreen />);
    const field = openPasteField();
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(connect.disabled).toBe(true);
    fireEvent.submit(field.form!);
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(0);
  });

  it("opens the browser sign-in and shows why it could not, then the store's error unchanged", async () => {
    const bridge = installFakeBridge().fail("auth_sign_in", { type: "IoError", message: "Failed to open browser: No such file or directory" });
    render(<WelcomeScreen />);
    fireEvent.click(screen.getByRole("button", { name: /Sign in with Google/ }));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to open browser: No such file or directory");
    expect(bridge.callsOf("auth_sign_in")).toHaveLength(1);
    useAuthStore.setState({ error: "Server returned 500: down" });
    expect((await screen.findByRole("alert")).textContent).toBe("Server returned 500: down");
  });

  it("a refused pasted code comes back readable, with the field open and the code in it", async () => {
    const bridge = installFakeBridge().fail("auth_exchange_code", {
      type: "ExchangeFailed",
      message: 'Server returned 400 Bad Request: {"error": "invalid or expired code"}',
    });
    const { unmount } = render(<WelcomeScreen />);
    fireEvent.change(openPasteField(), { target: { value: "old-code" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    // The exchange's loading screen takes the welcome screen down.
    unmount();
    await waitFor(() => expect(useAuthStore.getState().loading).toBe(false));
    render(<WelcomeScreen />);
    expect((screen.getByPlaceholderText("Paste auth code from browser") as HTMLInputElement).value).toBe("old-code");
    expect(screen.getByRole("alert").textContent).toBe("This code was not accepted: Invalid or expired code. Copy a new code from the browser.");
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(1);
  });
});

describe("sign-in failure texts", () => {
  it.each([
    [{ type: "ExchangeFailed", message: 'Server returned 400 Bad Request: {"error":"invalid or expired code"}' }, "This code was not accepted: Invalid or expired code. Copy a new code from the browser."],
    [{ type: "ExchangeFailed", message: "Server returned 401 Unauthorized: {}" }, "This code was not accepted. Copy a new code from the browser."],
    [{ type: "ExchangeFailed", message: "Server returned 503 Service Unavailable: <html>down</html>" }, "The zorvik service could not sign you in right now. Try again in a moment."],
    [{ type: "NetworkError", message: "Failed to connect: refused" }, "Can't reach the zorvik service. Check your connection and try again."],
    [{ type: "IoError", message: "Failed to write auth.json: read-only" }, "Failed to write auth.json: read-only"],
  ] as const)("%j reads %j", (error, text) => {
    expect(signInFailureText(error)).toBe(text);
  });
});

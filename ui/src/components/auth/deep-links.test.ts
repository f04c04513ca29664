import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useAuthStore } from "../../stores/auth-store";
import { deferred, installFakeBridge, SESSION } from "../../test/fake-bridge";
import { codeFromLink, registerDeepLinkListeners } from "./deep-links";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("codeFromLink", () => {
  it.each([
    ["zorvik://auth?code=abc123", "abc123"],
    ["zorvik://auth/callback?state=1&code=x%20y", "x y"],
    ["zorvik://auth?code=", null],
    ["zorvik://auth?state=1", null],
    ["not a url", null],
    ["", null],
    [42, null],
  ])("%o gives %o", (text, code) => {
    expect(codeFromLink(text)).toBe(code);
  });
});

describe("deep-link sign-in", () => {
  async function listening() {
    const bridge = installFakeBridge();
    const stop = registerDeepLinkListeners((code) => void useAuthStore.getState().exchangeCode(code));
    await settle();
    return { bridge, stop };
  }

  it("exchanges one code once, although the link arrives three times", async () => {
    const { bridge } = await listening();
    const pending = deferred();
    bridge.on("auth_exchange_code", () => pending.promise);

    bridge.fire("deep-link://new-url", ["zorvik://auth?code=one"]);
    bridge.fire("deep-link-received", "zorvik://auth?code=one");
    bridge.fire("deep-link-received", "zorvik://auth?code=one");
    expect(bridge.callsOf("auth_exchange_code")).toEqual([{ cmd: "auth_exchange_code", args: { code: "one" } }]);
    expect(useAuthStore.getState()).toMatchObject({ loading: true, signingIn: true });

    await act(async () => pending.resolve(SESSION));
    expect(useAuthStore.getState()).toMatchObject({ authState: SESSION, loading: false, signingIn: false, error: null });

    // A used code arriving again later is not sent either.
    bridge.fire("deep-link-received", "zorvik://auth?code=one");
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(1);
  });

  it("does not send a link's code again when a late copy arrives after its exchange failed", async () => {
    const { bridge } = await listening();
    bridge.fail("auth_exchange_code", { type: "NetworkError", message: "connection refused" });
    bridge.fire("deep-link://new-url", ["zorvik://auth?code=once"]);
    await settle();
    expect(useAuthStore.getState()).toMatchObject({ loading: false, error: "Can't reach the zorvik service. Check your connection and try again." });
    bridge.fire("deep-link-received", "zorvik://auth?code=once");
    bridge.fire("deep-link-received", "zorvik://auth?code=once");
    await settle();
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(1);
  });

  it("starts no exchange for links without a code, and each distinct code once", async () => {
    const { bridge } = await listening();
    bridge.answer("auth_exchange_code", SESSION);
    bridge.fire("deep-link://new-url", ["zorvik://auth", "nonsense", "zorvik://auth?code=a", "zorvik://auth?code=b"]);
    bridge.fire("deep-link-received", "zorvik://auth?state=only");
    await settle();
    expect(bridge.callsOf("auth_exchange_code").map((c) => c.args.code)).toEqual(["a", "b"]);
  });

  it("keeps the session and shows the message when an exchange fails; the code may be tried again", async () => {
    const { bridge } = await listening();
    useAuthStore.setState({ authState: SESSION });
    bridge.fail("auth_exchange_code", { type: "ExchangeFailed", message: "Server returned 400: expired" });
    bridge.fire("deep-link-received", "zorvik://auth?code=bad");
    await settle();
    expect(useAuthStore.getState()).toMatchObject({ authState: SESSION, loading: false, error: "This code was not accepted: Expired. Copy a new code from the browser." });

    bridge.fail("auth_exchange_code", { type: "TokenExpired" });
    await useAuthStore.getState().exchangeCode("bad");
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(2);
    expect(useAuthStore.getState().error).toBe("TokenExpired");
  });

  it("stops listening when told to", async () => {
    const { bridge, stop } = await listening();
    bridge.answer("auth_exchange_code", SESSION);
    stop();
    bridge.fire("deep-link-received", "zorvik://auth?code=late");
    bridge.fire("deep-link://new-url", ["zorvik://auth?code=late"]);
    expect(bridge.callsOf("auth_exchange_code")).toHaveLength(0);
  });
});

describe("auth-store", () => {
  // A cold start by a sign-in link runs the session load and the link's exchange together.
  it.each([
    { first: "session load", stored: null },
    { first: "exchange", stored: null },
    { first: "exchange", stored: "old" },
  ])("shows loading until both end and keeps the exchanged session when the $first ends first (stored $stored)", async ({ first, stored }) => {
    const bridge = installFakeBridge();
    const load = bridge.hang("auth_get_session");
    const exchange = bridge.hang("auth_exchange_code");
    const fresh = { ...SESSION, token: "fresh" };
    void useAuthStore.getState().loadSession();
    void useAuthStore.getState().exchangeCode("cold");
    const finishLoad = () => load.resolve(stored ? { ...SESSION, token: stored } : null);
    const finishExchange = () => exchange.resolve(fresh);

    await act(async () => (first === "exchange" ? finishExchange() : finishLoad()));
    expect(useAuthStore.getState().loading).toBe(true);
    await act(async () => (first === "exchange" ? finishLoad() : finishExchange()));
    expect(useAuthStore.getState()).toMatchObject({ authState: fresh, loading: false, error: null });
  });

  it("reports a failed browser hand-over by its reason and a failed sign-out changes nothing", async () => {
    const bridge = installFakeBridge().fail("auth_sign_in", { type: "IoError", message: "no browser" });
    await useAuthStore.getState().signIn();
    expect(useAuthStore.getState().error).toBe("no browser");

    useAuthStore.setState({ authState: SESSION, error: null });
    bridge.fail("auth_sign_out", { type: "IoError", message: "busy" });
    await useAuthStore.getState().signOut();
    expect(useAuthStore.getState()).toMatchObject({ authState: SESSION, error: null });
  });

  it.each([
    { name: "exchange", run: () => useAuthStore.getState().exchangeCode("c"), cmd: "auth_exchange_code" },
    { name: "session load", run: () => useAuthStore.getState().loadSession(), cmd: "auth_get_session" },
  ])("ends loading with the machinery's text when the bridge fails during a $name", async ({ run, cmd }) => {
    installFakeBridge().on(cmd, () => {
      throw new Error("bridge down");
    });
    await run();
    expect(useAuthStore.getState()).toMatchObject({ loading: false, error: "bridge down" });
  });
});

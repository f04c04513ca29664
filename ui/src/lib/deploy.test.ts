import { describe, expect, it } from "vitest";
import type { DeployKind } from "../bindings";
import { project } from "../test/cloud";
import {
  appendLogLine,
  chooseDeployName,
  currentLink,
  deployErrorReport,
  formatElapsed,
  formLinks,
  hostFor,
  isSiteName,
  normalizeDeployName,
  removalText,
  siteUrl,
} from "./deploy";

describe("deploy names", () => {
  const fiftySeven = "a".repeat(55) + "-bc";
  it.each([
    // typed, project slug, name deployed, preview line shown
    ["My Site!!", "shop", "my-site", true],
    ["", "shop", "shop", false],
    ["!!!", "shop", "", false],
    ["my-site", "shop", "my-site", false],
    ["MySite", undefined, "mysite", false],
    ["  Hello   World  ", undefined, "hello-world", true],
    ["--a__b--", undefined, "a-b", true],
    ["Café", undefined, "caf", true],
    // The cut leaves no dash at the end: every name is a DNS label.
    [fiftySeven, undefined, "a".repeat(55), true],
    ["", undefined, "", false],
  ])("%j with slug %j deploys as %j (preview %s)", (typed, slug, name, preview) => {
    expect(chooseDeployName(typed, slug)).toEqual({ name, preview });
  });

  it("removes only one dash at each end, and cuts after that", () => {
    expect(normalizeDeployName("!a!")).toBe("a");
    expect(normalizeDeployName("x".repeat(60))).toHaveLength(56);
  });

  it.each([
    ["managed", "my-site", "my-site.zorvik.site"],
    ["own", "my-app", "my-app.fly.dev"],
    // A managed site's slug never decides the kind: "zorvik-" is just part of its name here.
    ["managed", "zorvik-shop", "zorvik-shop.zorvik.site"],
  ] as const)("a %s host of %j is %j", (kind, name, host) => {
    expect(hostFor(kind, name)).toBe(host);
  });
});

describe("site names from the service", () => {
  it.each([
    ["shop", true],
    ["my-site-2", true],
    ["a".repeat(63), true],
    ["evil.example/#", false],
    ["x@evil.example?", false],
    ["a/b", false],
    ["a#b", false],
    ["a@b", false],
    ["a?b", false],
    ["a:443", false],
    ["my site", false],
    ["Shop", false],
    ["", false],
    ["-shop", false],
    ["shop-", false],
    ["a".repeat(64), false],
  ])("%j is a site name: %s, and builds an address only then", (name, good) => {
    expect(isSiteName(name)).toBe(good);
    expect(siteUrl("managed", name)).toBe(good ? `https://${name}.zorvik.site/` : null);
    expect(siteUrl("own", name)).toBe(good ? `https://${name}.fly.dev/` : null);
  });
});

describe("each deploy form lists and acts only on its own kind", () => {
  const linked = (kind: DeployKind | undefined) =>
    project("p1", { name: "Shop", deployed_slug: "shop", ...(kind ? { deployed_kind: kind } : {}) });
  it.each([
    // link kind, form, listed (with confirmation), what the current project offers
    ["managed", "managed", "listed", "redeploy shop.zorvik.site"],
    ["managed", "own", "not listed", "new name"],
    ["own", "own", "listed", "redeploy shop.fly.dev"],
    ["own", "managed", "not listed", "new name"],
    [undefined, "managed", "listed, confirmed", "redeploy shop.zorvik.site"],
    [undefined, "own", "listed, confirmed", "new name"],
  ] as const)("a link of kind %s in the %s form is %s and offers %s", (kind, form, listed, offers) => {
    const p = linked(kind);
    const links = formLinks(form, [p, project("p2")]);
    if (listed === "not listed") expect(links).toEqual([]);
    else {
      expect(links.map((l) => [l.project.id, l.kind, l.confirmRemoval])).toEqual([["p1", kind ?? "unknown", listed !== "listed"]]);
      expect(links[0]!.url).toBe(`https://${hostFor(form, "shop")}/`);
    }
    const current = currentLink(form, p);
    expect(current.mode === "redeploy" ? `redeploy ${current.link.host}` : "new name").toBe(offers);
  });

  it("a removal of unknown kind names what is removed, and where", () => {
    const [managed] = formLinks("managed", [linked(undefined)]);
    const [own] = formLinks("own", [linked(undefined)]);
    expect(removalText("managed", managed!)).toBe("This deletes the zorvik.site workspace “shop” in your zorvik account and unlinks Shop.");
    expect(removalText("own", own!)).toBe("This destroys the Fly.io app “shop” in your own Fly.io account and unlinks Shop.");
  });

  it("a stored name that is no host is listed as text and never redeployed", () => {
    const p = project("p1", { deployed_slug: "evil.example/#", deployed_kind: "managed" });
    expect(formLinks("managed", [p])[0]!.url).toBeNull();
    expect(currentLink("managed", p).mode).toBe("other");
  });
});

describe("elapsed time", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [125_000, "2m 5s"],
    [3_725_400, "62m 5s"],
    [-500, "0s"],
  ])("%d ms reads %j", (ms, text) => {
    expect(formatElapsed(1_000_000, 1_000_000 + ms)).toBe(text);
  });
});

describe("job log", () => {
  it("holds the last 500 lines: the 501st drops the first", () => {
    let logs: string[] = [];
    for (let i = 1; i <= 500; i++) logs = appendLogLine(logs, `line ${i}`);
    expect(logs).toHaveLength(500);
    expect(logs[0]).toBe("line 1");
    const before = logs;
    logs = appendLogLine(logs, "line 501");
    expect(logs).toHaveLength(500);
    expect(logs[0]).toBe("line 2");
    expect(logs.at(-1)).toBe("line 501");
    expect(before.at(-1)).toBe("line 500");
  });
});

describe("deploy error notices", () => {
  it.each([
    [{ type: "NotAuthenticated" }, "Session expired. Please sign in again.", false],
    [{ type: "SlugTaken", message: "The name 'x' is already taken" }, "The name 'x' is already taken", false],
    [{ type: "SlugTaken", message: "" }, "This name is already taken. Please choose another.", false],
    [{ type: "AppNotFound", message: "Fly app 'x' no longer exists." }, "Fly app 'x' no longer exists.", true],
    [{ type: "AppNotFound" }, "Fly app no longer exists. Please deploy again.", true],
    [{ type: "NetworkError", message: "Failed to connect: refused" }, "Network error: Failed to connect: refused", false],
    [{ type: "NetworkError", message: "" }, "Network error: Connection failed", false],
    [{ type: "ServerError", message: "A deploy is already running for this project" }, "Deploy failed: A deploy is already running for this project", false],
    [{ type: "ServerError" }, "Deploy failed: Unknown error", false],
    [{ type: "Teapot", message: "short and stout" }, "Deploy failed. Please try again.", false],
    [new Error("bridge gone"), "Deploy failed. Please try again.", false],
    ["plain text", "Deploy failed. Please try again.", false],
    [null, "Deploy failed. Please try again.", false],
  ])("%j reads %j", (error, text, reload) => {
    expect(deployErrorReport(error)).toEqual({ text, reloadProjects: reload });
  });
});
